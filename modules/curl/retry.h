// Transfers that survive the network: the module's own retry, idle and
// first-byte timeout options, the state of one transfer's attempts, and the
// rules that decide whether and when another attempt starts.
#pragma once

#include <curl/curl.h>
#include <tarsk/tarsk.h>

#include <cstdint>

namespace kcurl {

struct transfer_handle;

// The script's settings, one field per option (options.h rows).
struct retry_settings {
  kovo_long retries;        // CURLOPT_RETRY: attempts after the first
  kovo_long delay_ms;       // CURLOPT_RETRY_DELAY_MS: the first wait, doubled after each
  kovo_long max_time_ms;    // CURLOPT_RETRY_MAX_TIME_MS: no attempt starts later; 0 = none
  kovo_long any_method;     // CURLOPT_RETRY_ANY_METHOD: POST and the like retried too
  kovo_long idle_ms;        // CURLOPT_IDLE_TIMEOUT_MS: 28 once nothing arrived that long
  kovo_long first_byte_ms;  // CURLOPT_FIRST_BYTE_TIMEOUT_MS: 28 once no response began
};

inline constexpr retry_settings default_retry_settings{0, 1000, 0, 0, 0, 0};
// The longest doubled wait, and the longest Retry-After honoured without a
// CURLOPT_RETRY_MAX_TIME_MS.
inline constexpr int64_t longest_wait_ms = 60000;

// The doubled wait before retry `count` + 1 (0 for the first retry), capped
// at longest_wait_ms, of which `jitter` (in [0, 1]) is taken.
int64_t backoff_ms(kovo_long delay_ms, int32_t count, double jitter);

// Microseconds on the monotonic clock.
int64_t monotonic_us();

// One transfer's attempts: what curl_exec and a group need between them.
struct attempt_state {
  int64_t first_start_us;   // the first attempt's start
  int64_t sent_us;          // the request went out (0 until then)
  int64_t last_arrival_us;  // the last byte that arrived (0: none yet)
  int64_t due_us;           // a group member waiting: when its next attempt starts
  int64_t file_start;       // the body file's position when the transfer started; -1
  curl_off_t delivered;     // body bytes the route took in this transfer
  curl_off_t uploaded;      // the upload's progress: the request is still going out
  int32_t count;            // attempts after the first (CURLINFO_RETRY_COUNT)
  double jitter;            // this attempt's draw in [0, 1]
  // Set once the body's first byte shows a status that will be retried: the
  // error page goes nowhere.
  bool discard_body;
  bool body_begun;    // the body route took its first byte of this attempt
  bool read_started;  // the upload route read from its source
  // The limit that ended this attempt (reported as 28).
  enum class limit : uint8_t { none, idle, first_byte } timed_out;
  bool waiting;  // a group member between attempts, not in libcurl's group
  // What the last response said about resuming: `Accept-Ranges: bytes`, and
  // the validator an If-Range can name (a strong ETag, else Last-Modified).
  bool accepts_ranges;
  bool validator_is_etag;
  char validator[160];
  // This attempt asks for the rest of the body, from `delivered` on.
  bool resumed;
  // A group member ready to start, held back only for its host's rate,
  // and the start it was given (it keeps it; 0 while it has none).
  bool ready;
  int64_t host_start_us;
};

// Before a transfer's first attempt.
void begin_transfer_attempts(transfer_handle *ch);
// After its last: a resumed attempt's range and If-Range header go.
void end_transfer_attempts(transfer_handle *ch);
// Before each attempt: the per-attempt marks and a fresh jitter draw.
void begin_attempt(transfer_handle *ch);
// libcurl's result of an attempt as the module reports it: 28 with the limit's
// text when the idle or first-byte limit stopped it.
int attempt_result(transfer_handle *ch, int code);
// The wait in milliseconds before the next attempt, or -1 when there is none:
// the result is not transient, the attempts are used up, the method may not
// be repeated, the next start would fall past the max time, or what the
// attempt delivered cannot be taken back.
int64_t next_attempt_wait(transfer_handle *ch, int code);
// Makes the handle ready for the next attempt: asks for the rest of a cut
// body the response allowed to resume, or else drops the partial body (or a
// file route's bytes); rewinds the upload, which may call the script's
// seek function. False, with the last attempt's results kept, when a rewind
// failed.
bool prepare_next_attempt(transfer_handle *ch);
// Sleeps `ms`, waking early when the request is ending: false then.
bool wait_for_attempt(int64_t ms);

// From the routes: a byte of the response arrived, the body route is about
// to take `n` bytes (false: drop them, the response will be retried), the
// upload route read, and libcurl's progress report (1: stop the transfer,
// a limit ran out).
void note_arrival(transfer_handle *ch);
void note_header_line(transfer_handle *ch, const char *data, size_t n);
bool keep_body_bytes(transfer_handle *ch, size_t n);
int check_time_limits(transfer_handle *ch, curl_off_t ulnow);
// Milliseconds until the attempt's idle or first-byte limit runs out (a
// short while, until the request is known to be out), or -1 for none: a
// wait for the transfer's sockets should not sleep past it.
int64_t ms_to_time_limit(const transfer_handle *ch);

}  // namespace kcurl
