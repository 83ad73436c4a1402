// The request lifecycle: start, the failing and exit states, and the end of
// a request (remaining resources, holders first, the modules' request end,
// then leaked memory).
#include "internal.h"

namespace {

bool failing = false;
bool exiting = false;
int exit_status = 0;

}  // namespace

namespace tarsk {

void mark_request_failing() { failing = true; }

void request_startup() {
  failing = false;
  exiting = false;
  exit_status = 0;
  start_module_requests();
}

size_t request_shutdown() {
  destroy_all_resources();
  end_module_requests();
  flush_output();
  return free_leaked_blocks(true);
}

bool request_failing() { return failing; }

void request_exit(int code) {
  exiting = true;
  exit_status = code;
}

bool exit_requested() { return exiting; }

int exit_code() { return exit_status; }

}  // namespace tarsk
