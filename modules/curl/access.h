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
#include <vector>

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

// Under restrictions, what a handle's options name locally as it was checked:
// each path resolved (links and dot segments gone, as the check saw it) and
// each "file:" URL, so that all are checked again before each transfer.
struct checked_paths;

// The one entry for a string value of the kind `check` given to `option`
// (the name warnings show); `easy` is the handle it is meant for (engines
// are looked up on it) and `paths` what it has had checked (the cookie
// engine's "FLUSH" and "RELOAD" use those files).
[[nodiscard]] bool refuses(value_check check, std::string_view option, CURL *easy,
                           const checked_paths *paths, const char *text, size_t length);

// Under restrictions, for a value of kind `check` that passed: the local path
// it names, resolved as the check resolved it, which is what libcurl is to
// open; empty when it names no path (or restrictions are off).
[[nodiscard]] std::string resolved_path(value_check check, const char *text);
// The last part of a path, the name a form's file part is sent under by
// default (libcurl would take it from the resolved path instead).
[[nodiscard]] const char *path_last_part(const char *path);
// Notes what `option` had checked: a resolved path, or a "file:" URL. A later
// value of the option replaces the earlier ones unless `adds` (libcurl keeps
// a list of them).
void remember_path(checked_paths **paths, int32_t option, std::string path, bool adds);
void remember_url(checked_paths **paths, const char *url, size_t length);
void forget_paths(checked_paths *paths, int32_t option);
// Checks every noted path and URL again: true when one is refused now (a
// link swapped in since), the host's warning given.
[[nodiscard]] bool paths_refused(const checked_paths *paths);
// Before libcurl's cleanup writes the cookie jar: a jar refused now is taken
// from libcurl, which then writes none.
void keep_jar_only_if_allowed(CURL *easy, const checked_paths *paths);
[[nodiscard]] checked_paths *copy_paths(const checked_paths *paths);
void free_paths(checked_paths *paths);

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
