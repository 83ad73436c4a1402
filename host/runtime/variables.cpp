// Variables of the script code that called the running native function:
// modules set them through the host, which keeps the reference rule and
// tells the evaluator when the caller's table gained an entry.
#include "internal.h"

#include <cstring>

int tarsk_set_caller_variable(const char *name, kval *value) {
  HashTable *symbols = EG(active_symbol_table);
  if (symbols == nullptr) {
    _kval_ptr_dtor(&value);
    return FAILURE;
  }
  const auto length = static_cast<kovo_uint>(std::strlen(name) + 1);
  void *found = nullptr;
  if (kovo_hash_find(symbols, name, length, &found) == SUCCESS) {
    kval *existing = *static_cast<kval **>(found);
    if (existing->is_ref) {
      // Every name bound to the reference sees the new value.
      const kovo_uint refcount = existing->refcount;
      kval_dtor(existing);
      *existing = *value;
      existing->refcount = refcount;
      existing->is_ref = 1;
      _efree(value);
      return SUCCESS;
    }
  } else if (tarsk::native_frame *frame = tarsk::current_native_frame()) {
    frame->caller_symbols_added = true;
  }
  return _kovo_hash_add_or_update(symbols, name, length, &value, sizeof(kval *), nullptr,
                                  HASH_UPDATE);
}
