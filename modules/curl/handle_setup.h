// The one setup of every libcurl easy handle the module creates.
#pragma once

#include <curl/curl.h>

namespace kcurl {

// What every libcurl easy handle of the module starts with, new or reset:
// the restrictions applied, libcurl's SIGPIPE guard left out where the host
// ignores the signal, verbose output off. curl_init (and curl_reset) and the
// URL stream opener add only their own options.
void prepare_easy_handle(CURL *easy);

// A new prepared handle, or null when libcurl cannot make one.
[[nodiscard]] CURL *new_easy_handle();

}  // namespace kcurl
