// The information items of curl_getinfo: the key in the whole array, the
// CURLINFO_ code a single query passes, and the kind of libcurl's answer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kcurl {

// `large`: a 64-bit figure, the host's integer while it fits in 32 bits and
// a float past that.
enum class info_kind : uint8_t { string, integer, real, large };

struct info_item {
  std::string_view key;  // a literal: key.size() + 1 is the host's key length
  int32_t code;          // the CURLINFO_ number scripts pass
  info_kind kind;
  bool in_array = true;            // part of curl_getinfo's whole array
  bool empty_when_absent = false;  // a missing text reads "" in the array, not no key
};

// In the whole array's order. CURLINFO_HEADER_OUT is not a row: it reads the
// handle's captured request header ("request_header"), not libcurl.
std::span<const info_item> info_table();

}  // namespace kcurl
