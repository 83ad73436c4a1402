// The local-file checks under safe_mode and open_basedir: "file:" URLs, local
// paths, unix socket paths behind a proxy, the netrc file and SSL engines,
// each tested as libcurl will use it. libcurl's own URL parser says which
// path a URL names, so the check and the transfer read a URL alike.
#include "access.h"

#include <pwd.h>
#include <strings.h>
#include <tarsk/tarsk.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kcurl {

namespace {

// The tests shared by "file:" URLs and local paths; no message of our own.
bool check_path_permissions(const char *path) {
  if (tarsk_check_open_basedir(path) != 0) return true;
  return PG(safe_mode) && tarsk_checkuid(path, "rb+", CHECKUID_CHECK_MODE_PARAM) == 0;
}

void warn_about_url(const char *format, const char *url, int length) {
  const std::string shown = shown_url(url, static_cast<size_t>(length));
  tarsk_error_docref0(nullptr, E_WARNING, format, shown.c_str());
}

// One URL parsed by libcurl with the flags a transfer uses, so dot segments
// are removed (as text, RFC 3986 5.2.4) exactly as the transfer will.
class libcurl_url {
 public:
  explicit libcurl_url(const char *url) : handle_(curl_url()) {
    ok_ = handle_ != nullptr &&
          curl_url_set(handle_, CURLUPART_URL, url,
                       CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  ~libcurl_url() { curl_url_cleanup(handle_); }
  libcurl_url(const libcurl_url &) = delete;
  libcurl_url &operator=(const libcurl_url &) = delete;

  bool ok() const { return ok_; }
  // The part as libcurl holds it (decoded when asked), or an empty string
  // when there is none.
  std::string part(CURLUPart which, unsigned int flags = 0) const {
    char *text = nullptr;
    if (curl_url_get(handle_, which, &text, flags) != CURLUE_OK) return {};
    std::string copy(text);
    curl_free(text);
    return copy;
  }

 private:
  CURLU *handle_;
  bool ok_;
};

// Tests a "file:" URL's path as libcurl will open it: libcurl removes its
// dot segments as text, then decodes its %XX escapes (%2e%2e stays a ".."
// for the kernel), so a link plus ".." cannot lead the check one way and
// the transfer another. A path with an escaped zero byte names no file.
bool check_file_url_path(const char *url, int length) {
  const libcurl_url parsed(url);
  const std::string path = parsed.ok() ? parsed.part(CURLUPART_PATH) : std::string();
  if (path.empty()) {
    warn_about_url("Invalid URL '%s'", url, length);
    return true;
  }
  // libcurl's own decoder, the one its "file:" reader uses.
  int decoded_length = 0;
  char *decoded =
      curl_easy_unescape(nullptr, path.data(), static_cast<int>(path.size()), &decoded_length);
  bool refused;
  if (decoded == nullptr || static_cast<size_t>(decoded_length) != std::strlen(decoded)) {
    warn_about_url("Invalid URL '%s'", url, length);
    refused = true;
  } else {
    refused = check_path_permissions(decoded);
  }
  curl_free(decoded);
  return refused;
}

// True when `text` starts with the scheme libcurl found, followed by ':':
// the scheme was written, not guessed.
bool written_scheme(const char *text, const std::string &scheme) {
  return !scheme.empty() && strncasecmp(text, scheme.c_str(), scheme.size()) == 0 &&
         text[scheme.size()] == ':';
}

// The home folder libcurl takes the default netrc file from: $HOME as it
// stands (even empty), else the effective user's entry in the password
// database. False when there is none, and libcurl then reads no file.
bool netrc_home(std::string *home) {
  if (const char *env = std::getenv("HOME")) {
    *home = env;
    return true;
  }
  passwd entry{};
  passwd *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return false;
  *home = entry.pw_dir;
  return true;
}

// libcurl connects to a unix socket instead of a SOCKS proxy whose host is
// "localhost" (decoded, any case) and whose path is not "/": the decoded,
// dot-free path is the socket. Without a scheme, and with "http", which
// keeps the type it finds, CURLOPT_PROXYTYPE decides, and the script may
// still set it to SOCKS: only a written "https" rules the socket out. A string libcurl
// cannot parse, or whose path it cannot decode, makes it fail the transfer
// without connecting anywhere.
bool check_proxy_access(const char *proxy) {
  if (!restrictions_on()) return false;
  const libcurl_url parsed(proxy);
  if (!parsed.ok()) return false;
  const std::string scheme = parsed.part(CURLUPART_SCHEME);
  if (written_scheme(proxy, scheme) && strcasecmp(scheme.c_str(), "https") == 0) return false;
  if (strcasecmp(parsed.part(CURLUPART_HOST, CURLU_URLDECODE).c_str(), "localhost") != 0)
    return false;
  const std::string path = parsed.part(CURLUPART_PATH, CURLU_URLDECODE);
  if (path.empty() || path == "/") return false;
  return check_local_path(path.c_str());
}

// Under restrictions: only an SSL engine that libcurl lists for `easy`, and
// never a path, so no script-made library is loaded.
bool check_engine_name(CURL *easy, const char *name) {
  // libcurl loads nothing for an empty name.
  if (!restrictions_on() || name[0] == '\0') return false;
  bool listed = false;
  // A name with a '/' is a path that OpenSSL's dynamic engine would load.
  if (std::strchr(name, '/') == nullptr) {
    curl_slist *engines = nullptr;
    curl_easy_getinfo(easy, CURLINFO_SSL_ENGINES, &engines);
    for (const curl_slist *e = engines; e != nullptr && !listed; e = e->next)
      listed = std::strcmp(e->data, name) == 0;
    curl_slist_free_all(engines);
  }
  if (listed) return false;
  tarsk_error_docref0(nullptr, E_WARNING,
                      "CURLOPT_SSLENGINE can only name an engine that libcurl lists when in "
                      "safe_mode or an open_basedir is set");
  return true;
}

// A URL without a scheme is read in the default protocol: "file" would open
// a local path that the "file:" URL check never sees.
bool check_default_protocol(const char *protocol) {
  if (!restrictions_on() || strcasecmp(protocol, "file") != 0) return false;
  tarsk_error_docref0(nullptr, E_WARNING,
                      "CURLOPT_DEFAULT_PROTOCOL cannot be file when in safe_mode or an "
                      "open_basedir is set");
  return true;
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

std::string shown_url(const char *url, size_t length) {
  const std::string_view text(url, length);
  // The password: after the first ':' of the user part, which runs from
  // "//" to the last '@' before the path, query or fragment.
  size_t mask_from = std::string_view::npos;
  size_t mask_to = std::string_view::npos;
  const size_t authority = text.find("//");
  if (authority != std::string_view::npos) {
    const size_t start = authority + 2;
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const size_t at = text.substr(0, end).rfind('@');
    const size_t colon = text.substr(0, end).find(':', start);
    if (at != std::string_view::npos && at >= start && colon < at) {
      mask_from = colon + 1;
      mask_to = at;
    }
  }
  std::string masked(text);
  if (mask_from != std::string_view::npos) masked.replace(mask_from, mask_to - mask_from, "***");
  // Escaped here, not only in the warning's line: a NUL would end the text
  // that the warning's format takes.
  std::string shown(4 * masked.size(), '\0');
  shown.resize(tarsk_escape_control_bytes(masked.data(), masked.size(), shown.data()));
  return shown;
}

bool check_url_access(const char *url, int length) {
  if (!restrictions_on()) return false;
  if (length < 5 || strncasecmp(url, "file:", 5) != 0) return false;
  tarsk_url *parsed = tarsk_url_parse_ex(url, length);
  if (parsed == nullptr) {
    warn_about_url("Invalid URL '%s'", url, length);
    return true;
  }
  bool refused = false;
  if (parsed->host != nullptr) {
    warn_about_url("URL '%s' contains unencoded control characters", url, length);
    refused = true;
  } else if (parsed->path == nullptr || parsed->path[0] == '\0') {
    // Nothing to test against the base directory or the owner.
    warn_about_url("Invalid URL '%s'", url, length);
    refused = true;
  } else if (find_bytes(url, parsed->path, std::strlen(parsed->path), url + length) == nullptr) {
    // The parser turned a control byte of the path into '_'.
    warn_about_url("URL '%s' contains unencoded control characters", url, length);
    refused = true;
  } else if (parsed->query != nullptr || parsed->fragment != nullptr) {
    refused = true;
  } else {
    refused = check_file_url_path(url, length);
  }
  tarsk_url_free(parsed);
  return refused;
}

bool check_local_path(const char *path) { return check_path_permissions(path); }

bool restrictions_on() {
  return PG(safe_mode) || (PG(open_basedir) != nullptr && PG(open_basedir)[0] != '\0');
}

bool check_netrc_access() {
  if (!restrictions_on()) return false;
  std::string home;
  if (!netrc_home(&home)) return false;
  return check_local_path((home + "/.netrc").c_str());
}

void restrict_handle(CURL *easy) {
  if (!restrictions_on()) return;
  curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES,
                   static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
}

namespace {

// Under restrictions: warns that `option` cannot do `what` and refuses.
bool refused_under_restrictions(std::string_view option, const char *what) {
  if (!restrictions_on()) return false;
  tarsk_error_docref0(nullptr, E_WARNING,
                      "%.*s cannot %s when in safe_mode or an open_basedir is set",
                      static_cast<int>(option.size()), option.data(), what);
  return true;
}

}  // namespace

struct checked_paths {
  struct entry {
    int32_t option;
    std::string path;
    bool url;
  };
  std::vector<entry> entries;
};

namespace {

// The real path of `path`, or, when only its last component is missing, the
// real path of its folder joined with that component; `path` itself when
// neither resolves (the check has refused such a path already).
std::string resolve(const char *path) {
  char real[PATH_MAX];
  if (realpath(path, real) != nullptr) return real;
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : text.substr(0, slash + (slash == 0));
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (realpath(folder.c_str(), real) == nullptr) return path;
  const std::string base(real);
  return base == "/" ? "/" + name : base + "/" + name;
}

bool names_a_path(value_check check, const char *text) {
  switch (check) {
    case value_check::path:
    case value_check::restricted_path:
      return true;
    case value_check::pin_path:
      return std::strncmp(text, "sha256//", 8) != 0;
    case value_check::cache_path:
      return text[0] != '\0';
    case value_check::key_path:
      return strncasecmp(text, "pkcs11:", 7) != 0;
    default:
      return false;
  }
}

bool flushes_or_reloads(const char *text) {
  return strcasecmp(text, "FLUSH") == 0 || strcasecmp(text, "RELOAD") == 0;
}

}  // namespace

std::string resolved_path(value_check check, const char *text) {
  if (!restrictions_on() || !names_a_path(check, text)) return {};
  return resolve(text);
}

const char *path_last_part(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void forget_paths(checked_paths *paths, int32_t option) {
  if (paths == nullptr) return;
  std::erase_if(paths->entries, [option](const auto &e) { return e.option == option; });
}

void remember_path(checked_paths **paths, int32_t option, std::string path, bool adds) {
  if (*paths == nullptr) *paths = new checked_paths;
  if (!adds) forget_paths(*paths, option);
  (*paths)->entries.push_back({option, std::move(path), false});
}

void remember_url(checked_paths **paths, const char *url, size_t length) {
  if (*paths != nullptr) forget_paths(*paths, CURLOPT_URL);
  if (!restrictions_on() || length < 5 || strncasecmp(url, "file:", 5) != 0) return;
  if (*paths == nullptr) *paths = new checked_paths;
  (*paths)->entries.push_back({CURLOPT_URL, std::string(url, length), true});
}

bool paths_refused(const checked_paths *paths) {
  if (paths == nullptr) return false;
  for (const auto &e : paths->entries) {
    const bool refused = e.url ? check_url_access(e.path.c_str(), static_cast<int>(e.path.size()))
                               : check_local_path(e.path.c_str());
    if (refused) return true;
  }
  return false;
}

void keep_jar_only_if_allowed(CURL *easy, const checked_paths *paths) {
  if (paths == nullptr) return;
  for (const auto &e : paths->entries)
    if (e.option == CURLOPT_COOKIEJAR && check_local_path(e.path.c_str()))
      curl_easy_setopt(easy, CURLOPT_COOKIEJAR, static_cast<char *>(nullptr));
}

checked_paths *copy_paths(const checked_paths *paths) {
  return paths != nullptr ? new checked_paths(*paths) : nullptr;
}

void free_paths(checked_paths *paths) { delete paths; }

bool refuses(value_check check, std::string_view option, CURL *easy, const checked_paths *paths,
             const char *text, size_t length) {
  switch (check) {
    case value_check::none:
      return false;
    case value_check::cookie_list:
      return flushes_or_reloads(text) && paths_refused(paths);
    case value_check::unclassified:
    case value_check::abstract_socket:
      return refused_under_restrictions(option, "be set");
    case value_check::key_path:
      if (restrictions_on() && strncasecmp(text, "pkcs11:", 7) == 0)
        return refused_under_restrictions(option, "name a pkcs11: object");
      return check_local_path(text);
    case value_check::key_type:
      return strcasecmp(text, "ENG") == 0 && refused_under_restrictions(option, "be ENG");
    case value_check::url:
      return check_url_access(text, static_cast<int>(length));
    case value_check::path:
      return check_local_path(text);
    case value_check::restricted_path:
      return restrictions_on() && check_local_path(text);
    case value_check::pin_path:
      return std::strncmp(text, "sha256//", 8) != 0 && check_local_path(text);
    case value_check::cache_path:
      return text[0] != '\0' && check_local_path(text);
    case value_check::default_protocol:
      return check_default_protocol(text);
    case value_check::proxy:
      return check_proxy_access(text);
    case value_check::engine:
      return check_engine_name(easy, text);
  }
  __builtin_unreachable();
}

}  // namespace kcurl
