// Parses arbitrary bytes with the host's URL parser. The input is an
// exact-size heap copy (the parser takes an explicit length); every parsed
// part must be free of control bytes, and freeing the parse must give back
// all the request memory it took.
#include "runtime.h"

#include <tarsk/tarsk.h>

#include <cstdlib>
#include <vector>

namespace {

void check_part(const char *part) {
  if (!part) return;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(part); *p; p++)
    if (*p < 0x20 || *p == 0x7f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  tarsk::request_startup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  std::vector<char> url(data, data + size);
  size_t before = tarsk::request_memory_in_use();
  tarsk_url *parsed = tarsk_url_parse_ex(url.data(), static_cast<int>(size));
  if (parsed) {
    for (const char *part : {parsed->scheme, parsed->user, parsed->pass, parsed->host, parsed->path,
                             parsed->query, parsed->fragment})
      check_part(part);
    tarsk_url_free(parsed);
  }
  if (tarsk::request_memory_in_use() != before) std::abort();
  return 0;
}
