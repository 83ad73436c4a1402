// The table of script constants the module registers at startup: name and
// value of each, in registration order.
#pragma once

#include <tarsk/tarsk.h>

#include <span>
#include <string_view>

namespace kcurl {

struct constant_row {
  std::string_view name;  // a literal, so name.data()[name.size()] is its NUL
  kovo_long value;
};

std::span<const constant_row> constant_table();

}  // namespace kcurl
