// Native calls as the evaluator makes them: argument cells in a native frame
// with one count each. `frame` holds such a frame open around argument
// parsing; `call` runs a handler in one, with a fresh result cell, and takes
// the (possibly separated) cells back.
#pragma once

#include <runtime.h>

#include <initializer_list>
#include <vector>

#include "cells.h"

namespace tarsk_test {

// A native frame named `name` holding the given cells (one count each, handed
// over), released with the frame.
class frame {
 public:
  frame(const char *name, std::initializer_list<kval *> args) : args_(args) {
    f_.function_name = name;
    f_.argc = static_cast<int>(args_.size());
    f_.args = args_.data();
    tarsk::push_native_frame(&f_);
  }
  frame(const frame &) = delete;
  frame &operator=(const frame &) = delete;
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

// Runs handler(args) in a native frame named `name`; the caller keeps its
// counts of args. Returns the result cell.
inline owned call(const char *name, kovo_handler handler, std::vector<kval *> args) {
  for (kval *arg : args) arg->refcount++;
  tarsk::native_frame f{name, static_cast<int>(args.size()), args.data(), nullptr};
  owned result(kovo_new_kval());
  tarsk::push_native_frame(&f);
  handler(static_cast<int>(args.size()), result.cell, &result.cell, nullptr, 1);
  tarsk::pop_native_frame();
  for (kval *&arg : args) _kval_ptr_dtor(&arg);
  return result;
}

}  // namespace tarsk_test
