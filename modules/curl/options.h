// The option table: one row per option number that set_option handles
// itself. A row's number is libcurl's own enumerator (or the module's, for
// the few libcurl does not know), its class says how the script's value is
// converted and where it goes, and every other need of the option is a
// column. A number libcurl knows and the table does not is set by libcurl's
// own type (options.cpp). Adding an option is adding its row here.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "access.h"
#include "easy.h"

namespace kcurl {

// Option numbers of the module's own; libcurl knows none of them.
inline constexpr int32_t CURLOPT_RETURNTRANSFER = 19913;
inline constexpr int32_t CURLOPT_BINARYTRANSFER = 19914;
inline constexpr int32_t CURLOPT_SAFE_UPLOAD = 19915;
inline constexpr int32_t CURLOPT_RETRY = 19916;
inline constexpr int32_t CURLOPT_RETRY_DELAY_MS = 19917;
inline constexpr int32_t CURLOPT_RETRY_MAX_TIME_MS = 19918;
inline constexpr int32_t CURLOPT_RETRY_ANY_METHOD = 19919;
inline constexpr int32_t CURLOPT_IDLE_TIMEOUT_MS = 19920;
inline constexpr int32_t CURLOPT_FIRST_BYTE_TIMEOUT_MS = 19921;
// The first and last number the module keeps for options of its own.
inline constexpr int32_t first_own_option = CURLOPT_RETURNTRANSFER;
inline constexpr int32_t last_own_option = 19999;

enum class option_class : uint8_t {
  integer,          // integer, passed to libcurl
  large_integer,    // 64-bit size (an integer, or a float past 32 bits), passed to libcurl
  max_file_size,    // large_integer, also the module's cap on the bytes the body route receives
  follow_location,  // integer; non-zero refused under safe_mode or open_basedir
  netrc,            // integer; non-zero needs check_netrc_access under restrictions
  ssh_auth,         // integer bits; under restrictions password and keyboard logins only
  string,           // string; a copy passed to libcurl
  local_path,       // string naming a local file, checked before it is passed
  blob,             // the bytes of a string, copied by libcurl (CURL_BLOB_COPY)
  file_handle,      // script file handle: a route's file, or libcurl's stderr
  post_fields,      // a string body, or a multipart form from an array or object
  string_list,      // array or object turned into a libcurl string list
  output_mode,      // CURLOPT_RETURNTRANSFER: write route STDOUT or RETURN
  text_mode,        // CURLOPT_BINARYTRANSFER: converted, without effect
  upload_mode,      // CURLOPT_SAFE_UPLOAD: post-array "@" values sent as text
  retry_setting,    // integer of 0 or more kept in the row's field of the record's retry settings
  script_function,  // script function value stored on a route
  header_capture,   // CURLINFO_HEADER_OUT: capture of the sent request header
  refused,          // never set from a script (warning and false)
  share_handle,     // a "cURL Share Handle" the handle uses, or null to leave it
  mime_post,        // an array of MIME parts built into a form the record owns
  verbose,          // CURLOPT_VERBOSE: integer, also kept for the debug route
  progress_switch,  // CURLOPT_NOPROGRESS: whether the script's progress functions run
};

enum class option_route : uint8_t {
  none,
  write,   // body
  header,  // response headers
  read,    // upload
  progress,
  xferinfo,        // progress with 64-bit totals
  seek,            // rewinding the upload
  debug,           // libcurl's verbose reports
  prereq,          // the check before a request goes out on a connection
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
  // libcurl keeps every value given (a list of files), not the last one.
  bool adds = false;
  // A flag of the record that setting the option turns on.
  bool transfer_handle::*marks = nullptr;
  // The field of the record's retry settings a retry_setting row sets.
  kovo_long retry_settings::*setting = nullptr;
  // A string list the record must know again (a resumed attempt adds a
  // header to the script's own): where it keeps the list it gave libcurl.
  curl_slist *transfer_handle::*keeps = nullptr;
  // What the option does, in one line (docs/options.md).
  std::string_view note = {};
  // libcurl's man page for it, where that is not the page of libcurl's own
  // name for the number.
  std::string_view man = {};
};

// The class that sets an option without a row, by libcurl's type of it. A
// pointer, callback data or function has no script value that could stand
// for it, so it is refused; a string of no row names what the module cannot
// tell, so it is refused under restrictions (value_check::unclassified).
constexpr option_class class_of_type(curl_easytype type) {
  switch (type) {
    case CURLOT_LONG:
    case CURLOT_VALUES:
      return option_class::integer;
    case CURLOT_OFF_T:
      return option_class::large_integer;
    case CURLOT_STRING:
      return option_class::string;
    case CURLOT_SLIST:
      return option_class::string_list;
    case CURLOT_BLOB:
      return option_class::blob;
    case CURLOT_OBJECT:
    case CURLOT_CBPTR:
    case CURLOT_FUNCTION:
      break;
  }
  return option_class::refused;
}

// One row: the constant's name is written once, as libcurl's enumerator.
#define KCURL_OPTION(option, class_, ...) \
  option_row { .number = option, .name = #option, .kind = option_class::class_, __VA_ARGS__ }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Sorted by number. Where two constants share a number (10009, 10026) the
// row names the one scripts are shown; the other is in the constant table.
inline constexpr option_row option_table[] = {
    KCURL_OPTION(
        CURLINFO_HEADER_OUT, header_capture,
        .note = "keep the request header as sent (`curl_getinfo(ch, CURLINFO_HEADER_OUT)`)",
        .man = "CURLOPT_DEBUGFUNCTION"),
    KCURL_OPTION(CURLOPT_PORT, integer, .note = "port to connect to instead of the URL's"),
    KCURL_OPTION(CURLOPT_TIMEOUT, integer,
                 .note = "whole transfer time limit, seconds (error 28 when it runs out)"),
    KCURL_OPTION(CURLOPT_INFILESIZE, integer, .note = "size of the upload, bytes"),
    KCURL_OPTION(CURLOPT_LOW_SPEED_LIMIT, integer,
                 .note = "bytes per second below which the transfer counts as too slow"),
    KCURL_OPTION(CURLOPT_LOW_SPEED_TIME, integer,
                 .note = "seconds it may stay too slow before it is aborted"),
    KCURL_OPTION(CURLOPT_RESUME_FROM, integer, .note = "byte offset to start the transfer at"),
    KCURL_OPTION(CURLOPT_CRLF, integer, .note = "turn line feeds into CRLF on upload"),
    KCURL_OPTION(CURLOPT_SSLVERSION, integer, .note = "TLS/SSL version to use"),
    KCURL_OPTION(CURLOPT_TIMECONDITION, integer,
                 .note = "how `CURLOPT_TIMEVALUE` is used (`CURL_TIMECOND_*`)"),
    KCURL_OPTION(CURLOPT_TIMEVALUE, integer, .note = "time for the condition, seconds since 1970"),
    KCURL_OPTION(CURLOPT_VERBOSE, verbose,
                 .note = "libcurl prints what it does to standard error (or `CURLOPT_STDERR`)"),
    KCURL_OPTION(CURLOPT_HEADER, integer, .note = "put the response headers in front of the body"),
    KCURL_OPTION(
        CURLOPT_NOPROGRESS, progress_switch,
        .note =
            "1 (the default) turns progress reports off; 0 lets `CURLOPT_PROGRESSFUNCTION` run"),
    KCURL_OPTION(CURLOPT_NOBODY, integer, .note = "leave the body out (HTTP HEAD)"),
    KCURL_OPTION(CURLOPT_FAILONERROR, integer,
                 .note = "HTTP status 400 and above fails the transfer (error 22)"),
    KCURL_OPTION(CURLOPT_UPLOAD, integer,
                 .note = "upload, from `CURLOPT_INFILE` or `CURLOPT_READFUNCTION`"),
    KCURL_OPTION(CURLOPT_POST, integer, .note = "HTTP POST"),
    KCURL_OPTION(CURLOPT_FTPLISTONLY, integer, .note = "FTP: names only in a directory listing"),
    KCURL_OPTION(CURLOPT_FTPAPPEND, integer,
                 .note = "FTP: append to the remote file instead of replacing it"),
    KCURL_OPTION(CURLOPT_NETRC, netrc, .note = "use `~/.netrc` for the login (`CURL_NETRC_*`)"),
    KCURL_OPTION(
        CURLOPT_FOLLOWLOCATION, follow_location,
        .note = "follow `Location:` redirects (at most `CURLOPT_MAXREDIRS`, 20 by default)"),
    KCURL_OPTION(CURLOPT_TRANSFERTEXT, integer, .note = "FTP: ASCII transfer mode"),
    KCURL_OPTION(CURLOPT_PUT, integer, .note = "HTTP PUT of the upload data"),
    KCURL_OPTION(CURLOPT_AUTOREFERER, integer, .note = "set `Referer:` when following a redirect"),
    KCURL_OPTION(CURLOPT_PROXYPORT, integer, .note = "port of the proxy"),
    KCURL_OPTION(CURLOPT_POSTFIELDSIZE, refused,
                 .note = "set by `CURLOPT_POSTFIELDS` from the body's length: a larger size would "
                         "make libcurl read past the body"),
    KCURL_OPTION(CURLOPT_HTTPPROXYTUNNEL, integer,
                 .note = "tunnel through the HTTP proxy with CONNECT"),
    KCURL_OPTION(CURLOPT_SSL_VERIFYPEER, integer,
                 .note = "verify the server's certificate (1, the default)"),
    KCURL_OPTION(CURLOPT_MAXREDIRS, integer,
                 .note = "most redirects to follow (20 for a new handle)"),
    KCURL_OPTION(CURLOPT_FILETIME, integer,
                 .note = "ask for the remote file's time (`curl_getinfo` \"filetime\")"),
    KCURL_OPTION(CURLOPT_MAXCONNECTS, integer, .note = "size of the handle's connection cache"),
    KCURL_OPTION(CURLOPT_CLOSEPOLICY, integer,
                 .note = "old libcurl option; libcurl 7.88 rejects it (`curl_errno` 48)"),
    KCURL_OPTION(CURLOPT_FRESH_CONNECT, integer,
                 .note = "use a new connection for the next transfer"),
    KCURL_OPTION(CURLOPT_FORBID_REUSE, integer, .note = "close the connection after the transfer"),
    KCURL_OPTION(CURLOPT_CONNECTTIMEOUT, integer, .note = "connect time limit, seconds"),
    KCURL_OPTION(CURLOPT_HTTPGET, integer, .note = "back to HTTP GET after a POST or PUT"),
    KCURL_OPTION(CURLOPT_SSL_VERIFYHOST, integer,
                 .note = "check the certificate's name against the host (2, the default)"),
    KCURL_OPTION(CURLOPT_HTTP_VERSION, integer,
                 .note = "HTTP version to use (`CURL_HTTP_VERSION_*`)"),
    KCURL_OPTION(CURLOPT_FTP_USE_EPSV, integer, .note = "FTP: try EPSV before PASV"),
    KCURL_OPTION(CURLOPT_SSLENGINE_DEFAULT, string,
                 .note = "use the crypto engine as default (any value)"),
    KCURL_OPTION(CURLOPT_DNS_USE_GLOBAL_CACHE, integer,
                 .note = "old option, 1 for a new handle; libcurl accepts and ignores it"),
    KCURL_OPTION(CURLOPT_DNS_CACHE_TIMEOUT, integer,
                 .note = "seconds a name lookup is kept (120 for a new handle)"),
    KCURL_OPTION(CURLOPT_COOKIESESSION, integer,
                 .note = "start a new cookie session: drop session cookies read from a file"),
    KCURL_OPTION(CURLOPT_BUFFERSIZE, integer, .marks = &transfer_handle::own_buffer_size,
                 .note = "receive buffer size, bytes"),
    KCURL_OPTION(CURLOPT_NOSIGNAL, integer, .note = "libcurl uses no signals"),
    KCURL_OPTION(CURLOPT_PROXYTYPE, integer, .note = "kind of proxy (`CURLPROXY_*`)"),
    KCURL_OPTION(CURLOPT_UNRESTRICTED_AUTH, integer,
                 .note = "send the login also to the hosts redirects lead to"),
    KCURL_OPTION(CURLOPT_FTP_USE_EPRT, integer, .note = "FTP: try EPRT before PORT"),
    KCURL_OPTION(CURLOPT_HTTPAUTH, integer,
                 .note = "HTTP authentication methods (`CURLAUTH_*` bits)"),
    KCURL_OPTION(CURLOPT_FTP_CREATE_MISSING_DIRS, integer,
                 .note = "FTP: make missing folders of the upload path"),
    KCURL_OPTION(CURLOPT_PROXYAUTH, integer,
                 .note = "proxy authentication methods (`CURLAUTH_*` bits)"),
    KCURL_OPTION(CURLOPT_IPRESOLVE, integer,
                 .note = "IP version of the addresses to use (`CURL_IPRESOLVE_*`)"),
    KCURL_OPTION(CURLOPT_MAXFILESIZE, max_file_size,
                 .note = "`CURLOPT_MAXFILESIZE_LARGE` in a 32-bit integer"),
    KCURL_OPTION(CURLOPT_FTP_SSL, integer, .note = "FTP: TLS use (`CURLFTPSSL_*`)"),
    KCURL_OPTION(CURLOPT_TCP_NODELAY, integer, .note = "TCP_NODELAY on the connection"),
    KCURL_OPTION(CURLOPT_FTPSSLAUTH, integer,
                 .note = "FTP: AUTH TLS or AUTH SSL first (`CURLFTPAUTH_*`)"),
    KCURL_OPTION(CURLOPT_SSH_AUTH_TYPES, ssh_auth,
                 .note = "SSH login methods (`CURLSSH_AUTH_*` bits); under restrictions only "
                         "password and keyboard logins"),
    KCURL_OPTION(CURLOPT_TIMEOUT_MS, integer, .note = "`CURLOPT_TIMEOUT` in milliseconds"),
    KCURL_OPTION(CURLOPT_CONNECTTIMEOUT_MS, integer,
                 .note = "`CURLOPT_CONNECTTIMEOUT` in milliseconds"),
    KCURL_OPTION(CURLOPT_POSTREDIR, integer,
                 .note = "keep POST on these redirects (`CURL_REDIR_POST_*` bits)"),
    KCURL_OPTION(CURLOPT_CERTINFO, integer,
                 .note = "collect the server's certificate chain for `CURLINFO_CERTINFO`"),
    KCURL_OPTION(CURLOPT_TCP_KEEPALIVE, integer, .note = "TCP keepalive probes on the connection"),
    KCURL_OPTION(CURLOPT_TCP_KEEPIDLE, integer,
                 .note = "seconds idle before the first keepalive probe"),
    KCURL_OPTION(CURLOPT_TCP_KEEPINTVL, integer, .note = "seconds between keepalive probes"),
    KCURL_OPTION(CURLOPT_SSL_OPTIONS, integer, .note = "TLS behaviour bits (`CURLSSLOPT_*`)"),
    KCURL_OPTION(CURLOPT_EXPECT_100_TIMEOUT_MS, integer,
                 .note = "milliseconds to wait for `100 Continue` before sending the body"),
    KCURL_OPTION(CURLOPT_PIPEWAIT, integer,
                 .note = "wait for a connection to multiplex on (HTTP/2) rather than open another"),
    KCURL_OPTION(CURLOPT_FILE, file_handle, .route = option_route::write,
                 .note = "write the body to this file"),
    KCURL_OPTION(CURLOPT_URL, string, .check = value_check::url, .note = "the URL to transfer"),
    KCURL_OPTION(CURLOPT_PROXY, string, .check = value_check::proxy,
                 .note = "proxy to use, `host[:port]` or a URL"),
    KCURL_OPTION(CURLOPT_USERPWD, string, .note = "`user:password` for the server"),
    KCURL_OPTION(CURLOPT_PROXYUSERPWD, string, .note = "`user:password` for the proxy"),
    KCURL_OPTION(CURLOPT_RANGE, string, .note = "byte range(s) to get, e.g. `\"0-99\"`"),
    KCURL_OPTION(
        CURLOPT_INFILE, file_handle, .route = option_route::read,
        .note = "upload from this file; a read function receives it as its second argument"),
    KCURL_OPTION(CURLOPT_POSTFIELDS, post_fields, .note = "request body (and HTTP POST)"),
    KCURL_OPTION(CURLOPT_REFERER, string, .note = "`Referer:` header"),
    KCURL_OPTION(CURLOPT_FTPPORT, string,
                 .note = "FTP: active mode with this address (`\"-\"`: the default one)"),
    KCURL_OPTION(CURLOPT_USERAGENT, string, .note = "`User-Agent:` header"),
    KCURL_OPTION(CURLOPT_COOKIE, string,
                 .note = "`Cookie:` header, `\"name=value; name2=value2\"`"),
    KCURL_OPTION(CURLOPT_HTTPHEADER, string_list, .keeps = &transfer_handle::http_headers,
                 .note = "extra request headers, one `\"Name: value\"` per entry"),
    KCURL_OPTION(CURLOPT_SSLCERT, local_path, .check = value_check::key_path,
                 .note = "client certificate file (not a `pkcs11:` name under restrictions)"),
    KCURL_OPTION(CURLOPT_SSLCERTPASSWD, string,
                 .note = "passphrase of the client key or certificate"),
    KCURL_OPTION(CURLOPT_QUOTE, string_list, .note = "FTP commands to send before the transfer"),
    KCURL_OPTION(CURLOPT_WRITEHEADER, file_handle, .route = option_route::header,
                 .note = "write the response headers to this file"),
    KCURL_OPTION(CURLOPT_COOKIEFILE, local_path, .check = value_check::path, .adds = true,
                 .note = "read cookies from this file (`\"\"`: just turn the cookie engine on)"),
    KCURL_OPTION(CURLOPT_CUSTOMREQUEST, string,
                 .note = "request method to send instead of GET or POST"),
    KCURL_OPTION(CURLOPT_STDERR, file_handle, .route = option_route::libcurl_stderr,
                 .note = "where `CURLOPT_VERBOSE` output goes"),
    KCURL_OPTION(CURLOPT_POSTQUOTE, string_list, .note = "FTP commands to send after the transfer"),
    KCURL_OPTION(CURLOPT_INTERFACE, string, .note = "local interface or address to send from"),
    KCURL_OPTION(CURLOPT_KRB4LEVEL, string, .note = "Kerberos security level for FTP"),
    KCURL_OPTION(CURLOPT_CAINFO, local_path, .check = value_check::restricted_path,
                 .note = "certificate authority bundle to verify the server with"),
    KCURL_OPTION(CURLOPT_RANDOM_FILE, local_path, .check = value_check::path,
                 .note = "old option; libcurl accepts and ignores it"),
    KCURL_OPTION(CURLOPT_EGDSOCKET, local_path, .check = value_check::restricted_path,
                 .note = "old option; libcurl accepts and ignores it"),
    KCURL_OPTION(CURLOPT_COOKIEJAR, local_path, .check = value_check::path,
                 .note = "write all cookies to this file when the handle is released"),
    KCURL_OPTION(CURLOPT_SSL_CIPHER_LIST, string, .note = "TLS ciphers to allow"),
    KCURL_OPTION(CURLOPT_SSLCERTTYPE, string, .check = value_check::key_type,
                 .note = "format of the client certificate (`\"PEM\"`, `\"DER\"`, `\"P12\"`; not "
                         "`\"ENG\"` under restrictions)"),
    KCURL_OPTION(CURLOPT_SSLKEY, local_path, .check = value_check::key_path,
                 .note = "client private key file (not a `pkcs11:` name under restrictions)"),
    KCURL_OPTION(CURLOPT_SSLKEYTYPE, string, .check = value_check::key_type,
                 .note = "format of the client key (not `\"ENG\"` under restrictions)"),
    KCURL_OPTION(CURLOPT_SSLENGINE, string, .check = value_check::engine,
                 .note = "crypto engine for the private key"),
    KCURL_OPTION(CURLOPT_CAPATH, local_path, .check = value_check::restricted_path,
                 .note = "folder of certificate authorities"),
    KCURL_OPTION(CURLOPT_SHARE, share_handle,
                 .note = "share connections, cookies, name lookups and more with other handles"),
    KCURL_OPTION(CURLOPT_ENCODING, string,
                 .note = "`Accept-Encoding:` and decoding (`\"\"`: every encoding libcurl has)"),
    KCURL_OPTION(
        CURLOPT_PRIVATE, string, .borrowed = true,
        .note = "any text of the script's, read back with `curl_getinfo(ch, CURLINFO_PRIVATE)`"),
    KCURL_OPTION(CURLOPT_HTTP200ALIASES, string_list,
                 .note = "status lines to treat as `HTTP/1.0 200`"),
    KCURL_OPTION(CURLOPT_NETRC_FILE, local_path, .check = value_check::path,
                 .note = "netrc file to read instead of `~/.netrc` (with `CURLOPT_NETRC`)"),
    KCURL_OPTION(CURLOPT_FTP_ACCOUNT, string, .note = "FTP: account data sent after the password"),
    KCURL_OPTION(
        CURLOPT_COOKIELIST, string, .check = value_check::cookie_list,
        .note = "a `Set-Cookie:` or Netscape cookie line for the cookie engine; `\"ALL\"`, "
                "`\"SESS\"`, `\"FLUSH\"` (write the jar), `\"RELOAD\"` (read the cookie files)"),
    KCURL_OPTION(CURLOPT_FTP_ALTERNATIVE_TO_USER, string,
                 .note = "FTP: command sent when `USER` fails"),
    KCURL_OPTION(CURLOPT_SSH_PUBLIC_KEYFILE, local_path, .check = value_check::path,
                 .note = "SSH public key file"),
    KCURL_OPTION(CURLOPT_SSH_PRIVATE_KEYFILE, local_path, .check = value_check::path,
                 .note = "SSH private key file"),
    KCURL_OPTION(CURLOPT_SSH_HOST_PUBLIC_KEY_MD5, string,
                 .note = "MD5 of the SSH server's key, 32 hex digits"),
    KCURL_OPTION(CURLOPT_CRLFILE, local_path, .check = value_check::path,
                 .note = "certificate revocation list file"),
    KCURL_OPTION(CURLOPT_ISSUERCERT, local_path, .check = value_check::path,
                 .note = "certificate the server's certificate must be issued by"),
    KCURL_OPTION(CURLOPT_USERNAME, string, .note = "user name for the server"),
    KCURL_OPTION(CURLOPT_PASSWORD, string, .note = "password for the server"),
    KCURL_OPTION(CURLOPT_PROXYUSERNAME, string, .note = "user name for the proxy"),
    KCURL_OPTION(CURLOPT_PROXYPASSWORD, string, .note = "password for the proxy"),
    KCURL_OPTION(CURLOPT_NOPROXY, string,
                 .note = "hosts to reach without the proxy, comma-separated (`\"*\"`: all)"),
    KCURL_OPTION(CURLOPT_SOCKS5_GSSAPI_SERVICE, string,
                 .note = "old name of `CURLOPT_PROXY_SERVICE_NAME`"),
    KCURL_OPTION(CURLOPT_SSH_KNOWNHOSTS, local_path, .check = value_check::path,
                 .note = "SSH known-hosts file"),
    KCURL_OPTION(CURLOPT_MAIL_FROM, string, .note = "SMTP: sender address"),
    KCURL_OPTION(CURLOPT_RTSP_SESSION_ID, string, .note = "RTSP: session ID"),
    KCURL_OPTION(CURLOPT_RTSP_STREAM_URI, string, .note = "RTSP: stream URI"),
    KCURL_OPTION(CURLOPT_RTSP_TRANSPORT, string, .note = "RTSP: `Transport:` header"),
    KCURL_OPTION(CURLOPT_RESOLVE, string_list,
                 .note = "`\"host:port:address\"` entries used instead of name lookups"),
    KCURL_OPTION(CURLOPT_TLSAUTH_USERNAME, string, .note = "TLS-SRP user name"),
    KCURL_OPTION(CURLOPT_TLSAUTH_PASSWORD, string, .note = "TLS-SRP password"),
    KCURL_OPTION(CURLOPT_TLSAUTH_TYPE, string, .note = "TLS authentication method (`\"SRP\"`)"),
    KCURL_OPTION(CURLOPT_DNS_SERVERS, string, .note = "DNS servers to use, comma-separated"),
    KCURL_OPTION(CURLOPT_MAIL_AUTH, string, .note = "SMTP: `AUTH` address"),
    KCURL_OPTION(CURLOPT_XOAUTH2_BEARER, string, .note = "OAuth 2.0 bearer token"),
    KCURL_OPTION(CURLOPT_DNS_INTERFACE, string, .note = "interface name lookups go out on"),
    KCURL_OPTION(CURLOPT_DNS_LOCAL_IP4, string,
                 .note = "local IPv4 address name lookups go out from"),
    KCURL_OPTION(CURLOPT_DNS_LOCAL_IP6, string,
                 .note = "local IPv6 address name lookups go out from"),
    KCURL_OPTION(CURLOPT_LOGIN_OPTIONS, string,
                 .note = "login options (IMAP, POP3, SMTP), e.g. `\"AUTH=*\"`"),
    KCURL_OPTION(CURLOPT_PROXYHEADER, string_list,
                 .note = "request headers sent to the proxy only"),
    KCURL_OPTION(CURLOPT_PINNEDPUBLICKEY, local_path, .check = value_check::pin_path,
                 .note = "the server's public key: a key file, or `sha256//` hashes"),
    KCURL_OPTION(CURLOPT_UNIX_SOCKET_PATH, local_path, .check = value_check::path,
                 .note = "connect through this Unix socket instead of TCP"),
    KCURL_OPTION(CURLOPT_PROXY_SERVICE_NAME, string, .note = "proxy authentication service name"),
    KCURL_OPTION(CURLOPT_SERVICE_NAME, string, .note = "authentication service name"),
    KCURL_OPTION(CURLOPT_DEFAULT_PROTOCOL, string, .check = value_check::default_protocol,
                 .note = "scheme for URLs without one"),
    KCURL_OPTION(
        CURLOPT_CONNECT_TO, string_list,
        .note = "`\"host:port:to_host:to_port\"` entries: connect elsewhere, keep the name"),
    KCURL_OPTION(CURLOPT_PROXY_CAINFO, local_path, .check = value_check::path,
                 .note = "certificate authority bundle to verify an HTTPS proxy with"),
    KCURL_OPTION(CURLOPT_PROXY_CAPATH, local_path, .check = value_check::path,
                 .note = "folder of certificate authorities for an HTTPS proxy"),
    KCURL_OPTION(CURLOPT_PROXY_TLSAUTH_USERNAME, string,
                 .note = "TLS-SRP user name for an HTTPS proxy"),
    KCURL_OPTION(CURLOPT_PROXY_TLSAUTH_PASSWORD, string,
                 .note = "TLS-SRP password for an HTTPS proxy"),
    KCURL_OPTION(CURLOPT_PROXY_TLSAUTH_TYPE, string,
                 .note = "TLS authentication method for an HTTPS proxy"),
    KCURL_OPTION(
        CURLOPT_PROXY_SSLCERT, local_path, .check = value_check::key_path,
        .note =
            "client certificate file for an HTTPS proxy (not a `pkcs11:` name under restrictions)"),
    KCURL_OPTION(CURLOPT_PROXY_SSLCERTTYPE, string, .check = value_check::key_type,
                 .note = "format of that certificate (not `\"ENG\"` under restrictions)"),
    KCURL_OPTION(
        CURLOPT_PROXY_SSLKEY, local_path, .check = value_check::key_path,
        .note =
            "client private key file for an HTTPS proxy (not a `pkcs11:` name under restrictions)"),
    KCURL_OPTION(CURLOPT_PROXY_SSLKEYTYPE, string, .check = value_check::key_type,
                 .note = "format of that key (not `\"ENG\"` under restrictions)"),
    KCURL_OPTION(CURLOPT_PROXY_KEYPASSWD, string, .note = "passphrase of that key"),
    KCURL_OPTION(CURLOPT_PROXY_SSL_CIPHER_LIST, string,
                 .note = "TLS ciphers to allow with an HTTPS proxy"),
    KCURL_OPTION(CURLOPT_PROXY_CRLFILE, local_path, .check = value_check::path,
                 .note = "certificate revocation list file for an HTTPS proxy"),
    KCURL_OPTION(CURLOPT_PRE_PROXY, string, .check = value_check::proxy,
                 .note = "SOCKS proxy to reach the proxy through"),
    KCURL_OPTION(CURLOPT_PROXY_PINNEDPUBLICKEY, local_path, .check = value_check::pin_path,
                 .note = "the HTTPS proxy's public key: a key file, or `sha256//` hashes"),
    KCURL_OPTION(CURLOPT_ABSTRACT_UNIX_SOCKET, string, .check = value_check::abstract_socket,
                 .note = "connect through this abstract Unix socket (refused under restrictions: "
                         "it is no file a check can judge)"),
    KCURL_OPTION(CURLOPT_REQUEST_TARGET, string,
                 .note = "request target to send instead of the URL's path"),
    KCURL_OPTION(CURLOPT_MIMEPOST, mime_post,
                 .note = "multipart form of parts from memory or files, with their own headers"),
    KCURL_OPTION(CURLOPT_TLS13_CIPHERS, string, .note = "TLS 1.3 cipher suites to allow"),
    KCURL_OPTION(CURLOPT_PROXY_TLS13_CIPHERS, string,
                 .note = "TLS 1.3 cipher suites to allow with an HTTPS proxy"),
    KCURL_OPTION(CURLOPT_DOH_URL, string, .check = value_check::url,
                 .note = "DNS-over-HTTPS server URL"),
    KCURL_OPTION(CURLOPT_ALTSVC, local_path, .check = value_check::cache_path,
                 .note = "Alt-Svc cache file (`\"\"`: in memory only)"),
    KCURL_OPTION(CURLOPT_SASL_AUTHZID, string, .note = "SASL authorisation identity"),
    KCURL_OPTION(CURLOPT_PROXY_ISSUERCERT, local_path, .check = value_check::path,
                 .note = "certificate an HTTPS proxy's certificate must be issued by"),
    KCURL_OPTION(CURLOPT_SSL_EC_CURVES, string,
                 .note = "TLS key exchange curves, e.g. `\"X25519:P-256\"`"),
    KCURL_OPTION(
        CURLOPT_HSTS, local_path, .check = value_check::cache_path,
        .marks = &transfer_handle::hsts_set,
        .note = "HSTS cache file (`\"\"`: in memory only); a handle with it cannot be copied"),
    KCURL_OPTION(CURLOPT_AWS_SIGV4, string,
                 .note = "sign requests with AWS Signature Version 4, "
                         "`\"provider1[:provider2[:region[:service]]]\"`"),
    KCURL_OPTION(CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256, string,
                 .note = "SHA-256 of the SSH server's key, base64"),
    KCURL_OPTION(CURLOPT_PROTOCOLS_STR, string,
                 .note = "schemes allowed, e.g. `\"http,https\"`; others fail with 1"),
    KCURL_OPTION(CURLOPT_REDIR_PROTOCOLS_STR, string, .note = "schemes a redirect may lead to"),
    KCURL_OPTION(
        CURLOPT_RETURNTRANSFER, output_mode,
        .note = "true: `curl_exec()` returns the body; false: the body goes to the output"),
    KCURL_OPTION(CURLOPT_BINARYTRANSFER, text_mode,
                 .note = "accepted only; the body is never changed"),
    KCURL_OPTION(CURLOPT_SAFE_UPLOAD, upload_mode,
                 .note = "true: a post-array value starting with `@` is text, not a file"),
    KCURL_OPTION(CURLOPT_RETRY, retry_setting, .setting = &retry_settings::retries,
                 .note = "attempts after the first when the result is transient (0, the default: "
                         "none); `CURLINFO_RETRY_COUNT` tells how many were made"),
    KCURL_OPTION(
        CURLOPT_RETRY_DELAY_MS, retry_setting, .setting = &retry_settings::delay_ms,
        .note =
            "the first wait before a retry (1000 by default), doubled after each, at "
            "most 60 s, a random part of it (full jitter); a `Retry-After` instead (at most 60 s "
            "unless `CURLOPT_RETRY_MAX_TIME_MS` allows longer)"),
    KCURL_OPTION(CURLOPT_RETRY_MAX_TIME_MS, retry_setting, .setting = &retry_settings::max_time_ms,
                 .note = "no retry starts later than this after the first attempt (0: no limit)"),
    KCURL_OPTION(CURLOPT_RETRY_ANY_METHOD, retry_setting, .setting = &retry_settings::any_method,
                 .note = "1: retry POST and other methods that may not be repeated, too"),
    KCURL_OPTION(CURLOPT_IDLE_TIMEOUT_MS, retry_setting, .setting = &retry_settings::idle_ms,
                 .note = "fail with 28 once no byte has arrived this long after the request went "
                         "out (0: no limit); a body that keeps flowing is never cut"),
    KCURL_OPTION(CURLOPT_FIRST_BYTE_TIMEOUT_MS, retry_setting,
                 .setting = &retry_settings::first_byte_ms,
                 .note = "fail with 28 when the response has not begun this long after the "
                         "request went out (0: no limit)"),
    KCURL_OPTION(CURLOPT_WRITEFUNCTION, script_function, .route = option_route::write,
                 .note = "function called with each piece of the body"),
    KCURL_OPTION(CURLOPT_READFUNCTION, script_function, .route = option_route::read,
                 .note = "function asked for upload data"),
    KCURL_OPTION(CURLOPT_PROGRESSFUNCTION, script_function, .route = option_route::progress,
                 .note = "function called with progress totals (needs `CURLOPT_NOPROGRESS` 0)"),
    KCURL_OPTION(CURLOPT_HEADERFUNCTION, script_function, .route = option_route::header,
                 .note = "function called with each response header line"),
    KCURL_OPTION(CURLOPT_DEBUGFUNCTION, script_function, .route = option_route::debug,
                 .note = "function called with each of libcurl's reports (needs "
                         "`CURLOPT_VERBOSE` 1)"),
    KCURL_OPTION(CURLOPT_SEEKFUNCTION, script_function, .route = option_route::seek,
                 .note = "function that rewinds the upload source when libcurl must send it "
                         "again"),
    KCURL_OPTION(CURLOPT_XFERINFOFUNCTION, script_function, .route = option_route::xferinfo,
                 .note = "function called with the handle and 64-bit progress totals (needs "
                         "`CURLOPT_NOPROGRESS` 0)"),
    KCURL_OPTION(CURLOPT_PREREQFUNCTION, script_function, .route = option_route::prereq,
                 .note = "function that may refuse a connection by its addresses before the "
                         "request goes out"),
    KCURL_OPTION(CURLOPT_MAXFILESIZE_LARGE, max_file_size,
                 .note = "largest body to accept, bytes (0: no cap)"),
    KCURL_OPTION(CURLOPT_POSTFIELDSIZE_LARGE, refused,
                 .note = "set by `CURLOPT_POSTFIELDS` from the body's length: a larger size would "
                         "make libcurl read past the body"),
    KCURL_OPTION(CURLOPT_MAX_SEND_SPEED_LARGE, large_integer,
                 .note = "upload speed cap, bytes per second"),
    KCURL_OPTION(CURLOPT_MAX_RECV_SPEED_LARGE, large_integer,
                 .note = "download speed cap, bytes per second"),
    KCURL_OPTION(CURLOPT_SSLCERT_BLOB, blob, .note = "client certificate, the bytes of a string"),
    KCURL_OPTION(CURLOPT_SSLKEY_BLOB, blob, .note = "client private key, the bytes of a string"),
    KCURL_OPTION(CURLOPT_PROXY_SSLCERT_BLOB, blob,
                 .note = "client certificate for an HTTPS proxy, the bytes of a string"),
    KCURL_OPTION(CURLOPT_PROXY_SSLKEY_BLOB, blob,
                 .note = "client private key for an HTTPS proxy, the bytes of a string"),
    KCURL_OPTION(CURLOPT_ISSUERCERT_BLOB, blob,
                 .note = "issuer certificate, the bytes of a string"),
    KCURL_OPTION(CURLOPT_PROXY_ISSUERCERT_BLOB, blob,
                 .note = "issuer certificate for an HTTPS proxy, the bytes of a string"),
    KCURL_OPTION(CURLOPT_CAINFO_BLOB, blob,
                 .note = "certificate authority bundle, the bytes of a string"),
    KCURL_OPTION(CURLOPT_PROXY_CAINFO_BLOB, blob,
                 .note = "certificate authority bundle for an HTTPS proxy, the bytes of a string"),
};

#pragma GCC diagnostic pop
#undef KCURL_OPTION

// Strictly increasing, so every number has one row and lookup can bisect.
static_assert(std::adjacent_find(std::begin(option_table), std::end(option_table),
                                 [](const option_row &a, const option_row &b) {
                                   return a.number >= b.number;
                                 }) == std::end(option_table));

// libcurl numbers an option as its kind times 10000 plus a small count, so
// a table per kind gives a row in one step; the module's own numbers lie
// past it and are bisected.
inline constexpr int32_t option_kinds = 5;
inline constexpr int32_t option_span = 512;
struct option_index {
  uint16_t row[option_kinds][option_span];  // row's position + 1, or 0 for none
};
constexpr option_index make_option_index() {
  option_index index{};
  for (size_t i = 0; i < std::size(option_table); ++i) {
    const int32_t number = option_table[i].number;
    if (number >= 0 && number / 10000 < option_kinds && number % 10000 < option_span)
      index.row[number / 10000][number % 10000] = static_cast<uint16_t>(i + 1);
  }
  return index;
}
inline constexpr option_index option_rows_by_number = make_option_index();

// The row of an option number, or null for a number with no row.
constexpr const option_row *find_option_row(int32_t number) {
  if (number >= 0 && number / 10000 < option_kinds && number % 10000 < option_span) {
    const uint16_t at = option_rows_by_number.row[number / 10000][number % 10000];
    return at != 0 ? &option_table[at - 1] : nullptr;
  }
  const option_row *row =
      std::lower_bound(std::begin(option_table), std::end(option_table), number,
                       [](const option_row &r, int32_t n) { return r.number < n; });
  return row != std::end(option_table) && row->number == number ? row : nullptr;
}

// A handler's answer: libcurl's result code, or a refusal (a warning has
// been given; error_code stays as it was).
struct option_result {
  int code = CURLE_OK;
  bool refused = false;
  // NOLINTNEXTLINE(google-explicit-constructor): every libcurl code is an answer
  option_result(int libcurl_code) : code(libcurl_code) {}
  static option_result refusal() {
    option_result r(CURLE_OK);
    r.refused = true;
    return r;
  }
};

// The option dispatcher: 0 on success, 1 on failure (a refusal has also set
// *result to false). `value` is the slot holding the script's value.
[[nodiscard]] int set_option(transfer_handle *ch, int32_t option, kval **value, kval *result);

}  // namespace kcurl
