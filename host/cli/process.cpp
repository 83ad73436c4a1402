// Process tuning for the tarsk command: SIGPIPE and the signals that end it,
// the descriptor limit and table, the request thread's stack and the end of
// the process.
#include "process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "runtime.h"

namespace tarsk::cli {

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

void end_on_signal(int number) { note_ending_signal(number); }

// SIGINT, SIGTERM and SIGHUP end the request as exit(128 + number) would,
// once control is back in the host: output and open files are flushed and
// the process exits with that code. No SA_RESTART, so a wait (libcurl's
// poll, sleep(), a read) returns early; a running transfer stops at
// libcurl's next progress report. The handler is reset by the first signal,
// so a second one ends the process at once. A signal the command was
// started ignoring (nohup) stays ignored.
void catch_ending_signals() {
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  for (int number : ending_signals) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
}

// While the request thread runs, the calling thread takes none of the
// ending signals, so they interrupt the request's own waits.
void leave_signals_to_request() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : ending_signals) sigaddset(&set, number);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

constexpr size_t request_stack_size = size_t{512} << 20;

// Lets a script hold as many descriptors as the hard limit allows (the
// soft limit is often 1024): thousands of concurrent transfers need a
// socket each, and nothing here waits with select(), so descriptors above
// FD_SETSIZE are fine. The command owns the process's limits; a module
// does not change them behind its host's back.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The kernel grows a descriptor table by doubling it, and in a process with
// more than one thread every growth waits for an RCU grace period, up to
// tens of milliseconds on a busy machine; the request thread makes this
// process such a one. Growing the table once now, while the process has one
// thread, spares thousands of sockets those waits. Capped, since the table
// costs 8 bytes of kernel memory per slot and the hard limit may be huge.
void reserve_descriptor_table() {
  constexpr rlim_t reserve = 16384;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 64) return;
  const int top = static_cast<int>(std::min(limit.rlim_cur, reserve)) - 1;
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (dup3(fd, top, O_CLOEXEC) == top) close(top);
  close(fd);
}

}  // namespace

void tune_process() {
  // A closed pipe or socket is an error return, not the end of the process:
  // libcurl then needs no SIGPIPE guard around each transfer. The host's own
  // writes end the process on EPIPE as the signal would have.
  signal(SIGPIPE, SIG_IGN);
  catch_ending_signals();
  raise_descriptor_limit();
  reserve_descriptor_table();
}

int run_on_large_stack(const std::function<int()> &job) {
  struct call {
    const std::function<int()> *job;
    int code;
  } c{&job, 0};
  auto thread_main = [](void *arg) -> void * {
    auto *p = static_cast<call *>(arg);
    p->code = (*p->job)();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_t thread;
  const bool started = pthread_attr_init(&attr) == 0 &&
                       pthread_attr_setstacksize(&attr, request_stack_size) == 0 &&
                       pthread_create(&thread, &attr, thread_main, &c) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return job();
  leave_signals_to_request();
  pthread_join(thread, nullptr);
  return c.code;
}

// Everything is freed and every stream flushed by then: the libraries' exit
// handlers (OpenSSL's clean-up and the like) and static destructors would
// only free memory that the process gives back anyway. Sanitizer builds
// return normally, so the leak check at exit still runs.
int finish(int code) {
  if (const int number = ending_signal_number(); number != 0) code = 128 + number;
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  return code;
#else
  std::_Exit(code);
#endif
}

}  // namespace tarsk::cli
