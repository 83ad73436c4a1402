// The option table: every option number that set_option handles, with the
// class that says how the script's value is converted and where it goes, and
// the few per-option facts (which check, which route) the classes need.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include <tarsk/tarsk.h>

namespace kcurl {

enum class option_class : uint8_t {
  integer,          // integer, passed to libcurl
  large_integer,    // 64-bit size (an integer, or a float past 32 bits), passed to libcurl
  max_file_size,    // large_integer, also the module's cap on bodies of unknown length
  follow_location,  // integer; non-zero refused under safe_mode or open_basedir
  netrc,            // integer; non-zero needs check_netrc_access under restrictions
  string,           // string; a copy passed to libcurl
  local_path,       // string naming a local file, checked before it is passed
  file_handle,      // script file handle: a route's file, or libcurl's stderr
  post_fields,      // a string body, or a multipart form from an array or object
  string_list,      // array or object turned into a libcurl string list
  output_mode,      // CURLOPT_RETURNTRANSFER: write route STDOUT or RETURN
  text_mode,        // CURLOPT_BINARYTRANSFER: write route ASCII or BINARY
  upload_mode,      // CURLOPT_SAFE_UPLOAD: post-array "@" values sent as text
  script_function,  // script function value stored on a route
  header_capture,   // CURLINFO_HEADER_OUT: capture of the sent request header
};

enum class value_check : uint8_t {
  none,
  url,               // check_url_access (acts on "file:" URLs under restrictions)
  path,              // check_local_path, always
  restricted_path,   // check_local_path, only under safe_mode or open_basedir
  pin_path,          // check_local_path unless the value is a "sha256//" pin list
  cache_path,        // check_local_path unless empty (a cache kept in memory only)
  proxy,             // check_proxy_access (a unix socket path behind the proxy)
  engine,            // check_engine_name (an SSL engine libcurl lists)
  default_protocol,  // check_default_protocol ("file" refused under restrictions)
};

enum class option_route : uint8_t {
  none,
  write,   // body
  header,  // response headers
  read,    // upload
  progress,
  xferinfo,        // progress with 64-bit totals
  libcurl_stderr,  // CURLOPT_STDERR goes to libcurl, not to a route
};

struct option_row {
  int32_t number;
  std::string_view name;  // the registered constant that carries the number
  option_class kind;
  value_check check = value_check::none;
  option_route route = option_route::none;
  // String options: libcurl keeps the pointer instead of copying the string,
  // so the record must keep a copy alive.
  bool borrowed = false;
};

// Sorted by number. Each row names the constant scripts pass; where two
// constants share a number (10009, 10026) the other name is in the constant
// table only.
inline constexpr option_row option_table[] = {
    {2, "CURLINFO_HEADER_OUT", option_class::header_capture},
    {3, "CURLOPT_PORT", option_class::integer},
    {13, "CURLOPT_TIMEOUT", option_class::integer},
    {14, "CURLOPT_INFILESIZE", option_class::integer},
    {19, "CURLOPT_LOW_SPEED_LIMIT", option_class::integer},
    {20, "CURLOPT_LOW_SPEED_TIME", option_class::integer},
    {21, "CURLOPT_RESUME_FROM", option_class::integer},
    {27, "CURLOPT_CRLF", option_class::integer},
    {32, "CURLOPT_SSLVERSION", option_class::integer},
    {33, "CURLOPT_TIMECONDITION", option_class::integer},
    {34, "CURLOPT_TIMEVALUE", option_class::integer},
    {41, "CURLOPT_VERBOSE", option_class::integer},
    {42, "CURLOPT_HEADER", option_class::integer},
    {43, "CURLOPT_NOPROGRESS", option_class::integer},
    {44, "CURLOPT_NOBODY", option_class::integer},
    {45, "CURLOPT_FAILONERROR", option_class::integer},
    {46, "CURLOPT_UPLOAD", option_class::integer},
    {47, "CURLOPT_POST", option_class::integer},
    {48, "CURLOPT_FTPLISTONLY", option_class::integer},
    {50, "CURLOPT_FTPAPPEND", option_class::integer},
    {51, "CURLOPT_NETRC", option_class::netrc},
    {52, "CURLOPT_FOLLOWLOCATION", option_class::follow_location},
    {53, "CURLOPT_TRANSFERTEXT", option_class::integer},
    {54, "CURLOPT_PUT", option_class::integer},
    {58, "CURLOPT_AUTOREFERER", option_class::integer},
    {59, "CURLOPT_PROXYPORT", option_class::integer},
    {61, "CURLOPT_HTTPPROXYTUNNEL", option_class::integer},
    {64, "CURLOPT_SSL_VERIFYPEER", option_class::integer},
    {68, "CURLOPT_MAXREDIRS", option_class::integer},
    {69, "CURLOPT_FILETIME", option_class::integer},
    {71, "CURLOPT_MAXCONNECTS", option_class::integer},
    {72, "CURLOPT_CLOSEPOLICY", option_class::integer},
    {74, "CURLOPT_FRESH_CONNECT", option_class::integer},
    {75, "CURLOPT_FORBID_REUSE", option_class::integer},
    {78, "CURLOPT_CONNECTTIMEOUT", option_class::integer},
    {80, "CURLOPT_HTTPGET", option_class::integer},
    {81, "CURLOPT_SSL_VERIFYHOST", option_class::integer},
    {84, "CURLOPT_HTTP_VERSION", option_class::integer},
    {85, "CURLOPT_FTP_USE_EPSV", option_class::integer},
    {90, "CURLOPT_SSLENGINE_DEFAULT", option_class::string},
    {91, "CURLOPT_DNS_USE_GLOBAL_CACHE", option_class::integer},
    {92, "CURLOPT_DNS_CACHE_TIMEOUT", option_class::integer},
    {96, "CURLOPT_COOKIESESSION", option_class::integer},
    {98, "CURLOPT_BUFFERSIZE", option_class::integer},
    {99, "CURLOPT_NOSIGNAL", option_class::integer},
    {101, "CURLOPT_PROXYTYPE", option_class::integer},
    {105, "CURLOPT_UNRESTRICTED_AUTH", option_class::integer},
    {106, "CURLOPT_FTP_USE_EPRT", option_class::integer},
    {107, "CURLOPT_HTTPAUTH", option_class::integer},
    {110, "CURLOPT_FTP_CREATE_MISSING_DIRS", option_class::integer},
    {111, "CURLOPT_PROXYAUTH", option_class::integer},
    {113, "CURLOPT_IPRESOLVE", option_class::integer},
    {119, "CURLOPT_FTP_SSL", option_class::integer},
    {121, "CURLOPT_TCP_NODELAY", option_class::integer},
    {129, "CURLOPT_FTPSSLAUTH", option_class::integer},
    {155, "CURLOPT_TIMEOUT_MS", option_class::integer},
    {156, "CURLOPT_CONNECTTIMEOUT_MS", option_class::integer},
    {161, "CURLOPT_POSTREDIR", option_class::integer},
    {213, "CURLOPT_TCP_KEEPALIVE", option_class::integer},
    {214, "CURLOPT_TCP_KEEPIDLE", option_class::integer},
    {215, "CURLOPT_TCP_KEEPINTVL", option_class::integer},
    {216, "CURLOPT_SSL_OPTIONS", option_class::integer},
    {227, "CURLOPT_EXPECT_100_TIMEOUT_MS", option_class::integer},
    {237, "CURLOPT_PIPEWAIT", option_class::integer},
    {.number = 10001,
     .name = "CURLOPT_FILE",
     .kind = option_class::file_handle,
     .route = option_route::write},
    {10002, "CURLOPT_URL", option_class::string, value_check::url},
    {10004, "CURLOPT_PROXY", option_class::string, value_check::proxy},
    {10005, "CURLOPT_USERPWD", option_class::string},
    {10006, "CURLOPT_PROXYUSERPWD", option_class::string},
    {10007, "CURLOPT_RANGE", option_class::string},
    {.number = 10009,
     .name = "CURLOPT_INFILE",
     .kind = option_class::file_handle,
     .route = option_route::read},
    {10015, "CURLOPT_POSTFIELDS", option_class::post_fields},
    {10016, "CURLOPT_REFERER", option_class::string},
    {10017, "CURLOPT_FTPPORT", option_class::string},
    {10018, "CURLOPT_USERAGENT", option_class::string},
    {10022, "CURLOPT_COOKIE", option_class::string},
    {10023, "CURLOPT_HTTPHEADER", option_class::string_list},
    {10025, "CURLOPT_SSLCERT", option_class::local_path, value_check::path},
    {10026, "CURLOPT_SSLCERTPASSWD", option_class::string},
    {10028, "CURLOPT_QUOTE", option_class::string_list},
    {.number = 10029,
     .name = "CURLOPT_WRITEHEADER",
     .kind = option_class::file_handle,
     .route = option_route::header},
    {10031, "CURLOPT_COOKIEFILE", option_class::local_path, value_check::path},
    {10036, "CURLOPT_CUSTOMREQUEST", option_class::string},
    {.number = 10037,
     .name = "CURLOPT_STDERR",
     .kind = option_class::file_handle,
     .route = option_route::libcurl_stderr},
    {10039, "CURLOPT_POSTQUOTE", option_class::string_list},
    {10062, "CURLOPT_INTERFACE", option_class::string},
    {10063, "CURLOPT_KRB4LEVEL", option_class::string},
    {10065, "CURLOPT_CAINFO", option_class::local_path, value_check::restricted_path},
    {10076, "CURLOPT_RANDOM_FILE", option_class::local_path, value_check::path},
    {10077, "CURLOPT_EGDSOCKET", option_class::local_path, value_check::restricted_path},
    {10082, "CURLOPT_COOKIEJAR", option_class::local_path, value_check::path},
    {10083, "CURLOPT_SSL_CIPHER_LIST", option_class::string},
    {10086, "CURLOPT_SSLCERTTYPE", option_class::string},
    {10087, "CURLOPT_SSLKEY", option_class::local_path, value_check::restricted_path},
    {10088, "CURLOPT_SSLKEYTYPE", option_class::string},
    {10089, "CURLOPT_SSLENGINE", option_class::string, value_check::engine},
    {10097, "CURLOPT_CAPATH", option_class::local_path, value_check::restricted_path},
    {10102, "CURLOPT_ENCODING", option_class::string},
    {.number = 10103, .name = "CURLOPT_PRIVATE", .kind = option_class::string, .borrowed = true},
    {10104, "CURLOPT_HTTP200ALIASES", option_class::string_list},
    {10173, "CURLOPT_USERNAME", option_class::string},
    {10174, "CURLOPT_PASSWORD", option_class::string},
    {10177, "CURLOPT_NOPROXY", option_class::string},
    {10203, "CURLOPT_RESOLVE", option_class::string_list},
    {10220, "CURLOPT_XOAUTH2_BEARER", option_class::string},
    {10228, "CURLOPT_PROXYHEADER", option_class::string_list},
    {10230, "CURLOPT_PINNEDPUBLICKEY", option_class::local_path, value_check::pin_path},
    {10231, "CURLOPT_UNIX_SOCKET_PATH", option_class::local_path, value_check::path},
    {10238, "CURLOPT_DEFAULT_PROTOCOL", option_class::string, value_check::default_protocol},
    {10243, "CURLOPT_CONNECT_TO", option_class::string_list},
    {10246, "CURLOPT_PROXY_CAINFO", option_class::local_path, value_check::path},
    {10287, "CURLOPT_ALTSVC", option_class::local_path, value_check::cache_path},
    {10300, "CURLOPT_HSTS", option_class::local_path, value_check::cache_path},
    {10318, "CURLOPT_PROTOCOLS_STR", option_class::string},
    {10319, "CURLOPT_REDIR_PROTOCOLS_STR", option_class::string},
    {19913, "CURLOPT_RETURNTRANSFER", option_class::output_mode},
    {19914, "CURLOPT_BINARYTRANSFER", option_class::text_mode},
    {19915, "CURLOPT_SAFE_UPLOAD", option_class::upload_mode},
    {.number = 20011,
     .name = "CURLOPT_WRITEFUNCTION",
     .kind = option_class::script_function,
     .route = option_route::write},
    {.number = 20012,
     .name = "CURLOPT_READFUNCTION",
     .kind = option_class::script_function,
     .route = option_route::read},
    {.number = 20056,
     .name = "CURLOPT_PROGRESSFUNCTION",
     .kind = option_class::script_function,
     .route = option_route::progress},
    {.number = 20079,
     .name = "CURLOPT_HEADERFUNCTION",
     .kind = option_class::script_function,
     .route = option_route::header},
    {.number = 20219,
     .name = "CURLOPT_XFERINFOFUNCTION",
     .kind = option_class::script_function,
     .route = option_route::xferinfo},
    {30117, "CURLOPT_MAXFILESIZE_LARGE", option_class::max_file_size},
    {30145, "CURLOPT_MAX_SEND_SPEED_LARGE", option_class::large_integer},
    {30146, "CURLOPT_MAX_RECV_SPEED_LARGE", option_class::large_integer},
};

static_assert(std::size(option_table) == 126);
// Strictly increasing, so every number has one row and lookup can bisect.
static_assert(std::adjacent_find(std::begin(option_table), std::end(option_table),
                                 [](const option_row &a, const option_row &b) {
                                   return a.number >= b.number;
                                 }) == std::end(option_table));

// The row of an option number, or null for a number of no class.
constexpr const option_row *find_option_row(int32_t number) {
  const option_row *row =
      std::lower_bound(std::begin(option_table), std::end(option_table), number,
                       [](const option_row &r, int32_t n) { return r.number < n; });
  return row != std::end(option_table) && row->number == number ? row : nullptr;
}

struct transfer_handle;

// The option dispatcher: 0 on success, 1 on failure (a refusal has also set
// *result to false). `value` is the slot holding the script's value.
[[nodiscard]] int set_option(transfer_handle *ch, int32_t option, kval **value, kval *result);

}  // namespace kcurl
