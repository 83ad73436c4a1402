// The local-file checks under safe_mode and open_basedir: "file:" URLs and
// local paths, tested as libcurl will open them.
#include "access.h"

#include <strings.h>
#include <tarsk/tarsk.h>

#include <cstring>

namespace kcurl {

namespace {

// The tests shared by "file:" URLs and local paths; no message of our own.
int check_path_permissions(const char *path) {
  if (tarsk_check_open_basedir(path) != 0) return 1;
  if (PG(safe_mode) && tarsk_checkuid(path, "rb+", CHECKUID_CHECK_MODE_PARAM) == 0) return 1;
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path libcurl opens for a "file:" URL: the URL's path with its %XX
// escapes decoded. Returns its length; the copy is NUL-terminated.
size_t decode_path(char *path) {
  char *to = path;
  for (const char *from = path; *from != '\0'; ++to) {
    const int high = from[0] == '%' ? hex_value(from[1]) : -1;
    const int low = high >= 0 ? hex_value(from[2]) : -1;
    if (low >= 0) {
      *to = static_cast<char>(high * 16 + low);
      from += 3;
    } else {
      *to = *from++;
    }
  }
  *to = '\0';
  return static_cast<size_t>(to - path);
}

// Tests a "file:" URL's path as libcurl will open it, so that escapes such as
// %2e%2e cannot lead outside the base directory. A path with an escaped zero
// byte names no file at all.
int check_file_url_path(const char *url, const char *path) {
  char *decoded = _estrdup(path);
  const size_t length = decode_path(decoded);
  int refused;
  if (length != std::strlen(decoded)) {
    tarsk_error_docref0(nullptr, E_WARNING, "Invalid URL '%s'", url);
    refused = 1;
  } else {
    refused = check_path_permissions(decoded);
  }
  _efree(decoded);
  return refused;
}

}  // namespace

const char *find_bytes(const char *start, const char *needle, size_t n, const char *end) {
  const char last = needle[n - 1];
  while (end - start >= static_cast<ptrdiff_t>(n)) {
    // Only positions with room for the whole needle can start a match.
    const auto *p = static_cast<const char *>(
        std::memchr(start, needle[0], static_cast<size_t>(end - start) - n + 1));
    if (p == nullptr) return nullptr;
    if (p[n - 1] == last && std::memcmp(p, needle, n - 1) == 0) return p;
    start = p + 1;
  }
  return nullptr;
}

int check_url_access(const char *url, int length) {
  if (!restrictions_on()) return 0;
  if (length < 5 || strncasecmp(url, "file:", 5) != 0) return 0;
  tarsk_url *parsed = tarsk_url_parse_ex(url, length);
  if (parsed == nullptr) {
    tarsk_error_docref0(nullptr, E_WARNING, "Invalid URL '%s'", url);
    return 1;
  }
  int refused = 0;
  if (parsed->host != nullptr) {
    tarsk_error_docref0(nullptr, E_WARNING, "URL '%s' contains unencoded control characters", url);
    refused = 1;
  } else if (parsed->path == nullptr || parsed->path[0] == '\0') {
    // Nothing to test against the base directory or the owner.
    tarsk_error_docref0(nullptr, E_WARNING, "Invalid URL '%s'", url);
    refused = 1;
  } else if (find_bytes(url, parsed->path, std::strlen(parsed->path), url + length) == nullptr) {
    // The parser turned a control byte of the path into '_'.
    tarsk_error_docref0(nullptr, E_WARNING, "URL '%s' contains unencoded control characters", url);
    refused = 1;
  } else if (parsed->query != nullptr || parsed->fragment != nullptr) {
    refused = 1;
  } else {
    refused = check_file_url_path(url, parsed->path);
  }
  tarsk_url_free(parsed);
  return refused;
}

int check_local_path(const char *path) { return check_path_permissions(path); }

bool restrictions_on() {
  return PG(safe_mode) || (PG(open_basedir) != nullptr && PG(open_basedir)[0] != '\0');
}

}  // namespace kcurl
