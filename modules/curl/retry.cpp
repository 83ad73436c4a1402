// Retries, and the idle and first-byte limits: which results are transient,
// how long to wait, and what must be taken back before another attempt.
#include "retry.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "access.h"
#include "easy.h"
#include "transfer.h"

namespace kcurl {

int64_t backoff_ms(kovo_long delay_ms, int32_t count, double jitter) {
  int64_t wait = std::min<int64_t>(delay_ms, longest_wait_ms);
  for (int32_t i = 0; i < count && wait < longest_wait_ms; ++i) wait *= 2;
  return static_cast<int64_t>(jitter * static_cast<double>(std::min(wait, longest_wait_ms)));
}

int64_t monotonic_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// What the curl tool's --retry counts as transient: a timeout, a failed
// connection or name lookup, a transfer cut short.
constexpr int transient_codes[] = {
    CURLE_OPERATION_TIMEDOUT, CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST,
    CURLE_PARTIAL_FILE,       CURLE_GOT_NOTHING,     CURLE_SEND_ERROR,
    CURLE_RECV_ERROR};
constexpr long transient_statuses[] = {408, 429, 500, 502, 503, 504};
// Methods that may be repeated without changing more than once.
constexpr std::string_view repeatable_methods[] = {"GET",    "HEAD",    "PUT",
                                                   "DELETE", "OPTIONS", "TRACE"};

template <typename T, size_t n>
bool among(const T (&set)[n], T value) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

long response_status(const transfer_handle *ch) {
  long status = 0;
  curl_easy_getinfo(ch->easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool transient_status(const transfer_handle *ch) {
  return among(transient_statuses, response_status(ch));
}

bool transient(const transfer_handle *ch, int code) {
  if (among(transient_codes, code)) return true;
  // The body changed since the cut (If-Range failed): start it again.
  if (code == CURLE_RANGE_ERROR && ch->attempt.resumed) return true;
  // With CURLOPT_FAILONERROR the status comes as libcurl's 22.
  return (code == CURLE_OK || code == CURLE_HTTP_RETURNED_ERROR) && transient_status(ch);
}

bool repeatable_method(const transfer_handle *ch) {
  if (ch->retry.any_method != 0) return true;
  const char *method = nullptr;
  curl_easy_getinfo(ch->easy, CURLINFO_EFFECTIVE_METHOD, &method);
  return method != nullptr && among(repeatable_methods, std::string_view(method));
}

// A body cut short whose response allowed resuming (a full 200, or the 206
// of a resumed attempt: a range the script asked for itself is its own).
bool can_resume(const transfer_handle *ch) {
  const attempt_state &a = ch->attempt;
  if (a.delivered == 0 || !a.accepts_ranges || a.validator[0] == '\0') return false;
  // A failed If-Range: the body changed since the cut, and starts again.
  if (ch->error_code == CURLE_RANGE_ERROR) return false;
  if (ch->routes->write->mode == ROUTE_USER) return false;
  const long status = response_status(ch);
  return status == 200 || (status == 206 && a.resumed);
}

// Whether what the attempt delivered can be taken back: a returned body can
// be dropped and a file route rewound, but bytes gone to the output or to a
// write function cannot; an upload read by a read function is resent only
// through the script's seek function.
bool restartable(const transfer_handle *ch) {
  const attempt_state &a = ch->attempt;
  const output_route *write = ch->routes->write;
  if (a.delivered > 0 && !can_resume(ch)) {
    if (write->mode == ROUTE_USER || write->mode == ROUTE_STDOUT) return false;
    if (write->mode == ROUTE_FILE && a.file_start < 0) return false;
  }
  if (a.read_started && ch->routes->read->mode == ROUTE_USER &&
      ch->routes->seek->mode != ROUTE_USER)
    return false;
  return true;
}

// The doubled wait, with full jitter; a Retry-After of the response instead.
int64_t planned_wait_ms(const transfer_handle *ch) {
  curl_off_t after = 0;
  if (transient_status(ch) &&
      curl_easy_getinfo(ch->easy, CURLINFO_RETRY_AFTER, &after) == CURLE_OK && after > 0)
    return after > INT64_MAX / 1000 ? INT64_MAX : after * 1000;
  return backoff_ms(ch->retry.delay_ms, ch->attempt.count, ch->attempt.jitter);
}

// An even draw in [0, 1] for each attempt's jitter.
double draw_jitter() {
  static std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

void begin_transfer_attempts(transfer_handle *ch) {
  attempt_state &a = ch->attempt;
  end_transfer_attempts(ch);  // a transfer left in a resumed attempt
  a = attempt_state{};
  a.first_start_us = monotonic_us();
  a.file_start = -1;
  const output_route *write = ch->routes->write;
  if (write->mode == ROUTE_FILE && write->file != nullptr) a.file_start = ftello(write->file);
}

void end_transfer_attempts(transfer_handle *ch) {
  attempt_state &a = ch->attempt;
  if (!a.resumed) return;
  a.resumed = false;
  curl_easy_setopt(ch->easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t{0});
  curl_easy_setopt(ch->easy, CURLOPT_HTTPHEADER, ch->http_headers);
}

namespace {

// The script's header list and an If-Range naming the validator, owned by
// the record (libcurl keeps the pointer).
curl_slist *resume_headers(transfer_handle *ch) {
  curl_slist *list = nullptr;
  for (const curl_slist *line = ch->http_headers; line != nullptr; line = line->next)
    list = curl_slist_append(list, line->data);
  std::string condition = std::string("If-Range: ") + ch->attempt.validator;
  curl_slist *with = curl_slist_append(list, condition.c_str());
  if (with == nullptr) {
    curl_slist_free_all(list);
    return nullptr;
  }
  own_header_list(ch, with);
  return with;
}

// The next attempt asks for the bytes after those delivered.
bool resume_body(transfer_handle *ch) {
  curl_slist *headers = resume_headers(ch);
  if (headers == nullptr) return false;
  curl_easy_setopt(ch->easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(ch->easy, CURLOPT_RESUME_FROM_LARGE, ch->attempt.delivered);
  ch->attempt.resumed = true;
  return true;
}

}  // namespace

void begin_attempt(transfer_handle *ch) {
  attempt_state &a = ch->attempt;
  a.sent_us = 0;
  a.last_arrival_us = 0;
  a.discard_body = false;
  a.body_begun = false;
  a.read_started = false;
  a.uploaded = 0;
  a.timed_out = attempt_state::limit::none;
  a.waiting = false;
  a.jitter = draw_jitter();
}

int attempt_result(transfer_handle *ch, int code) {
  const attempt_state &a = ch->attempt;
  if (a.timed_out == attempt_state::limit::none || code != CURLE_ABORTED_BY_CALLBACK) return code;
  if (a.timed_out == attempt_state::limit::idle) {
    std::snprintf(ch->error_text, sizeof ch->error_text,
                  "Idle timeout: no byte arrived for %lld ms",
                  static_cast<long long>(ch->retry.idle_ms));
  } else {
    std::snprintf(ch->error_text, sizeof ch->error_text,
                  "First byte timeout: no response began within %lld ms",
                  static_cast<long long>(ch->retry.first_byte_ms));
  }
  return CURLE_OPERATION_TIMEDOUT;
}

int64_t next_attempt_wait(transfer_handle *ch, int code) {
  const retry_settings &r = ch->retry;
  if (ch->attempt.count >= r.retries || !transient(ch, code)) return -1;
  if (!repeatable_method(ch) || !restartable(ch)) return -1;
  int64_t wait = planned_wait_ms(ch);
  if (r.max_time_ms == 0) return std::min(wait, longest_wait_ms);
  const int64_t elapsed_ms = (monotonic_us() - ch->attempt.first_start_us) / 1000;
  if (wait > r.max_time_ms - elapsed_ms) return -1;
  return wait;
}

bool prepare_next_attempt(transfer_handle *ch) {
  // An attempt is a transfer: what the options name locally is checked
  // again, since a link may have been swapped in during the last one.
  if (paths_refused(ch->paths)) return false;
  attempt_state &a = ch->attempt;
  output_route *write = ch->routes->write;
  if (a.read_started && route_seek(ch, 0, SEEK_SET) != CURL_SEEKFUNC_OK) return false;
  if (can_resume(ch) && resume_body(ch)) {
    std::memset(ch->error_text, 0, sizeof ch->error_text);
    ch->error_code = 0;
    ++a.count;
    return true;
  }
  end_transfer_attempts(ch);
  if (write->mode == ROUTE_FILE && a.delivered > 0) {
    // Back to where the transfer started, and the partial bytes cut off.
    if (std::fflush(write->file) != 0 || fseeko(write->file, a.file_start, SEEK_SET) != 0 ||
        ftruncate(fileno(write->file), a.file_start) != 0)
      return false;
  }
  // Failing, the handle keeps the last attempt's results; now they go.
  if (write->mode == ROUTE_RETURN) clear_return_buffer(ch);
  a.delivered = 0;
  ch->file_size_exceeded = false;
  std::memset(ch->error_text, 0, sizeof ch->error_text);
  ch->error_code = 0;
  ++a.count;
  return true;
}

bool wait_for_attempt(int64_t ms) {
  const int64_t end = monotonic_us() + ms * 1000;
  for (int64_t now = monotonic_us(); now < end; now = monotonic_us()) {
    if (tarsk_request_ending()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(end - now, 50000)));
  }
  return !tarsk_request_ending();
}

void note_arrival(transfer_handle *ch) { ch->attempt.last_arrival_us = monotonic_us(); }

namespace {

// The value of header `name` (with its colon) in a header line, trimmed;
// empty when the line is another header.
std::string_view header_value(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0)
    return {};
  line.remove_prefix(name.size());
  const size_t first = line.find_first_not_of(" \t");
  const size_t last = line.find_last_not_of(" \t\r\n");
  return first == std::string_view::npos ? std::string_view{}
                                         : line.substr(first, last - first + 1);
}

void keep_validator(attempt_state &a, std::string_view value, bool etag) {
  if (value.empty() || value.size() >= sizeof a.validator) return;
  if (!etag && a.validator_is_etag) return;     // a strong ETag is the better If-Range
  if (etag && value.starts_with("W/")) return;  // a weak one cannot name a range
  std::memcpy(a.validator, value.data(), value.size());
  a.validator[value.size()] = '\0';
  a.validator_is_etag = etag;
}

}  // namespace

void note_header_line(transfer_handle *ch, const char *data, size_t n) {
  attempt_state &a = ch->attempt;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {  // a new response: a redirect's, an interim one
    a.accepts_ranges = false;
    a.validator_is_etag = false;
    a.validator[0] = '\0';
    return;
  }
  if (header_value(line, "accept-ranges:") == "bytes") a.accepts_ranges = true;
  keep_validator(a, header_value(line, "etag:"), true);
  keep_validator(a, header_value(line, "last-modified:"), false);
}

bool keep_body_bytes(transfer_handle *ch, size_t n) {
  attempt_state &a = ch->attempt;
  if (!a.body_begun) {
    a.body_begun = true;
    // The error page of a response that will be retried reaches no route.
    a.discard_body =
        ch->retry.retries > 0 && transient_status(ch) && next_attempt_wait(ch, CURLE_OK) >= 0;
  }
  if (a.discard_body) return false;
  a.delivered += static_cast<curl_off_t>(n);
  return true;
}

int64_t ms_to_time_limit(const transfer_handle *ch) {
  // How often to look while the request is not known to be out yet.
  constexpr int64_t sending_check_ms = 50;
  const retry_settings &r = ch->retry;
  if (r.idle_ms == 0 && r.first_byte_ms == 0) return -1;
  const attempt_state &a = ch->attempt;
  if (a.sent_us == 0) return sending_check_ms;
  int64_t deadline = INT64_MAX;
  if (r.first_byte_ms > 0 && a.last_arrival_us == 0)
    deadline = a.sent_us + int64_t{r.first_byte_ms} * 1000;
  if (r.idle_ms > 0)
    deadline =
        std::min(deadline, std::max(a.sent_us, a.last_arrival_us) + int64_t{r.idle_ms} * 1000);
  if (deadline == INT64_MAX) return -1;
  // One more millisecond: the check fires once the limit is past.
  return std::max<int64_t>(0, (deadline - monotonic_us()) / 1000 + 1);
}

int check_time_limits(transfer_handle *ch, curl_off_t ulnow) {
  const retry_settings &r = ch->retry;
  if (r.idle_ms == 0 && r.first_byte_ms == 0) return 0;
  attempt_state &a = ch->attempt;
  const int64_t now = monotonic_us();
  if (ulnow != a.uploaded) {
    a.uploaded = ulnow;
    a.sent_us = now;  // the limits count from the request's last byte
    return 0;
  }
  if (a.sent_us == 0) {
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(ch->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer > 0) a.sent_us = now;
    return 0;
  }
  if (r.first_byte_ms > 0 && a.last_arrival_us == 0 &&
      now - a.sent_us > int64_t{r.first_byte_ms} * 1000) {
    a.timed_out = attempt_state::limit::first_byte;
    return 1;
  }
  const int64_t last = std::max(a.sent_us, a.last_arrival_us);
  if (r.idle_ms > 0 && now - last > int64_t{r.idle_ms} * 1000) {
    a.timed_out = attempt_state::limit::idle;
    return 1;
  }
  return 0;
}

}  // namespace kcurl
