// Running a transfer (curl_exec) and the routes libcurl calls during one: body,
// response header, upload and its rewind, progress, the connection check and
// libcurl's debug reports (sent-header capture, the script's debug function),
// with the one trampoline through which every route calls a script function.
#include "transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "access.h"
#include "curl_module.h"
#include "retry.h"
#include "trace.h"

namespace kcurl {

namespace {

// The count a route returns to make libcurl end the transfer with an error.
constexpr size_t route_failure = static_cast<size_t>(-1);

// ---- Script-call trampoline -------------------------------------------------
// Arguments are fresh cells (one count each) that the call releases; a handle
// or file argument holds one resource count of its own for the call.

kval *resource_arg(int32_t id) {
  _kovo_list_addref(id);
  kval *arg = kovo_new_kval();
  KVAL_RESOURCE(arg, id);
  return arg;
}

kval *string_arg(const char *data, size_t n) {
  kval *arg = kovo_new_kval();
  KVAL_STRINGL(arg, data, n);
  return arg;
}

kval *long_arg(kovo_long value) {
  kval *arg = kovo_new_kval();
  KVAL_LONG(arg, value);
  return arg;
}

kval *total_arg(curl_off_t value) {
  kval *arg = kovo_new_kval();
  tarsk_set_int64(arg, value);
  return arg;
}

// How a script call went. The host fills the call cache once it has found the
// function, so a failure with a filled cache means the call itself ended the
// request (exit or a fatal error): the transfer then stops without a warning,
// since nothing of the script runs any more. From then on every call fails
// (in a group, the other members' routes go on being called).
enum class call_outcome { done, not_callable, request_ended };

int perform_depth = 0;
// Also stops a transfer whose routes call no script (a body collected, a
// file uploaded), once a script call that cannot abort it (the debug
// function's) has ended the request.
bool request_ended = false;

// Calls `function` with the `argc` cells of `args` and releases them. After
// `done`, *result holds the script's result, or null when it returned none.
// The record's in_callback flag is set for the duration of the call.
template <uint32_t argc>
[[nodiscard]] call_outcome call_script(transfer_handle *ch, kval *function,
                                       kovo_fcall_info_cache *cache, kval *(&args)[argc],
                                       kval **result) noexcept {
  // The script may drop the handle's last count; the record outlives the call.
  const record_hold hold(ch);
  kval **params[argc];
  for (uint32_t i = 0; i < argc; ++i) params[i] = &args[i];
  kovo_fcall_info call{
      sizeof call, EG(function_table), function, nullptr, result, argc, params, nullptr, 0};
  // The script may replace the route's function while it runs; keep this one.
  kval *held = function;
  kval_add_ref(&held);
  int status;
  {
    const flag_scope in_callback(ch->in_callback);
    status = kovo_call_function(&call, cache);
  }
  for (kval *&arg : args) _kval_ptr_dtor(&arg);
  _kval_ptr_dtor(&held);
  if (status == SUCCESS) return call_outcome::done;
  if (*result != nullptr) {
    _kval_ptr_dtor(result);
    *result = nullptr;
  }
  if (cache->initialized) request_ended = true;
  return request_ended ? call_outcome::request_ended : call_outcome::not_callable;
}

// The script's result as the host's integer, converted in place.
kovo_long result_to_long(kval **result) {
  if (K_TYPE_P(*result) != IS_LONG) {
    SEPARATE_KVAL(result);
    convert_to_long(*result);
  }
  return K_LVAL_P(*result);
}

// A script function can resume a paused transfer with curl_pause: between
// curl_multi_exec calls or from any callback in a group; under curl_exec
// only from the handle's own progress or transfer-info function.
bool pause_can_resume(const transfer_handle *ch) {
  return ch->attached != nullptr || ch->routes->progress->mode == ROUTE_USER ||
         ch->routes->xferinfo->mode == ROUTE_USER;
}

// The byte count a write or header function reported. CURL_WRITEFUNC_PAUSE
// pauses the transfer where something can resume it, and is an error where
// nothing could.
size_t reported_count(const transfer_handle *ch, kval **result) {
  const kovo_long count = result_to_long(result);
  _kval_ptr_dtor(result);
  if (count == CURL_WRITEFUNC_PAUSE)
    return pause_can_resume(ch) ? CURL_WRITEFUNC_PAUSE : route_failure;
  return static_cast<size_t>(static_cast<long>(count));
}

// Write and header routes in ROUTE_USER: (handle, data) → byte count.
size_t call_output_function(transfer_handle *ch, output_route *route, const char *data, size_t n,
                            const char *failure_text) {
  kval *args[] = {resource_arg(ch->resource_id), string_arg(data, n)};
  kval *result = nullptr;
  switch (call_script(ch, route->function, &route->call_cache, args, &result)) {
    case call_outcome::done:
      return result == nullptr ? n : reported_count(ch, &result);
    case call_outcome::not_callable:
      tarsk_error_docref0(nullptr, E_WARNING, "%s", failure_text);
      return route_failure;
    case call_outcome::request_ended:
      break;
  }
  return route_failure;
}

}  // namespace

// ---- Return buffer ------------------------------------------------------------

namespace {

// The growth rule's sizes (transfer.h).
constexpr uint32_t first_capacity = 78;
constexpr uint32_t headroom = 4096;

// Room for a body whose length the server announced, taken before the bytes
// arrive. It is address space only: the allocator gives pages this size
// untouched, and they become resident as the body is written.
constexpr size_t announced_room = size_t{1} << 20;

// Makes room for at least `needed` bytes, by the rule's allocation: up to
// an announced length (its last capacity, and the NUL) as announced; past
// it (a compressed body outgrows it) as for no announcement.
void reserve_return_buffer(return_buffer *buffer, size_t needed) {
  if (needed <= buffer->reserved) return;
  size_t reserved = needed + needed / 32;
  const uint64_t whole = buffer->announced + headroom + 1;
  if (buffer->announced != 0 && needed <= whole) {
    const uint64_t step = std::max<uint64_t>(uint64_t{2} * needed, announced_room);
    reserved = static_cast<size_t>(std::min(step, whole));
  }
  reserved = std::min<size_t>(reserved, UINT32_MAX);
  buffer->data = static_cast<char *>(_erealloc(buffer->data, reserved));
  buffer->reserved = static_cast<uint32_t>(reserved);
}

// Before the first chunk: the length the server announced, if any.
void note_announced_length(transfer_handle *ch, return_buffer *buffer) {
  curl_off_t length = -1;
  const bool known =
      curl_easy_getinfo(ch->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length > 0;
  buffer->announced = known ? static_cast<uint64_t>(length) : 0;
}

}  // namespace

bool append_return_buffer(return_buffer *buffer, const char *data, size_t n) {
  // A script string's length is a signed 32-bit number.
  constexpr size_t limit = INT32_MAX - headroom;
  if (n > limit || (buffer->data != nullptr && buffer->length + n > limit)) return false;
  if (buffer->shared != nullptr) {
    // The script holds the bytes collected so far: go on in a private copy.
    char *own = static_cast<char *>(_emalloc(buffer->reserved));
    std::memcpy(own, buffer->data, buffer->length);
    _kval_ptr_dtor(&buffer->shared);
    buffer->shared = nullptr;
    buffer->data = own;
  }
  if (buffer->capacity == 0) {  // the first chunk (data may be reserved already)
    buffer->length = 0;
    buffer->capacity = n < first_capacity ? first_capacity : static_cast<uint32_t>(n + headroom);
  } else if (buffer->length + n >= buffer->capacity) {
    buffer->capacity = static_cast<uint32_t>(buffer->length + n + headroom);
  }
  reserve_return_buffer(buffer, buffer->capacity + size_t{1});
  std::memcpy(buffer->data + buffer->length, data, n);
  buffer->length += static_cast<uint32_t>(n);
  return true;
}

void choose_receive_buffer(transfer_handle *ch) {
  if (ch->own_buffer_size) return;
  const long size = ch->routes->write->mode == ROUTE_RETURN ? 512L * 1024 : 100L * 1024;
  curl_easy_setopt(ch->easy, CURLOPT_BUFFERSIZE, size);
}

void choose_member_buffer(transfer_handle *ch, size_t members) {
  if (ch->own_buffer_size) return;
  // Every running member holds its buffer, in fresh pages when thousands
  // start at once: past the first few dozen, libcurl's own 16 KiB.
  constexpr size_t large_group = 64;
  if (members > large_group) {
    curl_easy_setopt(ch->easy, CURLOPT_BUFFERSIZE, 16L * 1024);
  } else {
    choose_receive_buffer(ch);
  }
}

void return_collected_body(return_buffer *buffer, kval *return_value, kval **return_value_ptr) {
  buffer->data[buffer->length] = '\0';
  if (return_value_ptr == nullptr) {
    RETURN_STRINGL(buffer->data, buffer->length);
  }
  if (buffer->shared == nullptr) {
    kval *cell = kovo_new_kval();
    KVAL_STRINGL_OWNED(cell, buffer->data, buffer->length);
    buffer->shared = cell;
  }
  // The result slot takes the shared cell in place of the empty one it held.
  _kval_ptr_dtor(return_value_ptr);
  *return_value_ptr = buffer->shared;
  kval_add_ref(return_value_ptr);
}

// ---- Routes -------------------------------------------------------------------

namespace {

// Whether the bytes the body route took, these included, are past the
// script's CURLOPT_MAXFILESIZE_LARGE. They are counted decoded, as they
// arrive: a compressed body is announced, and sent, far smaller.
bool past_size_cap(transfer_handle *ch) {
  if (ch->max_file_size == 0 || ch->attempt.delivered <= ch->max_file_size) return false;
  ch->file_size_exceeded = true;
  return true;
}

}  // namespace

namespace {

// A route's file may be a pipe: a write into one nobody reads ends the
// command as the host's own writes do.
size_t write_route_file(const output_route *route, const char *data, size_t size, size_t nmemb) {
  const size_t n = std::fwrite(data, size, nmemb, route->file);
  if (n < nmemb) tarsk_end_on_broken_pipe();
  return n;
}

}  // namespace

size_t route_body(char *data, size_t size, size_t nmemb, void *record) noexcept {
  auto *ch = static_cast<transfer_handle *>(record);
  output_route *route = ch->routes->write;
  const size_t n = size * nmemb;
  if (request_ended) return route_failure;
  note_arrival(ch);
  const bool keep = keep_body_bytes(ch, n);
  if (keep && past_size_cap(ch)) return route_failure;
  if (ch->trace != nullptr) trace_body(ch, data, n);
  if (!keep) return n;  // the error page of a response that will be retried
  switch (route->mode) {
    case ROUTE_STDOUT:
      tarsk_body_write(data, static_cast<kovo_uint>(n));
      return n;
    case ROUTE_FILE:
      return write_route_file(route, data, size, nmemb);
    case ROUTE_USER:
      return call_output_function(ch, route, data, n, "Could not call the CURLOPT_WRITEFUNCTION");
    case ROUTE_RETURN:
      if (n > 0 && route->buffer.data == nullptr) note_announced_length(ch, &route->buffer);
      if (n > 0 && !append_return_buffer(&route->buffer, data, n)) return route_failure;
      return n;
    case ROUTE_DIRECT:
    case ROUTE_IGNORE:  // not modes of this route
      return n;
  }
  return n;
}

size_t route_header(char *data, size_t size, size_t nmemb, void *record) noexcept {
  auto *ch = static_cast<transfer_handle *>(record);
  output_route *route = ch->routes->write_header;
  const size_t n = size * nmemb;
  if (request_ended) return route_failure;
  note_arrival(ch);
  note_header_line(ch, data, n);
  switch (route->mode) {
    case ROUTE_IGNORE:
      return n;
    case ROUTE_FILE:
      return write_route_file(route, data, size, nmemb);
    case ROUTE_USER:
      return call_output_function(ch, route, data, n, "Could not call the CURLOPT_HEADERFUNCTION");
    case ROUTE_STDOUT:
    case ROUTE_DIRECT:
    case ROUTE_RETURN:  // not modes of this route
      return route_failure;
  }
  return route_failure;
}

size_t route_upload(char *buffer, size_t size, size_t nmemb, void *record) noexcept {
  auto *ch = static_cast<transfer_handle *>(record);
  input_route *route = ch->routes->read;
  const size_t n = size * nmemb;
  if (request_ended) return route_failure;
  ch->attempt.read_started = true;
  if (route->mode == ROUTE_DIRECT) {
    if (route->file == nullptr) return route_failure;
    if (route->start < 0) route->start = ftello(route->file);
    return std::fread(buffer, size, nmemb, route->file);
  }
  if (route->mode != ROUTE_USER) return route_failure;

  kval *args[] = {resource_arg(ch->resource_id), resource_arg(route->file_resource),
                  long_arg(static_cast<kovo_long>(n))};
  kval *result = nullptr;
  const call_outcome outcome = call_script(ch, route->function, &route->call_cache, args, &result);
  if (outcome == call_outcome::not_callable) {
    tarsk_error_docref0(nullptr, E_WARNING, "Cannot call the CURLOPT_READFUNCTION");
  }
  if (result == nullptr) return route_failure;
  size_t supplied = route_failure;
  if (K_TYPE_P(result) == IS_LONG && K_LVAL_P(result) == CURL_READFUNC_PAUSE) {
    if (pause_can_resume(ch)) supplied = CURL_READFUNC_PAUSE;
  } else if (K_TYPE_P(result) == IS_STRING) {
    // A longer string is cut to the room libcurl offered.
    supplied = std::min(n, static_cast<size_t>(K_STRLEN_P(result)));
    std::memcpy(buffer, K_STRVAL_P(result), supplied);
  }
  _kval_ptr_dtor(&result);
  return supplied;
}

namespace {

// What a route answers for a call that gave no integer.
struct route_fallbacks {
  kovo_long returned_none;
  kovo_long not_callable;  // after the warning "Cannot call the <option>"
  kovo_long request_ended;
};

// Calls the route's function for an integer answer: its result converted,
// or the fallback for a call that gave none.
template <uint32_t argc>
kovo_long call_for_answer(transfer_handle *ch, progress_route *route, kval *(&args)[argc],
                          const char *option, route_fallbacks fallback) {
  kval *result = nullptr;
  switch (call_script(ch, route->function, &route->call_cache, args, &result)) {
    case call_outcome::done:
      break;
    case call_outcome::not_callable:
      tarsk_error_docref0(nullptr, E_WARNING, "Cannot call the %s", option);
      return fallback.not_callable;
    case call_outcome::request_ended:
      return fallback.request_ended;
  }
  if (result == nullptr) return fallback.returned_none;
  const kovo_long answer = result_to_long(&result);
  _kval_ptr_dtor(&result);
  return answer;
}

// Progress and transfer-info routes: 1 (abort) when the script's function
// returns non-zero; a function that cannot be called lets the transfer go on.
template <uint32_t argc>
int call_progress_function(transfer_handle *ch, progress_route *route, kval *(&args)[argc],
                           const char *option) {
  return call_for_answer(ch, route, args, option, {0, 0, 1}) != 0 ? 1 : 0;
}

// CURLOPT_PROGRESSFUNCTION: the four totals as the host's integers.
int call_old_progress(transfer_handle *ch, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                      curl_off_t ulnow) {
  auto figure = [](curl_off_t v) { return long_arg(tarsk_double_to_long(static_cast<double>(v))); };
  kval *args[] = {figure(dltotal), figure(dlnow), figure(ultotal), figure(ulnow)};
  return call_progress_function(ch, ch->routes->progress, args, "CURLOPT_PROGRESSFUNCTION");
}

}  // namespace

// libcurl reports progress here on every handle, even while a transfer only
// waits, so a request that is ending (a signal) stops its transfer within a
// second. The script's functions are called once its CURLOPT_NOPROGRESS is
// 0: the transfer-info function when it has one, else the progress function,
// else libcurl draws its own meter.
int route_xferinfo(void *record, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                   curl_off_t ulnow) noexcept {
  auto *ch = static_cast<transfer_handle *>(record);
  if (tarsk_request_ending()) return 1;
  if (check_time_limits(ch, ulnow) != 0) return 1;
  if (!ch->progress_reports) return 0;
  progress_route *route = ch->routes->xferinfo;
  if (route->mode != ROUTE_USER) {
    if (ch->routes->progress->mode != ROUTE_USER) return CURL_PROGRESSFUNC_CONTINUE;
    return call_old_progress(ch, dltotal, dlnow, ultotal, ulnow);
  }
  kval *args[] = {resource_arg(ch->resource_id), total_arg(dltotal), total_arg(dlnow),
                  total_arg(ultotal), total_arg(ulnow)};
  return call_progress_function(ch, route, args, "CURLOPT_XFERINFOFUNCTION");
}

namespace {

// Rewinds a CURLOPT_INFILE upload: offsets count from where this transfer's
// upload began in the file. A stream that cannot seek (a pipe) lets libcurl
// read forward instead, or fail a rewind with CURLE_SEND_FAIL_REWIND.
int seek_upload_file(input_route *route, curl_off_t offset, int origin) {
  if (route->start < 0) route->start = ftello(route->file);
  if (route->start < 0) return CURL_SEEKFUNC_CANTSEEK;
  if (origin == SEEK_SET && (offset < 0 || offset > INT64_MAX - route->start))
    return CURL_SEEKFUNC_FAIL;
  const curl_off_t target = origin == SEEK_SET ? route->start + offset : offset;
  return fseeko(route->file, target, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// (handle, offset, origin) → CURL_SEEKFUNC_OK, _FAIL or _CANTSEEK; a
// function that gives no result cannot seek, any other number fails.
int call_seek_function(transfer_handle *ch, progress_route *route, curl_off_t offset, int origin) {
  kval *args[] = {resource_arg(ch->resource_id), total_arg(offset), long_arg(origin)};
  const kovo_long answer =
      call_for_answer(ch, route, args, "CURLOPT_SEEKFUNCTION",
                      {CURL_SEEKFUNC_CANTSEEK, CURL_SEEKFUNC_FAIL, CURL_SEEKFUNC_FAIL});
  return answer == CURL_SEEKFUNC_OK || answer == CURL_SEEKFUNC_CANTSEEK ? answer
                                                                        : CURL_SEEKFUNC_FAIL;
}

}  // namespace

int route_seek(void *record, curl_off_t offset, int origin) noexcept {
  auto *ch = static_cast<transfer_handle *>(record);
  progress_route *seek = ch->routes->seek;
  if (seek->mode == ROUTE_USER) return call_seek_function(ch, seek, offset, origin);
  input_route *read = ch->routes->read;
  // A read function's source is the script's to rewind, with a seek function.
  if (read->mode != ROUTE_DIRECT || read->file == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  return seek_upload_file(read, offset, origin);
}

int route_prereq(void *record, char *primary_ip, char *local_ip, int primary_port,
                 int local_port) noexcept {
  auto *ch = static_cast<transfer_handle *>(record);
  progress_route *route = ch->routes->prereq;
  if (route->mode != ROUTE_USER) return CURL_PREREQFUNC_OK;
  kval *args[] = {resource_arg(ch->resource_id), string_arg(primary_ip, std::strlen(primary_ip)),
                  string_arg(local_ip, std::strlen(local_ip)), long_arg(primary_port),
                  long_arg(local_port)};
  // A function that cannot be called lets no connection go on unchecked.
  const kovo_long answer =
      call_for_answer(ch, route, args, "CURLOPT_PREREQFUNCTION",
                      {CURL_PREREQFUNC_OK, CURL_PREREQFUNC_ABORT, CURL_PREREQFUNC_ABORT});
  return answer == CURL_PREREQFUNC_OK ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

namespace {

// (handle, type, data); libcurl ignores what a debug callback returns, and
// so does the route.
void call_debug_function(transfer_handle *ch, progress_route *route, curl_infotype type,
                         const char *data, size_t size) {
  kval *args[] = {resource_arg(ch->resource_id), long_arg(type), string_arg(data, size)};
  kval *result = nullptr;
  switch (call_script(ch, route->function, &route->call_cache, args, &result)) {
    case call_outcome::done:
      if (result != nullptr) _kval_ptr_dtor(&result);
      break;
    case call_outcome::not_callable:
      tarsk_error_docref0(nullptr, E_WARNING, "Cannot call the CURLOPT_DEBUGFUNCTION");
      break;
    case call_outcome::request_ended:
      break;
  }
}

}  // namespace

namespace {

// libcurl's own report, as it prints it when no debug function listens.
void print_report(transfer_handle *ch, curl_infotype type, const char *data, size_t size) {
  static constexpr const char *marks[] = {"* ", "< ", "> "};
  if (type > CURLINFO_HEADER_OUT) return;
  FILE *to = ch->stderr_pass != nullptr ? ch->stderr_pass : stderr;
  std::fputs(marks[type], to);
  std::fwrite(data, 1, size, to);
}

}  // namespace

int route_debug(CURL *easy, curl_infotype type, char *data, size_t size, void *record) noexcept {
  auto *ch = static_cast<transfer_handle *>(record);
  if (ch->capture_header_out) capture_sent_header(easy, type, data, size, record);
  if (ch->trace != nullptr) trace_debug(ch, type, data, size);
  // The script hears what libcurl would tell it without the trace: only
  // while CURLOPT_VERBOSE is on as the script (or the header capture) set it.
  progress_route *debug = ch->routes->debug;
  if (debug->mode != ROUTE_USER) {
    // libcurl prints nothing itself while a debug callback listens.
    if (ch->verbose) print_report(ch, type, data, size);
  } else if (ch->performing && (ch->verbose || ch->capture_header_out)) {
    // Reports from a cleanup or a group's removal of the handle are not the
    // transfer's, and the record may be on its way out then.
    call_debug_function(ch, debug, type, data, size);
  }
  return 0;
}

void sync_debug_callback(transfer_handle *ch) {
  const bool wanted =
      ch->capture_header_out || ch->routes->debug->mode == ROUTE_USER || ch->trace != nullptr;
  curl_easy_setopt(ch->easy, CURLOPT_DEBUGFUNCTION,
                   wanted ? route_debug : static_cast<curl_debug_callback>(nullptr));
  // libcurl reports only while verbose.
  const bool reports = ch->verbose || ch->capture_header_out || ch->trace != nullptr;
  curl_easy_setopt(ch->easy, CURLOPT_VERBOSE, reports ? 1L : 0L);
}

int capture_sent_header(CURL *, curl_infotype type, char *data, size_t size,
                        void *record) noexcept {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto *ch = static_cast<transfer_handle *>(record);
  if (ch->sent_header_len != 0) {
    _efree(ch->sent_header);
    ch->sent_header = nullptr;
    ch->sent_header_len = 0;
  }
  if (size > 0) {
    ch->sent_header = _estrndup(data, size);
    ch->sent_header_len = static_cast<uint32_t>(size);
  }
  return 0;
}

void flush_route_files(transfer_handle *ch) {
  for (output_route *route : {ch->routes->write, ch->routes->write_header}) {
    if (route->mode == ROUTE_FILE && route->file != nullptr && std::fflush(route->file) != 0)
      tarsk_end_on_broken_pipe();
  }
}

perform_span::perform_span() {
  if (perform_depth++ == 0) request_ended = false;
}

perform_span::~perform_span() { --perform_depth; }

// ---- Per-transfer state -------------------------------------------------------

void clear_return_buffer(transfer_handle *ch) {
  return_buffer &buffer = ch->routes->write->buffer;
  if (buffer.shared != nullptr) {
    _kval_ptr_dtor(&buffer.shared);  // the bytes go with the script's last count
  } else if (buffer.data != nullptr) {
    _efree(buffer.data);
  }
  buffer.shared = nullptr;
  buffer.data = nullptr;
  buffer.length = 0;
  buffer.capacity = 0;
  buffer.reserved = 0;
  buffer.announced = 0;
}

void reset_transfer_state(transfer_handle *ch) {
  clear_return_buffer(ch);
  if (ch->sent_header_len != 0) {
    _efree(ch->sent_header);
    ch->sent_header = nullptr;
    ch->sent_header_len = 0;
  }
  std::memset(ch->error_text, 0, sizeof ch->error_text);
  ch->error_code = 0;
  ch->file_size_exceeded = false;
  ch->routes->read->start = -1;
  begin_transfer_attempts(ch);
}

int transfer_result(transfer_handle *ch, int code) {
  if (code != CURLE_WRITE_ERROR || !ch->file_size_exceeded) return code;
  std::snprintf(ch->error_text, sizeof ch->error_text, "%s",
                curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
  return CURLE_FILESIZE_EXCEEDED;
}

// ---- curl_exec ----------------------------------------------------------------

namespace {

// curl_easy_perform wakes only about once a second while a transfer waits
// for the server, too seldom for an idle or first-byte limit; with one, the
// attempt runs in a multi handle of its own whose waits end at the limit.
CURLcode perform_with_limits(transfer_handle *ch) {
  CURLM *multi = curl_multi_init();
  if (multi == nullptr || curl_multi_add_handle(multi, ch->easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  int running = 1;
  CURLMcode status = curl_multi_perform(multi, &running);
  while (status == CURLM_OK && running > 0) {
    long wait = 1000;
    if (curl_multi_timeout(multi, &wait) != CURLM_OK || wait < 0 || wait > 1000) wait = 1000;
    const int64_t limit = ms_to_time_limit(ch);
    if (limit >= 0 && limit < wait) wait = static_cast<long>(limit);
    status = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    if (status == CURLM_OK) status = curl_multi_perform(multi, &running);
  }
  CURLcode result = CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  curl_multi_remove_handle(multi, ch->easy);
  curl_multi_cleanup(multi);
  return result;
}

CURLcode perform_attempt(transfer_handle *ch) {
  return ms_to_time_limit(ch) < 0 ? curl_easy_perform(ch->easy) : perform_with_limits(ch);
}

// One attempt of curl_exec's transfer, traced as a request of its own.
void run_attempt(transfer_handle *ch) {
  begin_attempt(ch);
  trace_start(ch, 0);
  trace_running(ch);
  {
    const perform_span span;
    const flag_scope performing(ch->performing);
    ch->error_code = attempt_result(ch, transfer_result(ch, perform_attempt(ch)));
  }
  trace_finish(ch, ch->error_code);
}

// The first attempt and the retries its results allow; the results are the
// last attempt's.
void run_attempts(transfer_handle *ch) {
  for (;;) {
    run_attempt(ch);
    const int64_t wait = next_attempt_wait(ch, ch->error_code);
    if (wait < 0 || !wait_for_attempt(wait) || !prepare_next_attempt(ch)) break;
  }
  end_transfer_attempts(ch);
}

}  // namespace

void script_curl_exec(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *ch = only_handle_argument(ht, return_value);
  if (ch == nullptr) return;
  if (in_transfer(ch)) {
    // From the handle's own callback, or on a group's member: libcurl
    // refuses the perform with this code. Asking it would clear the running
    // transfer's error text, so the module answers, and leaves that
    // transfer everything it has collected.
    ch->error_code = CURLE_FAILED_INIT;
    RETURN_FALSE;
  }
  // What the options name locally, checked again: a link swapped in since.
  if (paths_refused(ch->paths)) RETURN_FALSE;
  // A callback may drop the handle's last count: libcurl's handle and the
  // record stay until curl_easy_perform has returned.
  const record_hold hold(ch);
  reset_transfer_state(ch);
  choose_receive_buffer(ch);
  run_attempts(ch);
  flush_route_files(ch);
  if (ch->error_code != CURLE_OK && ch->error_code != CURLE_PARTIAL_FILE) {
    clear_return_buffer(ch);
    RETURN_FALSE;
  }
  output_route *route = ch->routes->write;
  if (route->mode != ROUTE_RETURN) RETURN_TRUE;
  if (route->buffer.length == 0) {
    KVAL_EMPTY_STRING(return_value);
    return;
  }
  return_collected_body(&route->buffer, return_value, return_value_ptr);
}

}  // namespace kcurl
