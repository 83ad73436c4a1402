// SHA-256 of a byte string, for the sha256() built-in.
#pragma once

#include <cstddef>
#include <string>

namespace tarsk::lang {

// The digest as 64 lower-case hex digits.
std::string sha256_hex(const void *data, size_t length);

}  // namespace tarsk::lang
