// The option table: every option number that set_option handles, with the
// class that says how the script's value is converted and where it goes, and
// the few per-option facts (which check, which route) the classes need.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kcurl {

enum class option_class : uint8_t {
  integer,          // integer, passed to libcurl
  follow_location,  // integer; non-zero refused under safe_mode or open_basedir
  string,           // string; a copy passed to libcurl
  local_path,       // string naming a local file, checked before it is passed
  file_handle,      // script file handle: a route's file, or libcurl's stderr
  post_fields,      // a string body, or a multipart form from an array or object
  string_list,      // array or object turned into a libcurl string list
  output_mode,      // CURLOPT_RETURNTRANSFER: write route STDOUT or RETURN
  text_mode,        // CURLOPT_BINARYTRANSFER: write route ASCII or BINARY
  script_function,  // script function value stored on a route
  header_capture,   // CURLINFO_HEADER_OUT: capture of the sent request header
};

enum class value_check : uint8_t {
  none,
  url,              // check_url_access (acts on "file:" URLs under restrictions)
  path,             // check_local_path, always
  restricted_path,  // check_local_path, only under safe_mode or open_basedir
};

enum class option_route : uint8_t {
  none,
  write,   // body
  header,  // response headers
  read,    // upload
  progress,
  libcurl_stderr,  // CURLOPT_STDERR goes to libcurl, not to a route
};

struct option_row {
  int32_t number;
  option_class kind;
  value_check check = value_check::none;
  option_route route = option_route::none;
  // String options: libcurl keeps the pointer instead of copying the string,
  // so the record must keep a copy alive.
  bool borrowed = false;
};

// Sorted by number. Where two constant names share a number both are given.
inline constexpr option_row option_table[] = {
    {2, option_class::header_capture},    // CURLINFO_HEADER_OUT
    {3, option_class::integer},           // CURLOPT_PORT
    {13, option_class::integer},          // CURLOPT_TIMEOUT
    {14, option_class::integer},          // CURLOPT_INFILESIZE
    {19, option_class::integer},          // CURLOPT_LOW_SPEED_LIMIT
    {20, option_class::integer},          // CURLOPT_LOW_SPEED_TIME
    {21, option_class::integer},          // CURLOPT_RESUME_FROM
    {27, option_class::integer},          // CURLOPT_CRLF
    {32, option_class::integer},          // CURLOPT_SSLVERSION
    {33, option_class::integer},          // CURLOPT_TIMECONDITION
    {34, option_class::integer},          // CURLOPT_TIMEVALUE
    {41, option_class::integer},          // CURLOPT_VERBOSE
    {42, option_class::integer},          // CURLOPT_HEADER
    {43, option_class::integer},          // CURLOPT_NOPROGRESS
    {44, option_class::integer},          // CURLOPT_NOBODY
    {45, option_class::integer},          // CURLOPT_FAILONERROR
    {46, option_class::integer},          // CURLOPT_UPLOAD
    {47, option_class::integer},          // CURLOPT_POST
    {48, option_class::integer},          // CURLOPT_FTPLISTONLY
    {50, option_class::integer},          // CURLOPT_FTPAPPEND
    {51, option_class::integer},          // CURLOPT_NETRC
    {52, option_class::follow_location},  // CURLOPT_FOLLOWLOCATION
    {53, option_class::integer},          // CURLOPT_TRANSFERTEXT
    {54, option_class::integer},          // CURLOPT_PUT
    {58, option_class::integer},          // CURLOPT_AUTOREFERER
    {59, option_class::integer},          // CURLOPT_PROXYPORT
    {61, option_class::integer},          // CURLOPT_HTTPPROXYTUNNEL
    {64, option_class::integer},          // CURLOPT_SSL_VERIFYPEER
    {68, option_class::integer},          // CURLOPT_MAXREDIRS
    {69, option_class::integer},          // CURLOPT_FILETIME
    {71, option_class::integer},          // CURLOPT_MAXCONNECTS
    {72, option_class::integer},          // CURLOPT_CLOSEPOLICY
    {74, option_class::integer},          // CURLOPT_FRESH_CONNECT
    {75, option_class::integer},          // CURLOPT_FORBID_REUSE
    {78, option_class::integer},          // CURLOPT_CONNECTTIMEOUT
    {80, option_class::integer},          // CURLOPT_HTTPGET
    {81, option_class::integer},          // CURLOPT_SSL_VERIFYHOST
    {84, option_class::integer},          // CURLOPT_HTTP_VERSION
    {85, option_class::integer},          // CURLOPT_FTP_USE_EPSV
    {90, option_class::string},           // CURLOPT_SSLENGINE_DEFAULT
    {91, option_class::integer},          // CURLOPT_DNS_USE_GLOBAL_CACHE
    {92, option_class::integer},          // CURLOPT_DNS_CACHE_TIMEOUT
    {96, option_class::integer},          // CURLOPT_COOKIESESSION
    {98, option_class::integer},          // CURLOPT_BUFFERSIZE
    {99, option_class::integer},          // CURLOPT_NOSIGNAL
    {101, option_class::integer},         // CURLOPT_PROXYTYPE
    {105, option_class::integer},         // CURLOPT_UNRESTRICTED_AUTH
    {106, option_class::integer},         // CURLOPT_FTP_USE_EPRT
    {107, option_class::integer},         // CURLOPT_HTTPAUTH
    {110, option_class::integer},         // CURLOPT_FTP_CREATE_MISSING_DIRS
    {111, option_class::integer},         // CURLOPT_PROXYAUTH
    {119, option_class::integer},         // CURLOPT_FTP_SSL
    {121, option_class::integer},         // CURLOPT_TCP_NODELAY
    {129, option_class::integer},         // CURLOPT_FTPSSLAUTH
    {155, option_class::integer},         // CURLOPT_TIMEOUT_MS
    {156, option_class::integer},         // CURLOPT_CONNECTTIMEOUT_MS
    {10001, option_class::file_handle, value_check::none, option_route::write},  // CURLOPT_FILE
    {10002, option_class::string, value_check::url},                             // CURLOPT_URL
    {10004, option_class::string},                                               // CURLOPT_PROXY
    {10005, option_class::string},                                               // CURLOPT_USERPWD
    {10006, option_class::string},  // CURLOPT_PROXYUSERPWD
    {10007, option_class::string},  // CURLOPT_RANGE
    // CURLOPT_INFILE, CURLOPT_READDATA
    {10009, option_class::file_handle, value_check::none, option_route::read},
    {10015, option_class::post_fields},                    // CURLOPT_POSTFIELDS
    {10016, option_class::string},                         // CURLOPT_REFERER
    {10017, option_class::string},                         // CURLOPT_FTPPORT
    {10018, option_class::string},                         // CURLOPT_USERAGENT
    {10022, option_class::string},                         // CURLOPT_COOKIE
    {10023, option_class::string_list},                    // CURLOPT_HTTPHEADER
    {10025, option_class::local_path, value_check::path},  // CURLOPT_SSLCERT
    {10026, option_class::string},       // CURLOPT_SSLCERTPASSWD, CURLOPT_SSLKEYPASSWD
    {10028, option_class::string_list},  // CURLOPT_QUOTE
    // CURLOPT_WRITEHEADER
    {10029, option_class::file_handle, value_check::none, option_route::header},
    {10031, option_class::local_path, value_check::path},  // CURLOPT_COOKIEFILE
    {10036, option_class::string},                         // CURLOPT_CUSTOMREQUEST
    // CURLOPT_STDERR
    {10037, option_class::file_handle, value_check::none, option_route::libcurl_stderr},
    {10039, option_class::string_list},                               // CURLOPT_POSTQUOTE
    {10062, option_class::string},                                    // CURLOPT_INTERFACE
    {10063, option_class::string},                                    // CURLOPT_KRB4LEVEL
    {10065, option_class::local_path, value_check::restricted_path},  // CURLOPT_CAINFO
    {10076, option_class::local_path, value_check::path},             // CURLOPT_RANDOM_FILE
    {10077, option_class::local_path, value_check::restricted_path},  // CURLOPT_EGDSOCKET
    {10082, option_class::local_path, value_check::path},             // CURLOPT_COOKIEJAR
    {10083, option_class::string},                                    // CURLOPT_SSL_CIPHER_LIST
    {10086, option_class::string},                                    // CURLOPT_SSLCERTTYPE
    {10087, option_class::local_path, value_check::restricted_path},  // CURLOPT_SSLKEY
    {10088, option_class::string},                                    // CURLOPT_SSLKEYTYPE
    {10089, option_class::string},                                    // CURLOPT_SSLENGINE
    {10097, option_class::local_path, value_check::restricted_path},  // CURLOPT_CAPATH
    {10102, option_class::string},                                    // CURLOPT_ENCODING
    // CURLOPT_PRIVATE
    {10103, option_class::string, value_check::none, option_route::none, true},
    {10104, option_class::string_list},  // CURLOPT_HTTP200ALIASES
    {19913, option_class::output_mode},  // CURLOPT_RETURNTRANSFER
    {19914, option_class::text_mode},    // CURLOPT_BINARYTRANSFER
    // CURLOPT_WRITEFUNCTION, CURLOPT_READFUNCTION, CURLOPT_PROGRESSFUNCTION,
    // CURLOPT_HEADERFUNCTION
    {20011, option_class::script_function, value_check::none, option_route::write},
    {20012, option_class::script_function, value_check::none, option_route::read},
    {20056, option_class::script_function, value_check::none, option_route::progress},
    {20079, option_class::script_function, value_check::none, option_route::header},
};

static_assert(std::size(option_table) == 98);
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

}  // namespace kcurl
