// The transfer trace (curl.trace=FILE): every request of every transfer the
// script runs, recorded from libcurl's debug reports and times, written at
// the end of the request as an HTTP archive (HAR 1.2) or, for a FILE ending
// in ".html", as a waterfall page with the archive inside.
#pragma once

#include <curl/curl.h>
#include <tarsk/tarsk.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kcurl {

struct transfer_handle;
struct traced_transfer;

// The module's settings, published by the host (rows in module.cpp).
struct trace_settings {
  char *file;         // curl.trace: where to write; null or "" records nothing
  kovo_long bodies;   // curl.trace_bodies: bytes of each body kept, 0 for none
  kovo_bool secrets;  // curl.trace_secrets: credentials shown as sent
};
extern trace_settings trace_config;

inline bool trace_on() { return trace_config.file != nullptr && trace_config.file[0] != '\0'; }

// A transfer of `ch` is about to run (curl_exec: group 0) or joined the
// group with resource number `group`. A transfer still open on the record
// is finished first, as unfinished.
void trace_start(transfer_handle *ch, int32_t group);
// Right before libcurl is asked to run it; the first call fixes the
// transfer's start on the wall clock.
void trace_running(transfer_handle *ch);
// The transfer ended with `code` (as the module reports it).
void trace_finish(transfer_handle *ch, int code);
// The record lets go of a transfer that never reported its end (removed
// from its group, closed, the request ended): recorded with what is known.
void trace_abandon(transfer_handle *ch);
// One of libcurl's debug reports about ch's transfer.
void trace_debug(transfer_handle *ch, curl_infotype type, const char *data, size_t size);
// A piece of the body as the body route delivers it (decoded).
void trace_body(transfer_handle *ch, const char *data, size_t size);
// The end of the request: writes the file (checked under safe_mode and
// open_basedir like any file a script writes) and forgets what was recorded.
void trace_write();

// ---- Pieces the unit and fuzz tests reach -----------------------------------

// A header line as libcurl reports it, without its line end; false when the
// line has no ':' (a status or request line, a folded continuation).
bool split_header_line(std::string_view line, std::string *name, std::string *value);
// The value shown for a header: credentials ("Authorization",
// "Proxy-Authorization", "Cookie", "Set-Cookie", any case) masked as "***"
// unless curl.trace_secrets is on.
std::string shown_header_value(std::string_view name, std::string_view value);
// libcurl's number for the connection a debug text names ("Connected to ...
// (#3)", "Re-using existing connection #3 ..."), or -1.
long connection_in_text(std::string_view text);
// The HAR document of what has been recorded, as JSON text.
std::string trace_har_text();
// The waterfall page around a HAR document.
std::string trace_page(const std::string &har);

}  // namespace kcurl
