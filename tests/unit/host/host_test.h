// Shared pieces of the host runtime tests: capture of a file descriptor, and
// the shared test support (request fixture, cell builders, native frame).
#pragma once

#include <gtest/gtest.h>

#include <runtime.h>

#include <unistd.h>
#include <cstdio>
#include <string>

#include "cells.h"
#include "native_call.h"
#include "request_test.h"

namespace host_test {

using namespace tarsk_test;

// Sends a descriptor (stderr by default) to a temporary file until text().
class capture {
 public:
  explicit capture(int fd = STDERR_FILENO) : fd_(fd), file_(std::tmpfile()) {
    tarsk::flush_output();
    saved_ = ::dup(fd_);
    ::dup2(fileno(file_), fd_);
  }
  ~capture() { restore(); }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) != 0) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    tarsk::flush_output();
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_;
  FILE *file_;
  int saved_ = -1;
};

}  // namespace host_test
