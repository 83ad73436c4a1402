// The request lifecycle: start, the failing and exit states (a signal that
// ends the command is an exit), and the end of a request (remaining
// resources, holders first, the modules' request end, then leaked memory).
#include "internal.h"

#include <csignal>

namespace {

bool failing = false;
bool exiting = false;
int exit_status = 0;
// Written by a signal handler, read where control is back in the host.
volatile std::sig_atomic_t ending_signal = 0;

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

bool exit_requested() {
  // A caught signal ends the request as exit(128 + its number) would, the
  // first time the host looks; an exit already under way keeps its code.
  if (ending_signal != 0 && !exiting) request_exit(128 + ending_signal);
  return exiting;
}

void note_ending_signal(int number) noexcept {
  if (ending_signal == 0) ending_signal = number;
}

int ending_signal_number() { return ending_signal; }

int exit_code() { return exit_status; }

}  // namespace tarsk

int tarsk_request_ending() { return tarsk::request_failing() || tarsk::exit_requested() ? 1 : 0; }
