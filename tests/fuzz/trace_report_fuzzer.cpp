// Feeds the trace's debug tap any sequence of libcurl reports (request and
// header blocks, header lines, body pieces, texts naming connections) on a
// traced transfer, then builds the HAR: it must be valid JSON, and a
// credential header's value must never appear. Input: records of a type
// byte, a length byte and that many bytes; the last byte is the result.
#include <curl/curl.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "easy.h"
#include "runtime.h"
#include "trace.h"

namespace {

bool credential(const std::string &name) {
  for (const char *secret : {"authorization", "proxy-authorization", "cookie", "set-cookie"}) {
    if (name.size() == std::char_traits<char>::length(secret) &&
        strncasecmp(name.c_str(), secret, name.size()) == 0)
      return true;
  }
  return false;
}

void check_headers(const nlohmann::json &headers) {
  for (const auto &h : headers)
    if (credential(h["name"].get<std::string>()) && h["value"] != "***") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static char path[] = "/dev/null";
  kcurl::trace_config.file = path;
  kcurl::trace_config.bodies = 8;
  tarsk::request_startup();
  kcurl::transfer_handle *ch = kcurl::new_transfer_handle();
  ch->easy = curl_easy_init();
  kcurl::trace_start(ch, 0);
  kcurl::trace_running(ch);
  size_t i = 0;
  while (i + 2 <= size) {
    const auto type = static_cast<curl_infotype>(data[i] % (CURLINFO_DATA_OUT + 1));
    const size_t n = std::min<size_t>(data[i + 1], size - i - 2);
    std::vector<char> piece(data + i + 2, data + i + 2 + n);  // exact size: overreads show
    kcurl::trace_debug(ch, type, piece.data(), piece.size());
    if (type == CURLINFO_DATA_IN) kcurl::trace_body(ch, piece.data(), piece.size());
    i += 2 + n;
  }
  kcurl::trace_finish(ch, size > 0 ? data[size - 1] % 100 : 0);
  const nlohmann::json har = nlohmann::json::parse(kcurl::trace_har_text());
  for (const auto &entry : har["log"]["entries"]) {
    check_headers(entry["request"]["headers"]);
    check_headers(entry["response"]["headers"]);
  }
  kcurl::trace_write();
  kovo_rsrc_list_entry record{ch, 0, 1};
  kcurl::release_transfer_handle(&record);
  tarsk::request_shutdown();
  return 0;
}
