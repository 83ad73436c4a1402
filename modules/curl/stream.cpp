// The URL stream opener and its stream: the opener sets up a libcurl
// transfer from the stream context, the read operation drives it, and three
// libcurl callbacks store the body, collect header lines and notify.
#include "stream.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access.h"
#include "handle_setup.h"

namespace kcurl {

namespace {

using steady = std::chrono::steady_clock;

constexpr char default_user_agent[] = "Tarsk/5.2.6";
constexpr char response_header_variable[] = "http_response_header";
constexpr int32_t default_redirect_limit = 20;

url_stream *stream_record(void *stream) {
  return static_cast<url_stream *>(static_cast<tarsk_stream *>(stream)->abstract);
}

tarsk_stream_notifier *stream_notifier(const tarsk_stream *stream) {
  return stream->context != nullptr ? stream->context->notifier : nullptr;
}

void notify(tarsk_stream *stream, int code, char *message, size_t sofar, size_t max) {
  url_stream *us = stream_record(stream);
  const bool outer = !us->notifying;
  us->notifying = true;
  tarsk_stream_notification_notify(stream->context, code, 0, message, 0, sofar, max, nullptr);
  if (outer) us->notifying = false;
}

// atoi on a terminated string, wrapping to 32 bits as the C library does.
int32_t leading_int(const char *text) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text, nullptr, 10)));
}

// ---- Context options ------------------------------------------------------

kval *context_option(tarsk_stream_context *context, const char *wrapper, const char *name) {
  kval **value = nullptr;
  if (tarsk_stream_context_get_option(context, wrapper, name, &value) != SUCCESS) return nullptr;
  return value != nullptr ? *value : nullptr;
}

kval *context_option_of(tarsk_stream_context *context, const char *wrapper, const char *name,
                        int kind) {
  kval *value = context_option(context, wrapper, name);
  return value != nullptr && K_TYPE_P(value) == kind ? value : nullptr;
}

struct verify_option {
  const char *name;
  CURLoption option;
};
constexpr verify_option verify_options[] = {
    {"curl_verify_ssl_host", CURLOPT_SSL_VERIFYHOST},
    {"curl_verify_ssl_peer", CURLOPT_SSL_VERIFYPEER},
};

void apply_verify_options(CURL *easy, tarsk_stream_context *context, const char *wrapper) {
  for (const verify_option &row : verify_options) {
    if (kval *value = context_option_of(context, wrapper, row.name, IS_BOOL)) {
      curl_easy_setopt(easy, row.option, static_cast<long>(K_BVAL_P(value) ? 1 : 0));
    }
  }
}

// The string elements of an array, in order, as a libcurl list (null when
// there are none).
curl_slist *header_list_of(kval *array) {
  curl_slist *list = nullptr;
  HashTable *table = K_ARRVAL_P(array);
  HashPosition pos;
  void *data;
  kovo_hash_internal_pointer_reset_ex(table, &pos);
  while (kovo_hash_get_current_data_ex(table, &data, &pos) == SUCCESS) {
    kval *element = *static_cast<kval **>(data);
    if (K_TYPE_P(element) == IS_STRING) {
      // On failure libcurl leaves the list as it was and returns null.
      if (curl_slist *grown = curl_slist_append(list, K_STRVAL_P(element))) list = grown;
    }
    kovo_hash_move_forward_ex(table, &pos);
  }
  return list;
}

// The "content" option as the request body. libcurl keeps its own copy: the
// context's string may change or go away while the stream is still read.
// A POST without content sends an empty body; left without one, libcurl
// would read the body from the process's standard input.
void apply_request_body(CURL *easy, tarsk_stream_context *context, bool post) {
  kval *content = context_option_of(context, "http", "content", IS_STRING);
  if (content == nullptr && !post) return;
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE,
                   static_cast<long>(content != nullptr ? K_STRLEN_P(content) : 0));
  curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, content != nullptr ? K_STRVAL_P(content) : "");
}

void apply_method(CURL *easy, tarsk_stream_context *context) {
  kval *method = context_option_of(context, "http", "method", IS_STRING);
  if (method == nullptr) return;
  const char *name = K_STRVAL_P(method);
  if (strcasecmp(name, "get") == 0) return;
  if (strcasecmp(name, "head") == 0) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  const bool post = strcasecmp(name, "post") == 0;
  if (post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, name);
  }
  apply_request_body(easy, context, post);
}

int32_t redirect_limit(kval *value) {
  int32_t limit = default_redirect_limit;
  if (K_TYPE_P(value) == IS_STRING) {
    int32_t parsed = 0;
    if (classify_numeric_string(K_STRVAL_P(value), K_STRLEN_P(value), &parsed) == 1) limit = parsed;
  } else if (K_TYPE_P(value) == IS_LONG) {
    limit = K_LVAL_P(value);
  }
  return limit;
}

// True when libcurl is to follow redirects.
bool apply_redirects(CURL *easy, tarsk_stream_context *context) {
  const long follow = restrictions_on() ? 0L : 1L;
  kval *value = context_option(context, "http", "max_redirects");
  const int32_t limit = value != nullptr ? redirect_limit(value) : default_redirect_limit;
  if (value != nullptr && limit <= 1) return false;
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(limit));
  return follow != 0;
}

// "timeout": how long the open waits for a response and each read for
// data, in seconds; a number above 0, anything else keeps the default.
void apply_timeout(url_stream *us, tarsk_stream_context *context, const char *wrapper) {
  kval *value = context_option(context, wrapper, "timeout");
  if (value == nullptr) return;
  double seconds = 0;
  if (K_TYPE_P(value) == IS_DOUBLE) {
    seconds = K_DVAL_P(value);
  } else if (K_TYPE_P(value) == IS_LONG) {
    seconds = K_LVAL_P(value);
  }
  if (seconds > 0 && std::isfinite(seconds)) us->timeout = seconds;
}

// "ssl" => ["cafile" => path]: the certificate authorities that verify the
// peer of an https or ftps URL. libcurl reads the file, so under safe_mode or
// open_basedir it is checked like every local path; false when refused.
bool apply_ssl_options(CURL *easy, tarsk_stream_context *context) {
  kval *cafile = context_option_of(context, "ssl", "cafile", IS_STRING);
  if (cafile == nullptr) return true;
  if (refuses(value_check::restricted_path, "cafile", easy, nullptr, K_STRVAL_P(cafile),
              static_cast<size_t>(K_STRLEN_P(cafile))))
    return false;
  curl_easy_setopt(easy, CURLOPT_CAINFO, K_STRVAL_P(cafile));
  return true;
}

bool uses_tls(const char *url) {
  return strncasecmp(url, "https", 5) == 0 || strncasecmp(url, "ftps", 4) == 0;
}

// False when the "proxy" option leads to a unix socket that the access
// checks refuse (they have warned); the open then fails.
bool apply_http_options(url_stream *us, tarsk_stream_context *context) {
  CURL *easy = us->easy;
  apply_verify_options(easy, context, "http");
  if (kval *agent = context_option_of(context, "http", "user_agent", IS_STRING)) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, K_STRVAL_P(agent));
  }
  if (kval *headers = context_option_of(context, "http", "header", IS_ARRAY)) {
    us->header_list = header_list_of(headers);
    if (us->header_list != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, us->header_list);
  }
  apply_method(easy, context);
  if (kval *proxy = context_option_of(context, "http", "proxy", IS_STRING)) {
    if (refuses(value_check::proxy, "proxy", easy, nullptr, K_STRVAL_P(proxy),
                static_cast<size_t>(K_STRLEN_P(proxy))))
      return false;
    curl_easy_setopt(easy, CURLOPT_PROXY, K_STRVAL_P(proxy));
  }
  us->following = apply_redirects(easy, context);
  return true;
}

}  // namespace

bool apply_context_options(url_stream *us, tarsk_stream_context *context) {
  const char *url = us->url;
  bool allowed = true;
  if (strncasecmp(url, "http", 4) == 0) {
    allowed = apply_http_options(us, context);
    apply_timeout(us, context, "http");
  } else if (strncasecmp(url, "ftp", 3) == 0) {
    if (strncasecmp(url, "ftps", 4) == 0) apply_verify_options(us->easy, context, "ftp");
    apply_timeout(us, context, "ftp");
  }
  if (allowed && uses_tls(url)) allowed = apply_ssl_options(us->easy, context);
  return allowed;
}

namespace {

// ---- Opening --------------------------------------------------------------

void set_transfer_options(url_stream *us, tarsk_stream *stream) {
  CURL *easy = us->easy;
  curl_easy_setopt(easy, CURLOPT_URL, us->url);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, deliver_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, stream);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, deliver_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, stream);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, us->error_text);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  curl_easy_setopt(easy, CURLOPT_PROGRESSFUNCTION, deliver_progress);
#pragma GCC diagnostic pop
  curl_easy_setopt(easy, CURLOPT_PROGRESSDATA, stream);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT,
                   FG(user_agent) != nullptr ? FG(user_agent) : default_user_agent);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer_size);
}

// "readbuf" in the wrapper data names the file store, with a count of its
// own.
void name_store(tarsk_stream *stream, const url_stream *us) {
  _kovo_list_addref(us->store_resource);
  add_assoc_resource_ex(stream->wrapperdata, "readbuf", sizeof("readbuf"), us->store_resource);
}

// The wrapper data: "headers" (the array deliver_header fills) and, while
// the body goes to a file, "readbuf".
void attach_wrapper_data(tarsk_stream *stream, url_stream *us) {
  kval *data = kovo_new_kval();
  _array_init(data);
  stream->wrapperdata = data;

  kval *headers = kovo_new_kval();
  _array_init(headers);
  us->headers = headers;
  add_assoc_kval_ex(data, "headers", sizeof("headers"), headers);
  if (us->download.store != nullptr) name_store(stream, us);
}

// The caller's "http_response_header": a copy of the header lines so far.
void publish_response_header(const url_stream *us) {
  kval *copy = kovo_new_kval();
  *copy = *us->headers;
  kval_copy_ctor(copy);
  INIT_PKVAL(copy);
  tarsk_set_caller_variable(response_header_variable, copy);
}

// ---- The download store ---------------------------------------------------

size_t unread_bytes(const stream_buffer &b) {
  return static_cast<size_t>(b.write_pos - b.read_pos);
}

// Appends to the unread bytes in memory; bytes already read give up their
// room first.
void keep_in_memory(stream_buffer &b, const char *data, size_t n) {
  const size_t unread = unread_bytes(b);
  if (b.begin + unread + n > b.capacity) {
    if (unread + n > b.capacity) {
      const size_t goal = std::min(std::max(b.capacity * 2, min_store_capacity), store_capacity);
      const size_t capacity = std::max(goal, unread + n);
      auto *grown = static_cast<char *>(_emalloc(capacity));
      if (unread != 0) std::memcpy(grown, b.memory + b.begin, unread);
      if (b.memory != nullptr) _efree(b.memory);
      b.memory = grown;
      b.capacity = capacity;
    } else {
      std::memmove(b.memory, b.memory + b.begin, unread);
    }
    b.begin = 0;
  }
  std::memcpy(b.memory + b.begin + unread, data, n);
  b.write_pos += static_cast<int64_t>(n);
}

bool keep_in_file(stream_buffer &b, const char *data, size_t n) {
  if (_tarsk_stream_seek(b.store, b.write_pos - b.store_base, SEEK_SET) != 0) return false;
  const size_t written = _tarsk_stream_write(b.store, data, n);
  b.write_pos += static_cast<int64_t>(written);
  return written == n;
}

// Up to `count` unread bytes, from memory or the file store.
size_t take_stored(stream_buffer &b, char *out, size_t count) {
  const size_t n = std::min(count, unread_bytes(b));
  if (n == 0) return 0;
  size_t got = n;
  if (b.store != nullptr) {
    got = _tarsk_stream_seek(b.store, b.read_pos - b.store_base, SEEK_SET) == 0
              ? _tarsk_stream_read(b.store, out, n)
              : 0;
  } else {
    std::memcpy(out, b.memory + b.begin, n);
    b.begin += n;
  }
  b.read_pos += static_cast<int64_t>(got);
  if (b.read_pos == b.write_pos) b.begin = 0;
  return got;
}

// From here on the body goes to a temporary file (a cast hands out a file);
// the unread bytes move there first.
bool move_to_file(tarsk_stream *stream, url_stream *us) {
  stream_buffer &b = us->download;
  if (b.store != nullptr) return true;
  tarsk_stream *store = _tarsk_stream_fopen_tmpfile(0);
  if (store == nullptr) return false;
  const size_t unread = unread_bytes(b);
  if (unread != 0 && _tarsk_stream_write(store, b.memory + b.begin, unread) != unread) {
    _tarsk_stream_free(store, TARSK_STREAM_FREE_CLOSE);
    return false;
  }
  b.store = store;
  b.store_base = b.read_pos;
  us->store_resource = store->rsrc_id;
  if (b.memory != nullptr) _efree(b.memory);
  b.memory = nullptr;
  b.begin = b.capacity = 0;
  name_store(stream, us);
  return true;
}

// Drops the stream's count on the file store, unless the host has already
// destroyed the store (it does so at the end of a request).
void release_store(url_stream *us) {
  if (us->download.memory != nullptr) _efree(us->download.memory);
  us->download.memory = nullptr;
  tarsk_stream *store = us->download.store;
  if (store == nullptr) return;
  int type = 0;
  if (kovo_list_find(us->store_resource, &type) == store) _kovo_list_delete(us->store_resource);
  us->download.store = nullptr;
}

// ---- Driving the transfer -------------------------------------------------

// The host's stream_timeout setting; the context's "timeout" replaces it.
double default_timeout() { return FG(stream_timeout); }

// About three years: a longer wait is cut to it, so sums stay far inside
// the clock's range.
constexpr double longest_wait = 1e8;

steady::time_point deadline_after(double seconds) {
  return steady::now() + std::chrono::duration_cast<steady::duration>(
                             std::chrono::duration<double>(std::min(seconds, longest_wait)));
}

// Milliseconds left until the deadline, never below 0.
int ms_until(steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

CURLMcode perform_until_settled(url_stream *us) {
  CURLMcode code;
  do {
    code = curl_multi_perform(us->multi, &us->running);
  } while (code == CURLM_CALL_MULTI_PERFORM);
  return code;
}

// The response has begun once body bytes are stored or an HTTP status line
// has arrived. Other protocols pass their control replies to the header
// callback too (an FTP greeting comes before the file is even asked for),
// so for them only the body counts.
bool response_started(const url_stream *us) {
  if (us->download.write_pos > 0) return true;
  void *first = nullptr;
  if (kovo_hash_index_find(K_ARRVAL_P(us->headers), 0, &first) != SUCCESS) return false;
  const kval *line = *static_cast<kval **>(first);
  return K_STRLEN_P(line) >= 5 && strncasecmp(K_STRVAL_P(line), "HTTP/", 5) == 0;
}

// The opener waits for the header lines of the response that the body will
// come with: until the body begins or a final header block has ended.
bool headers_complete(const url_stream *us) {
  return us->download.write_pos > 0 || us->headers_done;
}

// A read waits for one byte.
bool has_received(const url_stream *us) {
  return us->target_filled > 0 || unread_bytes(us->download) > 0;
}

enum class wait_end { reached, timed_out, failed };

std::string shown(const url_stream *us) { return shown_url(us->url, std::strlen(us->url)); }

void warn_transfer_failure(const url_stream *us, CURLcode code) {
  tarsk_error_docref0(nullptr, E_WARNING, "%s: cURL error %d: %s", shown(us).c_str(),
                      static_cast<int>(code), curl_easy_strerror(code));
}

wait_end multi_failure(const url_stream *us, CURLMcode code) {
  tarsk_error_docref0(nullptr, E_WARNING, "%s: cURL multi error %d: %s", shown(us).c_str(),
                      static_cast<int>(code), curl_multi_strerror(code));
  return wait_end::failed;
}

// Drives the transfer until `wanted` holds or the transfer ends; gives up
// at the deadline or, with a warning, when libcurl's multi interface fails.
wait_end drive_transfer(url_stream *us, bool (*wanted)(const url_stream *),
                        steady::time_point deadline) {
  for (;;) {
    if (const CURLMcode code = perform_until_settled(us); code != CURLM_OK)
      return multi_failure(us, code);
    if (wanted(us) || us->running == 0) return wait_end::reached;
    const int left = ms_until(deadline);
    if (left == 0) return wait_end::timed_out;
    // Wakes for socket activity or when libcurl's own timer is due, so a
    // transfer between sockets (a name lookup, a new FTP data connection)
    // moves on at once.
    int ready = 0;
    if (const CURLMcode code = curl_multi_poll(us->multi, nullptr, 0, left, &ready);
        code != CURLM_OK)
      return multi_failure(us, code);
  }
}

// `what` did not come within the stream's timeout.
void warn_timeout(const url_stream *us, const char *what) {
  tarsk_error_docref0(nullptr, E_WARNING, "%s: cURL error %d: %s (%s within %g s)",
                      shown(us).c_str(), static_cast<int>(CURLE_OPERATION_TIMEDOUT),
                      curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), what, us->timeout);
}

// The asynchronous start: the transfer runs until the response's header
// lines are in (or the transfer ends, or the timeout passes), so that a
// connection that fails is reported here rather than read as an empty
// stream. A failure after the response has begun is the reader's: it gets
// what was stored, then the end of the stream. One warning for a failed
// open; true when the stream may be handed out.
bool take_first_step(url_stream *us) {
  const wait_end end = drive_transfer(us, headers_complete, deadline_after(us->timeout));
  if (end == wait_end::failed) return false;
  const bool begun = response_started(us);
  bool failed = false;
  int queued = 0;
  while (CURLMsg *message = curl_multi_info_read(us->multi, &queued)) {
    if (message->data.result != CURLE_OK && !begun && !failed) {
      warn_transfer_failure(us, message->data.result);
      failed = true;
    }
  }
  if (failed) return false;
  if (end == wait_end::timed_out && !begun) {
    warn_timeout(us, "no response");
    return false;
  }
  return true;
}

// The synchronous start: the whole body goes to the file store before the
// opener returns. libcurl does not perform an easy handle that belongs to a
// multi handle: the transfer runs first, then the handle joins, and no read
// waits on it afterwards. libcurl's own timeouts stand in for the stream's:
// a connection, an FTP reply or the data silent that long fails the
// transfer. Only a failure before the response fails the open.
bool run_whole_transfer(url_stream *us) {
  const double seconds = std::min(us->timeout, longest_wait);
  const auto whole_seconds = static_cast<long>(std::ceil(seconds));
  curl_easy_setopt(us->easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(seconds * 1000));
  curl_easy_setopt(us->easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds);
  curl_easy_setopt(us->easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(us->easy, CURLOPT_LOW_SPEED_TIME, whole_seconds);
  const CURLcode result = curl_easy_perform(us->easy);
  us->running = 0;
  curl_multi_add_handle(us->multi, us->easy);
  if (result == CURLE_OK || response_started(us)) return true;
  warn_transfer_failure(us, result);
  return false;
}

// A read that finds nothing stored drives the transfer, and the bytes go
// straight into the reader's buffer; what does not fit is stored. A held
// transfer (the store was full) goes on now that the reader has drained it.
size_t receive_into(url_stream *us, char *buffer, size_t count) {
  us->target = buffer;
  us->target_room = count;
  us->target_filled = 0;
  if (us->paused) {
    us->paused = false;
    curl_easy_pause(us->easy, CURLPAUSE_CONT);
  }
  const wait_end end = drive_transfer(us, has_received, deadline_after(us->timeout));
  const size_t filled = us->target_filled;
  us->target = nullptr;
  us->target_room = 0;
  us->target_filled = 0;
  if (end != wait_end::reached) {
    if (end == wait_end::timed_out) warn_timeout(us, "no data");
    us->running = 0;  // nothing more arrives
  }
  return filled;
}

}  // namespace

const tarsk_stream_ops url_stream_ops = {
    url_stream_write, url_stream_read, url_stream_close, url_stream_flush, "cURL",
    nullptr,          url_stream_cast, url_stream_stat,  nullptr,
};

const tarsk_stream_wrapper_ops url_wrapper_ops = {
    open_url_stream, nullptr, nullptr, nullptr, nullptr, "cURL", nullptr, nullptr, nullptr, nullptr,
};

tarsk_stream_wrapper url_wrapper = {&url_wrapper_ops, nullptr, 1, 0, 0};

namespace {

struct url_scheme {
  const char *name;
  bool registered;
};
url_scheme url_schemes[] = {{"http", false}, {"https", false}, {"ftp", false}, {"ftps", false}};

}  // namespace

void register_url_wrapper() {
  for (url_scheme &scheme : url_schemes) {
    scheme.registered = tarsk_register_url_stream_wrapper(scheme.name, &url_wrapper) == SUCCESS;
  }
}

void unregister_url_wrapper() {
  for (url_scheme &scheme : url_schemes) {
    if (scheme.registered) tarsk_unregister_url_stream_wrapper(scheme.name);
    scheme.registered = false;
  }
}

namespace {

// A URL stream only downloads: a mode that writes, appends or updates is
// refused before any request goes out.
bool reading_mode(const char *mode) {
  return mode != nullptr && mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
}

}  // namespace

tarsk_stream *open_url_stream(tarsk_stream_wrapper * /*wrapper*/, char *url, char *mode,
                              int options, char ** /*opened_path*/, tarsk_stream_context *context) {
  if (!reading_mode(mode)) {
    tarsk_error_docref0(nullptr, E_WARNING,
                        "%s: a URL stream can only be read, not opened with mode \"%s\"",
                        shown_url(url, std::strlen(url)).c_str(), mode != nullptr ? mode : "");
    return nullptr;
  }
  auto *us = static_cast<url_stream *>(_ecalloc(1, sizeof(url_stream)));
  tarsk_stream *stream = _tarsk_stream_alloc(&url_stream_ops, us, nullptr, mode);
  if (stream == nullptr) {
    _efree(us);
    return nullptr;
  }
  tarsk_stream_context_set(stream, context);

  us->easy = new_easy_handle();
  us->multi = curl_multi_init();
  us->running = 1;
  us->timeout = default_timeout();
  const bool synchronous = (options & TARSK_STREAM_MUST_SEEK) != 0;
  if (synchronous) {
    us->download.store = _tarsk_stream_fopen_tmpfile(0);
    // Known before any failure below, so that closing releases the store too.
    if (us->download.store != nullptr) us->store_resource = us->download.store->rsrc_id;
  }
  if (us->easy == nullptr || us->multi == nullptr ||
      (synchronous && us->download.store == nullptr)) {
    tarsk_error_docref0(nullptr, E_WARNING,
                        us->easy == nullptr || us->multi == nullptr
                            ? "Could not initialize a new cURL handle"
                            : "Could not create the download store");
    _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
    return nullptr;
  }
  us->url = _estrdup(url);
  set_transfer_options(us, stream);

  if (context != nullptr && !apply_context_options(us, context)) {
    _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
    return nullptr;
  }
  attach_wrapper_data(stream, us);

  bool opened;
  if (synchronous) {
    opened = run_whole_transfer(us);
  } else {
    curl_multi_add_handle(us->multi, us->easy);
    opened = take_first_step(us);
  }
  publish_response_header(us);
  if (!opened) {
    _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
    return nullptr;
  }
  return stream;
}

size_t url_stream_write(tarsk_stream * /*stream*/, const char * /*buffer*/, size_t /*count*/) {
  return 0;
}

size_t url_stream_read(tarsk_stream *stream, char *buffer, size_t count) {
  url_stream *us = stream_record(stream);
  stream_buffer &download = us->download;
  // A read from a notification runs inside libcurl: it hands out stored
  // bytes only, and none while an outer read takes bytes straight from
  // libcurl (they come before the stored ones).
  if (us->notifying) return us->target != nullptr ? 0 : take_stored(download, buffer, count);

  size_t result = 0;
  if (unread_bytes(download) == 0 && us->running != 0) {
    result = receive_into(us, buffer, count);
  }
  if (result < count) result += take_stored(download, buffer + result, count - result);
  if (unread_bytes(download) == 0 && us->running == 0) stream->eof = 1;
  return result;
}

int url_stream_close(tarsk_stream *stream, int /*close_handle*/) {
  url_stream *us = stream_record(stream);
  if (us == nullptr) return 0;
  if (us->multi != nullptr && us->easy != nullptr) curl_multi_remove_handle(us->multi, us->easy);
  if (us->easy != nullptr) curl_easy_cleanup(us->easy);
  if (us->multi != nullptr) curl_multi_cleanup(us->multi);
  // Both outlive the easy handle that used them.
  curl_slist_free_all(us->header_list);
  release_store(us);
  if (us->url != nullptr) _efree(us->url);
  _efree(us);
  stream->abstract = nullptr;
  return 0;
}

int url_stream_flush(tarsk_stream * /*stream*/) { return 0; }

int url_stream_stat(tarsk_stream * /*stream*/, tarsk_stream_statbuf * /*ssb*/) { return -1; }

// Only a file can be handed out: a body kept in memory moves to one first.
int url_stream_cast(tarsk_stream *stream, int castas, void **ret) {
  if (castas != TARSK_STREAM_AS_STDIO && castas != TARSK_STREAM_AS_FD) return FAILURE;
  url_stream *us = stream_record(stream);
  if (!move_to_file(stream, us)) return FAILURE;
  tarsk_stream *store = us->download.store;
  if (store->ops->flush != nullptr) store->ops->flush(store);
  return _tarsk_stream_cast(store, castas, ret, 0);
}

// ---- libcurl callbacks ----------------------------------------------------

namespace {

bool has_prefix(const char *data, size_t n, const char *prefix, size_t length) {
  return n >= length && strncasecmp(data, prefix, length) == 0;
}

// Sends the notifications a header line calls for.
void notify_header(tarsk_stream *stream, tarsk_stream_notifier *notifier, const char *data,
                   size_t n) {
  static constexpr char location[] = "Location: ";
  static constexpr char content_type[] = "Content-Type: ";
  static constexpr char content_length[] = "Content-Length: ";
  if (has_prefix(data, n, location, sizeof(location) - 1)) {
    char *rest = _estrndup(data + sizeof(location) - 1, n - (sizeof(location) - 1));
    notify(stream, TARSK_STREAM_NOTIFY_REDIRECTED, rest, 0, 0);
    _efree(rest);
  } else if (has_prefix(data, n, content_type, sizeof(content_type) - 1)) {
    char *rest = _estrndup(data + sizeof(content_type) - 1, n - (sizeof(content_type) - 1));
    notify(stream, TARSK_STREAM_NOTIFY_MIME_TYPE_IS, rest, 0, 0);
    _efree(rest);
  } else if (has_prefix(data, n, content_length, sizeof(content_length) - 1)) {
    char *line = _estrndup(data, n);
    const int32_t size = leading_int(line + sizeof(content_length) - 1);
    notify(stream, TARSK_STREAM_NOTIFY_FILE_SIZE_IS, line, 0, static_cast<uint32_t>(size));
    _efree(line);
    notifier->progress = 0;
    notifier->progress_max = 0;
    notifier->mask |= TARSK_STREAM_NOTIFIER_PROGRESS;
    notify(stream, TARSK_STREAM_NOTIFY_PROGRESS, nullptr, 0, 0);
  }
}

// The blank line after a header block. The block is the final one unless
// its status is interim (1xx, or none yet, as after a proxy's CONNECT) or
// a redirect that libcurl follows.
void end_header_block(url_stream *us) {
  long code = 0;
  curl_easy_getinfo(us->easy, CURLINFO_RESPONSE_CODE, &code);
  const bool redirect = us->following && us->location_seen && code >= 300 && code < 400;
  if (code >= 200 && !redirect) us->headers_done = true;
  us->location_seen = false;
}

}  // namespace

size_t deliver_body(char *data, size_t size, size_t count, void *stream) noexcept {
  url_stream *us = stream_record(stream);
  stream_buffer &download = us->download;
  const size_t n = size * count;
  // A full store holds the transfer until the reader has drained it.
  if (us->target_room == 0 && download.store == nullptr &&
      unread_bytes(download) >= store_pause_limit) {
    us->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const size_t direct = std::min(n, us->target_room);
  if (direct != 0) {
    std::memcpy(us->target + us->target_filled, data, direct);
    us->target_filled += direct;
    us->target_room -= direct;
    download.read_pos += static_cast<int64_t>(direct);
    download.write_pos += static_cast<int64_t>(direct);
  }
  if (direct == n) return n;
  if (download.store == nullptr) {
    keep_in_memory(download, data + direct, n - direct);
  } else if (!keep_in_file(download, data + direct, n - direct)) {
    return 0;
  }
  return n;
}

size_t deliver_header(char *data, size_t size, size_t count, void *stream) noexcept {
  const auto n = static_cast<uint32_t>(size * count);
  url_stream *us = stream_record(stream);
  if ((n == 1 && data[0] == '\n') || (n == 2 && data[0] == '\r' && data[1] == '\n')) {
    end_header_block(us);
    return n;
  }
  if (n < 2) return n;
  if (has_prefix(data, n, "Location:", sizeof("Location:") - 1)) us->location_seen = true;

  char *line = _estrndup(data, n);
  uint32_t length = n;
  if (line[length - 1] == '\n') {
    line[--length] = '\0';
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
  }
  add_next_index_stringl(us->headers, line, length, 0);

  auto *host_stream = static_cast<tarsk_stream *>(stream);
  if (tarsk_stream_notifier *notifier = stream_notifier(host_stream)) {
    notify_header(host_stream, notifier, data, n);
  }
  return n;
}

int deliver_progress(void *stream, double download_total, double downloaded,
                     double /*upload_total*/, double /*uploaded*/) noexcept {
  auto *host_stream = static_cast<tarsk_stream *>(stream);
  if (tarsk_request_ending()) return 1;  // a signal: the transfer stops here
  if (stream_notifier(host_stream) != nullptr) {
    notify(host_stream, TARSK_STREAM_NOTIFY_PROGRESS, nullptr,
           static_cast<uint32_t>(tarsk_double_to_long(downloaded)),
           static_cast<uint32_t>(tarsk_double_to_long(download_total)));
  }
  return 0;
}

int classify_numeric_string(const char *text, int length, int32_t *result) {
  if (length == 0) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
    ++p;
    --length;
  }
  const char *first = p;
  if (*p == '+' || *p == '-') ++p;

  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (is_digit(*p)) {
    int base = 10;
    if (length > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
      base = 16;
      p += 2;
    }
    while (*p == '0') ++p;
    const char *significant = p;
    const auto is_hex = [&](char c) {
      return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    int digits = 0;
    for (; digits < 11; ++p) {
      const char c = *p;
      if (base == 16 ? is_hex(c) : is_digit(c)) {
        ++digits;
        continue;
      }
      if (base == 10) {
        if (c == '.') return 2;
        if (c == 'e' || c == 'E') {
          const char *exponent = p + 1;
          if (*exponent == '+' || *exponent == '-') ++exponent;
          if (is_digit(*exponent)) return 2;
        }
      }
      break;
    }
    if (base == 10 && digits == 11) return 2;
    if (base == 16 && (digits > 8 || (digits == 8 && significant[0] > '7'))) return 2;
    if (base == 10 && digits == 10) {
      const int order = std::strcmp(significant, "2147483648");
      if (order > 0 || (order == 0 && first[0] != '-')) return 2;
    }
    *result = static_cast<int32_t>(std::strtol(first, nullptr, base));
    return 1;
  }
  if (*p == '.' && is_digit(p[1])) return 2;
  return 0;
}

}  // namespace kcurl
