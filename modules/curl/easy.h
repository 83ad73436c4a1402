// The record behind a "cURL handle" resource and the operations on it that
// the transfer routes, the option dispatcher, the result queries and the
// multi handles share.
#pragma once

#include <curl/curl.h>
#include <tarsk/tarsk.h>

#include <cstdint>
#include <cstdio>

#include "retry.h"

namespace kcurl {

struct checked_paths;  // access.h

struct share_record;

// Route modes. The write route uses STDOUT, FILE, USER, RETURN; the header
// route IGNORE, FILE, USER; the read route DIRECT, USER; the progress route
// USER, or STDOUT (0, as a fresh route starts) for none.
enum class route_mode : int32_t {
  ROUTE_STDOUT = 0,
  ROUTE_FILE = 1,
  ROUTE_USER = 2,
  ROUTE_DIRECT = 3,
  ROUTE_RETURN = 4,
  ROUTE_IGNORE = 7,
};
using enum route_mode;
// The routes keep their 32-bit fields.
static_assert(sizeof(route_mode) == 4);

// Growable body buffer, grown by append_return_buffer (transfer.h, which
// states the rule): `capacity` is the rule's size, `reserved` that of the
// allocation behind `data`. Invariant while data is not null:
// length < capacity < reserved, so data[length] can be set to 0.
struct return_buffer {
  char *data;
  uint32_t length;
  uint32_t capacity;
  uint32_t reserved;
  // The body length the server announced, noted before the first chunk;
  // 0 when it gave none.
  uint64_t announced;
  // Once curl_exec has handed the body to the script: the string cell that
  // owns `data`, shared copy-on-write with the script (the record holds one
  // count); null while the bytes are the record's alone.
  kval *shared;
};

// Body (write) and response-header routes.
struct output_route {
  kval *function;  // one counted reference, or null
  kovo_fcall_info_cache call_cache;
  FILE *file;
  return_buffer buffer;  // filled on the write route only
  route_mode mode;
  // The script file handle behind `file`, on which the route holds one
  // count so the stream outlives a script fclose; 0 when none.
  int32_t file_resource;
};

// Upload (read) route.
struct input_route {
  kval *function;
  kovo_fcall_info_cache call_cache;
  FILE *file;
  int32_t file_resource;  // counted like output_route::file_resource
  route_mode mode;
  // Where this transfer's upload began in `file`, so that a rewind resends
  // what was sent; -1 until the route first reads or seeks the file.
  int64_t start;
};

// A route that only calls a script function (progress, seek, debug, ...).
struct progress_route {
  kval *function;
  kovo_fcall_info_cache call_cache;
  route_mode mode;
};

struct transfer_routes {
  output_route *write;
  output_route *write_header;
  input_route *read;
  progress_route *progress;
  progress_route *xferinfo;  // CURLOPT_XFERINFOFUNCTION: 64-bit totals and the handle
  progress_route *seek;      // CURLOPT_SEEKFUNCTION: rewinds the upload source
  progress_route *debug;     // CURLOPT_DEBUGFUNCTION: libcurl's verbose reports
  progress_route *prereq;    // CURLOPT_PREREQFUNCTION: may refuse a connection
};

// The one list of a record's routes: calls visit with each member of
// transfer_routes in turn (`(routes->*member)->mode`), so that making,
// copying, resetting and freeing them cannot miss one.
template <typename Visit>
void for_each_route(Visit &&visit) {
  visit(&transfer_routes::write);
  visit(&transfer_routes::write_header);
  visit(&transfer_routes::read);
  visit(&transfer_routes::progress);
  visit(&transfer_routes::xferinfo);
  visit(&transfer_routes::seek);
  visit(&transfer_routes::debug);
  visit(&transfer_routes::prereq);
}

// One item handed to libcurl that must outlive its use: a string copy, a
// header list or a form chain. A handle and its duplicates share items; the
// count says how many records hold it, and the last one frees it.
struct shared_item {
  int32_t holders;
  void *ptr;
};

// What curl_close did to the script's count on the handle's resource. The
// script gives it back once: at its first curl_close, or, when that came while
// the handle was in a group, once the last group has let go.
enum class close_state : uint8_t { open, deferred, closed };

struct traced_transfer;

struct transfer_handle {
  char error_text[CURL_ERROR_SIZE + 1];
  int32_t error_code;
  kovo_llist owned_strings;       // elements: shared_item * (string copies)
  kovo_llist owned_forms;         // elements: shared_item * (curl_httppost *)
  kovo_llist owned_header_lists;  // elements: shared_item * (curl_slist *)
  char *sent_header;
  uint32_t sent_header_len;
  CURL *easy;
  transfer_routes *routes;
  int32_t resource_id;
  // Group memberships: members of multi handles that name this record, each
  // holding one count on its resource. Never below 0.
  int32_t multi_refs;
  close_state close;
  bool in_callback;
  // libcurl is running a transfer of `easy`: a perform that drives it runs
  // (`performing`: curl_exec's, or its group's curl_multi_exec), or a group's libcurl handle has it
  // (`attached`, from the add libcurl accepted until its removal or the group's end). libcurl
  // refuses another perform then, and the transfer's state stays its own.
  bool performing;
  CURLM *attached;
  // CURLINFO_HEADER_OUT set to 1: the debug route keeps the sent header.
  bool capture_header_out;
  // The script's CURLOPT_VERBOSE. While the trace listens to libcurl's
  // reports, libcurl prints none itself, and the debug route prints them
  // for a script that asked (to `stderr_pass`, as libcurl would).
  bool verbose;
  // The trace of the transfer running now, or null (trace.h).
  struct traced_transfer *trace;
  // Module code using the record (a running transfer, a script call, an
  // option being set): while above 0 the record outlives its resource, and
  // a release that falls due meanwhile (release_pending) runs when the last
  // holder lets go.
  int32_t holds;
  bool release_pending;
  // The script file handle given as CURLOPT_STDERR, on which the record holds
  // one count so libcurl never writes to a closed stream; 0 when none.
  // libcurl writes to `stderr_pass`, the record's own unbuffered stream that
  // hands each write on to the handle's C stream, `stderr_file`, at once.
  int32_t stderr_resource;
  FILE *stderr_file;
  FILE *stderr_pass;
  // The script set CURLOPT_BUFFERSIZE: the module's own choice of receive
  // buffer no longer applies.
  bool own_buffer_size;
  // CURLOPT_SAFE_UPLOAD: a post-array value starting with "@" is text.
  bool safe_upload;
  // CURLOPT_MAXFILESIZE_LARGE as the module applies it to the bytes the body
  // route receives (decoded, whatever was announced; libcurl checks only an
  // announced length); 0 for none. The route that stops a body past the
  // cap (attempt.delivered counts its bytes) sets file_size_exceeded for
  // that transfer.
  curl_off_t max_file_size;
  bool file_size_exceeded;
  // The script's CURLOPT_NOPROGRESS is 0: its progress functions are called
  // (libcurl's own CURLOPT_NOPROGRESS stays 0, see route_xferinfo).
  bool progress_reports;
  // CURLOPT_HSTS was set: libcurl 7.88 hands its list of HSTS files to a
  // duplicate as well and frees it twice, so curl_copy_handle refuses.
  bool hsts_set;
  // Under restrictions: what the options name locally, as it was checked,
  // checked again before each transfer; null when nothing.
  checked_paths *paths;
  // The share named by CURLOPT_SHARE, on whose resource the record holds one
  // count (given back once libcurl has let go); null when none.
  share_record *share;
  // The form of CURLOPT_MIMEPOST, freed once libcurl has let go of it
  // (another CURLOPT_MIMEPOST, curl_reset, the record's release). A
  // duplicate gets libcurl's own copy.
  curl_mime *mime_post;
  // The retry and time-limit options, and the attempts of the transfer
  // running or last run (retry.h).
  retry_settings retry;
  attempt_state attempt;
  // The script's CURLOPT_HTTPHEADER list (one of owned_header_lists), or null.
  curl_slist *http_headers;
};

// Resource type numbers, written once by module startup.
extern int easy_resource_type;
extern int multi_resource_type;

inline constexpr const char easy_type_name[] = "cURL handle";
inline constexpr const char multi_type_name[] = "cURL Multi Handle";

// Whether libcurl is running a transfer of the handle (see `performing`).
[[nodiscard]] inline bool in_transfer(const transfer_handle *ch) {
  return ch->performing || ch->attached != nullptr;
}

// Record behind a script value, or null after the host's warning.
[[nodiscard]] transfer_handle *fetch_transfer_handle(kval **value);
// The record behind the single argument of curl_copy_handle, curl_exec,
// curl_close, curl_error and curl_errno, or null after the host's warning with
// the result left null (wrong count) or set to false (not a live handle).
[[nodiscard]] transfer_handle *only_handle_argument(int ht, kval *return_value);

[[nodiscard]] transfer_handle *new_transfer_handle();
void release_transfer_handle(kovo_rsrc_list_entry *entry);

// Holders of the record across calls that can run script code or give back
// counts (a transfer, a script call, option setting, leaving a group). The
// last release_hold runs a release that fell due meanwhile, so the caller
// must not touch the record after it.
void hold_record(transfer_handle *ch);
void release_hold(transfer_handle *ch);

// Sets a flag (in_callback, a group's performing) for a scope and gives it
// back its old value at the end, so a nested scope leaves it set.
class flag_scope {
 public:
  explicit flag_scope(bool &flag) : flag_(flag), outer_(flag) { flag_ = true; }
  ~flag_scope() { flag_ = outer_; }
  flag_scope(const flag_scope &) = delete;
  flag_scope &operator=(const flag_scope &) = delete;

 private:
  bool &flag_;
  const bool outer_;
};

// One holder for the scope of a call.
class record_hold {
 public:
  explicit record_hold(transfer_handle *ch) : ch_(ch) { hold_record(ch); }
  ~record_hold() { release_hold(ch_); }
  record_hold(const record_hold &) = delete;
  record_hold &operator=(const record_hold &) = delete;

 private:
  transfer_handle *ch_;
};

// A group lets go of one member naming `ch`: gives back the member's count
// and, when this was the last group and a curl_close was deferred, the
// script's count too. `member_id` is the member's resource number.
void leave_group(transfer_handle *ch, int32_t member_id);

// Hand ownership of an item to the record.
void own_string(transfer_handle *ch, char *copy);
void own_header_list(transfer_handle *ch, curl_slist *list);
void own_form(transfer_handle *ch, curl_httppost *first);

// Points a route at a script file handle: `file` is its C stream, `resource`
// its resource number. The route takes one host count on the file handle, so
// the stream stays open after the script's fclose, and gives back the count
// it held on the file handle it replaces. The route's mode is the caller's.
void set_route_file(output_route *route, FILE *file, int32_t resource);
void set_route_file(input_route *route, FILE *file, int32_t resource);
// Gives libcurl the file handle `resource`, whose C stream is `file`, as
// CURLOPT_STDERR, with the same count rule. libcurl's writes pass through a
// stream of the record's, so that one into a pipe nobody reads ends the
// command as the host's own writes do. libcurl's result of the setopt.
CURLcode set_stderr_file(transfer_handle *ch, FILE *file, int32_t resource);

}  // namespace kcurl
