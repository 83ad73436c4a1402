// Host value cells for tests: builders that hand the caller one count, the
// bytes of a string cell, and `owned`, which drops its count when it goes.
#pragma once

#include <runtime.h>
#include <tarsk/tarsk.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarsk_test {

// The runtime's cell builders under the names the tests use.
inline kval *null_cell() { return tarsk::new_null(); }
inline kval *long_cell(kovo_long l) { return tarsk::new_long(l); }
inline kval *double_cell(double d) { return tarsk::new_double(d); }
inline kval *bool_cell(bool b) { return tarsk::new_bool(b); }
inline kval *string_cell(std::string_view s) { return tarsk::new_string(s); }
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

// The string elements of an array cell, in order.
inline std::vector<std::string> strings_of(kval *array) {
  std::vector<std::string> out;
  HashTable *table = K_ARRVAL_P(array);
  HashPosition pos;
  void *data;
  kovo_hash_internal_pointer_reset_ex(table, &pos);
  while (kovo_hash_get_current_data_ex(table, &data, &pos) == SUCCESS) {
    kval *element = *static_cast<kval **>(data);
    if (K_TYPE_P(element) == IS_STRING) out.push_back(str(element));
    kovo_hash_move_forward_ex(table, &pos);
  }
  return out;
}

}  // namespace tarsk_test
