// What the files of built-in functions share: the handler's form, result
// helpers, the count held on a resource during an operation, and each
// file's rows of the built-in table.
#pragma once

#include <span>
#include <string_view>

#include "interp.h"
#include "ops.h"

namespace tarsk::lang {

#define BUILTIN(name) void builtin_##name(INTERNAL_FUNCTION_PARAMETERS)

inline void return_string(kval *rv, std::string_view s) { KVAL_STRINGL(rv, s.data(), s.size()); }

inline void return_bool(kval *rv, bool b) { KVAL_BOOL(rv, b); }

// Moves the value of v (a fresh cell with one count, handed over) into rv.
inline void return_cell(kval *rv, kval *v) {
  rv->value = v->value;
  rv->type = v->type;
  v->type = IS_NULL;
  drop(v);
}

// A count on a resource for the length of an operation: reading a URL
// stream runs script code (its notifier), which may drop every other count
// on the stream or its context.
struct resource_hold {
  int id;
  explicit resource_hold(int rsrc_id) : id(rsrc_id) { _kovo_list_addref(id); }
  ~resource_hold() { _kovo_list_delete(id); }
  resource_hold(const resource_hold &) = delete;
  resource_hold &operator=(const resource_hold &) = delete;
};

// The argument info of a built-in whose first argument binds the caller's
// variable (push(&a, v), fclose(&f)); its row's num_args is 1.
inline constexpr kovo_arg_info first_by_reference[] = {
    {nullptr, 0, nullptr, 0, 0, 0, 0, 0, -1},
    {"variable", 8, nullptr, 0, 0, 0, 1, 0, 0},
};

// The rows of each file, in the order of the reference.
std::span<const builtin_row> value_builtins();
std::span<const builtin_row> environment_builtins();
std::span<const builtin_row> string_builtins();
std::span<const builtin_row> array_builtins();
std::span<const builtin_row> json_builtins();
std::span<const builtin_row> url_builtins();
std::span<const builtin_row> file_builtins();
std::span<const builtin_row> context_builtins();

// JSON_PRETTY_PRINT and JSON_UNESCAPED_SLASHES.
void register_json_constants();

}  // namespace tarsk::lang
