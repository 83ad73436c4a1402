// Calls a module handler the way the evaluator does: the argument cells go
// into a native frame with one count each, the handler fills a fresh result
// cell, and the (possibly separated) cells are taken back and dropped. Shared
// by the fuzz targets and the soak test, which link the module directly.
#pragma once

#include "runtime.h"

#include <tarsk/tarsk.h>

#include <vector>

namespace native {

// A value the caller owns one count of.
struct owned {
  kval *cell = nullptr;
  owned() = default;
  explicit owned(kval *c) : cell(c) {}
  owned(const owned &) = delete;
  owned &operator=(const owned &) = delete;
  owned(owned &&other) noexcept : cell(other.cell) { other.cell = nullptr; }
  owned &operator=(owned &&other) noexcept {
    reset();
    cell = other.cell;
    other.cell = nullptr;
    return *this;
  }
  ~owned() { reset(); }
  void reset() {
    if (cell) _kval_ptr_dtor(&cell);
    cell = nullptr;
  }
};

// Runs handler(args) in a native frame named `name`; returns the result cell.
inline owned call(const char *name, kovo_handler handler, std::vector<kval *> args) {
  for (kval *arg : args) arg->refcount++;
  tarsk::native_frame frame{name, static_cast<int>(args.size()), args.data(), nullptr};
  owned result(kovo_new_kval());
  tarsk::push_native_frame(&frame);
  handler(static_cast<int>(args.size()), result.cell, &result.cell, nullptr, 1);
  tarsk::pop_native_frame();
  for (kval *&arg : args) _kval_ptr_dtor(&arg);
  return result;
}

inline owned make_long(kovo_long n) {
  owned v(kovo_new_kval());
  KVAL_LONG(v.cell, n);
  return v;
}

inline owned make_string(const char *bytes, size_t length) {
  owned v(kovo_new_kval());
  KVAL_STRINGL(v.cell, bytes, length);
  return v;
}

// The resource number behind a result cell, 0 when it holds none.
inline int resource_of(const owned &v) {
  return K_TYPE_P(v.cell) == IS_RESOURCE ? K_RESVAL_P(v.cell) : 0;
}

}  // namespace native
