// Running a transfer: the routes libcurl calls during one, the body collected
// for the script, and the per-transfer state that curl_exec and
// curl_multi_exec reset before a transfer and report after it.
#pragma once

#include <curl/curl.h>
#include <tarsk/tarsk.h>

#include <cstddef>

#include "easy.h"

namespace kcurl {

// ---- Per-transfer state ---------------------------------------------------

// Before a transfer: empties the return buffer, the captured request header,
// the error text and code and the size cap's mark, and starts the state of
// its attempts (begin_transfer_attempts).
void reset_transfer_state(transfer_handle *ch);

// ---- Routes and the collected body ---------------------------------------

// Flushes the C streams of the body and header routes in ROUTE_FILE, so a
// finished transfer's bytes are in the file although the route's count keeps
// it open after the script's fclose.
void flush_route_files(transfer_handle *ch);

// A finished transfer's libcurl result as the module reports it: the write
// error of a body stopped at the module's size cap becomes
// CURLE_FILESIZE_EXCEEDED, with libcurl's text for that code.
int transfer_result(transfer_handle *ch, int code);

// Empties the write route's return buffer.
void clear_return_buffer(transfer_handle *ch);
// Hands the collected body (length above 0) to the script as a string cell
// shared with the record, without copying it; copies when the host gives no
// result slot to replace.
void return_collected_body(return_buffer *buffer, kval *return_value, kval **return_value_ptr);
// Appends n > 0 bytes. The growth rule: `capacity` is 78 for a first chunk
// below 78 bytes, else its length plus 4096; it grows to the new length plus
// 4096 when a chunk would reach it. The allocation runs ahead of it, so
// that a large body is reallocated rarely instead of once per chunk: a 32nd
// ahead, or, for a body whose length the server announced, 1 MiB at first
// and then doubling, up to that length and the headroom. Either way it
// stays within about twice what has arrived, whatever was announced.
// False, with the buffer unchanged, when the body would outgrow what a
// script string can hold.
[[nodiscard]] bool append_return_buffer(return_buffer *buffer, const char *data, size_t n);
// Before a transfer starts, unless the script chose one: a 512 KiB receive
// buffer while the body is collected (chunk sizes are not visible then), the
// 100 KiB one otherwise.
void choose_receive_buffer(transfer_handle *ch);
// The same for a handle joining a group of `members` (itself included):
// libcurl's 16 KiB once the group is large, else as for curl_exec.
void choose_member_buffer(transfer_handle *ch, size_t members);

// The span of one curl_easy_perform or curl_multi_perform that a script
// function runs. Once a route's script call has ended the request (exit or a
// fatal error), every later call fails alike, a route's first one too, whose
// call cache is still empty; no route warns then. The outermost span starts
// with no ended request on record.
class perform_span {
 public:
  perform_span();
  ~perform_span();
  perform_span(const perform_span &) = delete;
  perform_span &operator=(const perform_span &) = delete;
};

// libcurl callbacks installed on every easy handle (user data: the record).
// Nothing may unwind through libcurl's frames.
size_t route_body(char *data, size_t size, size_t nmemb, void *record) noexcept;
size_t route_header(char *data, size_t size, size_t nmemb, void *record) noexcept;
size_t route_upload(char *buffer, size_t size, size_t nmemb, void *record) noexcept;
int route_xferinfo(void *record, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                   curl_off_t ulnow) noexcept;
int route_seek(void *record, curl_off_t offset, int origin) noexcept;
int route_prereq(void *record, char *primary_ip, char *local_ip, int primary_port,
                 int local_port) noexcept;
// libcurl's debug callback, while a consumer wants its reports: the sent
// header capture and the script's CURLOPT_DEBUGFUNCTION.
int route_debug(CURL *easy, curl_infotype type, char *data, size_t size, void *record) noexcept;
// The sent-header consumer of route_debug: keeps the last request header.
int capture_sent_header(CURL *easy, curl_infotype type, char *data, size_t size,
                        void *record) noexcept;
// Installs route_debug while a consumer is on, and removes it otherwise, so
// that CURLOPT_VERBOSE alone prints libcurl's reports as libcurl does.
void sync_debug_callback(transfer_handle *ch);

}  // namespace kcurl
