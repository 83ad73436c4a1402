// Holds find_bytes against a plain search: the first byte splits the input
// into needle length and haystack, and both searches must agree. The haystack
// is an exact-size heap copy, so any read past the range is caught.
#include "access.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char *naive_find(const char *start, const char *needle, size_t n, const char *end) {
  for (const char *p = start; p + n <= end; p++)
    if (std::memcmp(p, needle, n) == 0) return p;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t n = 1 + data[0] % 16;
  if (n > size - 1) n = size - 1;
  std::vector<char> needle(data + 1, data + 1 + n);
  std::vector<char> haystack(data + 1 + n, data + size);
  const char *start = haystack.data();
  const char *end = start + haystack.size();
  if (haystack.empty()) return 0;
  if (kcurl::find_bytes(start, needle.data(), n, end) != naive_find(start, needle.data(), n, end))
    std::abort();
  return 0;
}
