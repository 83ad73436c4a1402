// The information codes of curl_getinfo: one row per code, with the
// constant scripts pass (libcurl's enumerator, so the number is libcurl's),
// the kind of libcurl's answer and, for the codes of the whole array, its key.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace kcurl {

// `large`: a 64-bit figure, the host's integer while it fits in 32 bits and
// a float past that. `string_list`: an array of libcurl's strings (cookies,
// engines). `certificates`: an array per certificate of name => value.
// `retries`: the module's own count of a transfer's retries.
enum class info_kind : uint8_t { string, integer, real, large, string_list, certificates, retries };

// The module's own information code, of libcurl's integer kind and past the
// numbers libcurl uses.
inline constexpr int32_t CURLINFO_RETRY_COUNT = CURLINFO_LONG + 19916;

struct info_item {
  std::string_view name;  // the registered constant
  int32_t code;
  info_kind kind;
  // The key in curl_getinfo's whole array (a literal: key.size() + 1 is the
  // host's key length); empty for a code that only single queries answer.
  std::string_view key = {};
  bool empty_when_absent = false;  // a missing text reads "" in the array, not no key
};

// The whole array's rows first, in its order. CURLINFO_HEADER_OUT is not a
// row: it reads the handle's captured request header ("request_header").
std::span<const info_item> info_table();

// libcurl 7.88's codes that no row answers, and why (docs/results.md).
struct unanswered_info {
  std::string_view name;
  std::string_view reason;
};
std::span<const unanswered_info> unanswered_info_codes();

}  // namespace kcurl
