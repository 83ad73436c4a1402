// The access policy under safe_mode and open_basedir, shared by the easy
// handles, the option dispatcher and the URL stream opener. Every answer is
// "refuses": true when the value is refused, its warnings (or the host's)
// already given.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kcurl {

// What a string value names, and so how it is checked under restrictions.
enum class value_check : uint8_t {
  none,              // nothing local
  unclassified,      // not known: refused
  abstract_socket,   // an abstract unix socket, which no path check can judge: refused
  url,               // check_url_access (acts on "file:" URLs under restrictions)
  path,              // check_local_path, always
  restricted_path,   // check_local_path, only under safe_mode or open_basedir
  pin_path,          // check_local_path unless the value is a "sha256//" pin list
  cache_path,        // check_local_path unless empty (a cache kept in memory only)
  key_path,          // check_local_path; a "pkcs11:" name (an engine's) refused
  key_type,          // "ENG" (an engine loads the key) refused
  cookie_list,       // cookie lines; "FLUSH" and "RELOAD" use the checked jar and files
  proxy,             // check_proxy_access (a unix socket path behind the proxy)
  engine,            // check_engine_name (an SSL engine libcurl lists)
  default_protocol,  // check_default_protocol ("file" refused under restrictions)
};

// The one entry for a string value of the kind `check` given to `option`
// (the name warnings show); `easy` is the handle it is meant for (engines
// are looked up on it).
[[nodiscard]] bool refuses(value_check check, std::string_view option, CURL *easy, const char *text,
                           size_t length);

[[nodiscard]] bool check_url_access(const char *url, int length);
[[nodiscard]] bool check_local_path(const char *path);
// True when safe_mode is on or open_basedir names at least one folder.
[[nodiscard]] bool restrictions_on();
const char *find_bytes(const char *start, const char *needle, size_t n, const char *end);

// Under restrictions: the netrc file libcurl would read must pass the
// local-path check.
[[nodiscard]] bool check_netrc_access();

// Under restrictions: the settings every new libcurl handle gets so that a
// transfer reads none of the user's files by default. SSH logins by key are
// off: libcurl would read the user's private key ($HOME/.ssh/id_rsa, or one
// in the working folder) or reach the key agent's socket, for a server the
// script picks.
void restrict_handle(CURL *easy);

// A URL as a warning shows it: the password of its user part masked and
// control bytes escaped as \xHH.
std::string shown_url(const char *url, size_t length);

}  // namespace kcurl
