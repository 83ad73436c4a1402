// The local-file checks under safe_mode and open_basedir, shared by the easy
// handles, the option dispatcher and the URL stream opener. Each returns 0
// to allow and 1 to refuse, its warnings (or the host's) already given.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace kcurl {

[[nodiscard]] int check_url_access(const char *url, int length);
[[nodiscard]] int check_local_path(const char *path);
// True when safe_mode is on or open_basedir names at least one folder.
[[nodiscard]] bool restrictions_on();
const char *find_bytes(const char *start, const char *needle, size_t n, const char *end);

// Under restrictions: a proxy string that leads libcurl to a unix socket
// has the socket's path checked as a local file.
[[nodiscard]] int check_proxy_access(const char *proxy);
// Under restrictions: only an SSL engine that libcurl lists for `easy`, and
// never a path, so no script-made library is loaded.
[[nodiscard]] int check_engine_name(CURL *easy, const char *name);
// Under restrictions: the netrc file libcurl would read must pass the
// local-path check.
[[nodiscard]] int check_netrc_access();
// Under restrictions: "file" is refused as the protocol of URLs without a
// scheme.
[[nodiscard]] int check_default_protocol(const char *protocol);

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
