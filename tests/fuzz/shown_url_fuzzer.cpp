// Holds shown_url, the URL text of the module's warnings, to its promise on
// any bytes: no control byte survives, and a user part's password never
// appears. The input is an exact-size heap copy, so any read past it is
// caught; a loop that does not end shows as a timeout.
#include "access.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> url(data, data + size);
  const std::string shown = kcurl::shown_url(url.data(), url.size());
  for (char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) std::abort();
  }
  // "scheme://user:SECRET@host": the secret is gone. Tested for secrets of
  // letters no escape writes (hex digits and the 'x' of \xHH left out),
  // found once in the input, so any copy in the output is a leak.
  const std::string_view text(url.data(), url.size());
  const size_t start = text.find("//");
  const size_t end = start == std::string_view::npos ? start : text.find_first_of("/?#", start + 2);
  const std::string_view authority = start == std::string_view::npos
                                         ? std::string_view()
                                         : text.substr(start + 2, end - start - 2);
  const size_t colon = authority.find(':');
  const size_t at = authority.rfind('@');
  if (colon != std::string_view::npos && at != std::string_view::npos && colon < at) {
    const std::string_view secret = authority.substr(colon + 1, at - colon - 1);
    bool plain = secret.size() >= 4;
    for (char c : secret) plain = plain && c >= 'g' && c <= 'w';
    if (plain && shown.find(secret) != std::string::npos && text.find(secret) == text.rfind(secret))
      std::abort();
  }
  return 0;
}
