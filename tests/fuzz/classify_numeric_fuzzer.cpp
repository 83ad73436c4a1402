// Drives classify_numeric_string with arbitrary bytes (zero bytes included,
// as a host string may hold them) and checks what it promises: a result of
// 0, 1 or 2; the output written only for 1, and then equal to what strtol
// reads from the text without overflowing 32 bits. The first eight bytes,
// and the number the text spells, also go through the host's readings of a
// double as an integer, which must be defined for every value.
#include "stream.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check_double_rules(double d) {
  const kovo_long host = tarsk_double_to_long(d);
  const int64_t wide = tarsk_double_to_int64(d);
  if (!std::isfinite(d) && host != 0) std::abort();
  if (std::isnan(d) && wide != 0) std::abort();
  // Inside the 64-bit range both are the truncation, the host's wrapped.
  if (std::fabs(d) < 9223372036854775808.0) {
    const auto truncated = static_cast<int64_t>(d);
    if (wide != truncated) std::abort();
    if (host != static_cast<kovo_long>(static_cast<uint32_t>(static_cast<uint64_t>(truncated))))
      std::abort();
  } else if (!std::isnan(d) && wide != (d > 0 ? INT64_MAX : INT64_MIN)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    check_double_rules(raw);
  }
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  check_double_rules(std::strtod(text.data(), nullptr));
  int32_t value = 0x5a5a5a5a;
  int kind = kcurl::classify_numeric_string(text.data(), static_cast<int32_t>(size), &value);
  if (kind < 0 || kind > 2) std::abort();
  if (kind != 1) {
    if (value != 0x5a5a5a5a) std::abort();
    return 0;
  }
  // A 1 means the leading number is a 32-bit integer: strtol in its base
  // agrees and does not overflow.
  const char *p = text.data();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  const char *digits = (*p == '+' || *p == '-') ? p + 1 : p;
  int base = (digits == p && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
              std::strlen(p) > 2)
                 ? 16
                 : 10;
  errno = 0;
  long long expect = std::strtoll(p, nullptr, base);
  if (errno != 0 || expect < INT32_MIN || expect > INT32_MAX || expect != value) std::abort();
  return 0;
}
