// Host value cells for tests: builders that hand the caller one count, the
// bytes of a string cell, and `owned`, which drops its count when it goes.
#pragma once

#include <tarsk/tarsk.h>

#include <string>
#include <string_view>

namespace tarsk_test {

inline kval *null_cell() { return kovo_new_kval(); }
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

// The bytes of a string cell.
inline std::string str(const kval *v) {
  return std::string(K_STRVAL_P(v), static_cast<size_t>(K_STRLEN_P(v)));
}

// One count of a cell, dropped when the holder goes.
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

// The resource number behind a cell, 0 when it holds none.
inline int resource_of(const owned &v) {
  return K_TYPE_P(v.cell) == IS_RESOURCE ? K_RESVAL_P(v.cell) : 0;
}

}  // namespace tarsk_test
