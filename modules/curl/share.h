// The record behind a "cURL Share Handle" resource: a libcurl share handle
// whose cookies, name lookups, TLS sessions, connections, public suffix list
// and HSTS cache the handles that name it in CURLOPT_SHARE use together.
#pragma once

#include <curl/curl.h>
#include <tarsk/tarsk.h>

#include <cstdint>

#include "easy.h"
#include "options.h"

namespace kcurl {

// The host runs scripts on one thread, so the share has no lock functions.
struct share_record {
  CURLSH *share;
  int32_t resource_id;
  // Handles whose CURLOPT_SHARE names this share; each holds one count on
  // its resource, so libcurl's share outlives every handle that uses it.
  int32_t users;
  // The script's count, given back once: at curl_share_close, or, while
  // handles use the share, once the last of them has let go.
  close_state close;
  // The resource went (the end of the request) while handles still used
  // the share: the last of them destroys the record.
  bool release_pending;
  // libcurl's code of the last curl_share_setopt, for curl_share_errno.
  int32_t error_code;
};

// Resource type number, written once by module startup.
extern int share_resource_type;
inline constexpr const char share_type_name[] = "cURL Share Handle";

// Destructor of the "cURL Share Handle" resource type.
void release_share_record(kovo_rsrc_list_entry *entry);

// CURLOPT_SHARE: a share value makes the handle use that share, null makes
// it leave the one it uses. Refused (after a warning) for a value that is no
// live share, and while libcurl runs a transfer of the handle, whose
// connection and name caches must not change under it.
[[nodiscard]] option_result set_share_option(transfer_handle *ch, kval **value);

// After libcurl has let go of the handle's share (curl_easy_cleanup, or
// CURLOPT_SHARE set to another): gives back the handle's count on it.
void leave_share(transfer_handle *ch);

}  // namespace kcurl
