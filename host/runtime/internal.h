// Declarations shared by the runtime's own files only: what one of its
// subsystems asks of another at the end of a request (leaked blocks, the
// remaining resources), when an error is reported, or when a module is
// unloaded (its functions and constants).
#pragma once

#include "runtime.h"

#include <cstdarg>

namespace tarsk {

// memory.cpp: frees every remaining request block; with `report`, prints one
// leak line per block and a summary. Returns the number of blocks.
size_t free_leaked_blocks(bool report);

// resource.cpp: runs the destructor of every live resource, newest first,
// and forgets the entries; numbering restarts at 1.
void destroy_all_resources();
// Marks a live entry dead without running its destructor; false when it was
// not live.
bool forget_resource(int id);

// diag.cpp: one diagnostic line at `level` (E_ERROR, E_WARNING, E_NOTICE).
void vreport(int level, const char *format, va_list ap);
void report(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// diag.cpp: writes n bytes to fd, again after an interruption; the count
// written, short after a failure (a closed pipe then ends the process).
size_t write_all(int fd, const char *data, size_t n);
// diag.cpp: after a failed write, ends the process as SIGPIPE would when the
// failure was a pipe nobody reads (errno EPIPE). The tarsk command ignores
// SIGPIPE, so such writes fail instead of ending the process by themselves.
void end_on_broken_pipe();
// request.cpp: called by vreport for E_ERROR.
void mark_request_failing();

// loader.cpp: each module's request start and request end function. The
// end runs once per request: at its normal end, or early, when the process
// is about to end on a closed pipe.
void start_module_requests();
void end_module_requests();

// loader.cpp / native.cpp: drop the functions and constants of a module.
void unregister_module_natives(int module_number);
void unregister_module_constants(int module_number);

}  // namespace tarsk
