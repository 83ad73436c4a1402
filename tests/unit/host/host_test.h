// Shared pieces of the host runtime tests: a fixture that wraps each test in
// a request and fails on leaked request memory, capture of a file
// descriptor, cell builders and a native frame around argument tests.
#pragma once

#include <gtest/gtest.h>

#include <runtime.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace host_test {

// Every test runs as one request; leaked request memory fails it.
class request_test : public ::testing::Test {
 protected:
  void SetUp() override {
    tarsk::set_location(nullptr, 0);
    tarsk::request_startup();
  }
  void TearDown() override { EXPECT_EQ(tarsk::request_shutdown(), 0u) << "leaked request memory"; }
};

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

inline kval *long_cell(kovo_long l) {
  kval *v = kovo_new_kval();
  KVAL_LONG(v, l);
  return v;
}
inline kval *double_cell(double d) {
  kval *v = kovo_new_kval();
  KVAL_DOUBLE(v, d);
  return v;
}
inline kval *bool_cell(bool b) {
  kval *v = kovo_new_kval();
  KVAL_BOOL(v, b);
  return v;
}
inline kval *string_cell(std::string_view s) {
  kval *v = kovo_new_kval();
  KVAL_STRINGL(v, s.data(), s.size());
  return v;
}
inline kval *array_cell() {
  kval *v = kovo_new_kval();
  _array_init(v);
  return v;
}
inline std::string str(const kval *v) { return std::string(K_STRVAL_P(v), static_cast<size_t>(K_STRLEN_P(v))); }

// A native frame named `name` holding the given cells (one count each),
// released with the frame.
class frame {
 public:
  frame(const char *name, std::initializer_list<kval *> args) : args_(args) {
    f_.function_name = name;
    f_.argc = static_cast<int>(args_.size());
    f_.args = args_.data();
    tarsk::push_native_frame(&f_);
  }
  ~frame() {
    tarsk::pop_native_frame();
    for (kval *&v : args_) _kval_ptr_dtor(&v);
  }
  kval *arg(size_t i) { return args_[i]; }
  int argc() const { return f_.argc; }

 private:
  std::vector<kval *> args_;
  tarsk::native_frame f_{};
};

}  // namespace host_test
