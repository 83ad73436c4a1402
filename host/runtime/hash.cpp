// Ordered hash tables, the host's arrays.
//
// A table is two arrays of the same power-of-two capacity. `buckets` holds
// the elements in insertion order: buckets[0, used) have been taken, and a
// bucket whose `val` is null is a hole left by a deletion. `slots` is the
// index: slots[hash & (capacity - 1)] is the first bucket of a chain linked
// through `next`, ended by nil. Holes are unlinked from their chain at
// deletion, so a lookup never meets one.
//
// Order. Iteration walks the buckets from 0 to `used` and skips holes, so
// the order is that of first insertion: storing under an existing key keeps
// the element where it was, and deleting and re-adding a key moves it to the
// end. `count` is the number of live buckets; `used - count` are holes.
//
// Growth. An insertion into a full bucket array first squeezes out the
// holes when they are at least half of it (the live buckets move down in
// order), and otherwise doubles the capacity; either way the index is
// rebuilt. A table never shrinks; empty_hash forgets every element and keeps
// the arrays for reuse.
//
// Keys. A bucket's key is either an integer (key null, `hash` holding the
// integer's 32 bits) or a string of key_len bytes and a NUL in request
// memory (`hash` holding its FNV-1a hash). A string that is an integer in
// canonical decimal form ("12", "-3", not "012", "-0" or "+1") is that
// integer key, on every path in: "12" and 12 name one element. Integer
// hashes are multiplied before masking, so dense keys 0, 1, 2, ... spread
// over the slots. `next_free`, the key an append takes, is one more than
// the largest integer key ever stored (at least 0); deletions never lower
// it, only empty_hash starts it over.
//
// Positions. A HashPosition is a bucket number. The _ex functions take the
// caller's position, or use the table's own `internal` one when given null.
// Reading at a position first moves it forward past holes, so the deletion
// of the element under a position leaves it on the element that followed.
// A compaction renumbers the buckets: it carries `internal` along, but a
// position the caller keeps is only good while nothing is inserted.
//
// Values. Each live bucket owns one count of its kval cell; a deletion or a
// replacement drops it, possibly running a destructor that changes this
// very table (hence the care in empty_hash). kovo_hash_copy shares the cells
// (one more count each), which is what makes copying an array cheap and its
// elements copy-on-write.
#include "internal.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t nil = UINT32_MAX;
constexpr uint32_t min_capacity = 8;

struct bucket {
  kval *val;  // null for a deleted bucket
  char *key;  // null for an integer key; else key_len bytes and a NUL
  uint32_t key_len;
  uint32_t hash;  // string hash, or the integer key's bits
  uint32_t next;  // next bucket in the same slot, or nil
};

}  // namespace

struct _kovo_hash {
  bucket *buckets;
  uint32_t *slots;
  uint32_t capacity;  // buckets and slots allocated
  uint32_t used;      // buckets taken, holes included
  uint32_t count;     // live elements
  int64_t next_free;  // next integer key of an append
  HashPosition internal;
};

namespace {

inline uint32_t string_hash(const char *key, uint32_t len) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 16777619u;
  return h;
}

inline uint32_t slot_of(uint32_t hash, uint32_t capacity, bool integer) {
  // Integer keys are often dense; multiplying spreads them over the slots.
  if (integer) hash *= 2654435761u;
  return hash & (capacity - 1);
}

// Key length without the NUL that the _ex calls count.
inline uint32_t bare_length(kovo_uint n) { return n != 0 ? n - 1 : 0; }

void rebuild_slots(HashTable *ht) {
  std::memset(ht->slots, 0xff, sizeof(uint32_t) * ht->capacity);
  for (uint32_t i = 0; i < ht->used; ++i) {
    bucket &b = ht->buckets[i];
    if (b.val == nullptr) continue;
    uint32_t s = slot_of(b.hash, ht->capacity, b.key == nullptr);
    b.next = ht->slots[s];
    ht->slots[s] = i;
  }
}

void allocate(HashTable *ht, uint32_t capacity) {
  ht->buckets = static_cast<bucket *>(_emalloc(sizeof(bucket) * capacity));
  ht->slots = static_cast<uint32_t *>(_emalloc(sizeof(uint32_t) * capacity));
  ht->capacity = capacity;
}

// Makes room for one more bucket: squeezes out holes when at least half the
// buckets are holes, else doubles the table.
void make_room(HashTable *ht) {
  if (ht->capacity == 0) {
    allocate(ht, min_capacity);
    std::memset(ht->slots, 0xff, sizeof(uint32_t) * ht->capacity);
    return;
  }
  if (ht->used < ht->capacity) return;
  if (ht->count <= ht->used / 2) {
    uint32_t to = 0;
    HashPosition internal = ht->used;
    for (uint32_t i = 0; i < ht->used; ++i) {
      if (ht->buckets[i].val == nullptr) continue;
      if (i >= ht->internal && internal == ht->used) internal = to;
      ht->buckets[to++] = ht->buckets[i];
    }
    ht->internal = internal == ht->used ? to : internal;
    ht->used = to;
  } else {
    if (ht->capacity > UINT32_MAX / 2) return;
    uint32_t capacity = ht->capacity * 2;
    ht->buckets = static_cast<bucket *>(_erealloc(ht->buckets, sizeof(bucket) * capacity));
    _efree(ht->slots);
    ht->slots = static_cast<uint32_t *>(_emalloc(sizeof(uint32_t) * capacity));
    ht->capacity = capacity;
  }
  rebuild_slots(ht);
}

bucket *find_string(const HashTable *ht, const char *key, uint32_t len, uint32_t hash) {
  if (ht->capacity == 0) return nullptr;
  for (uint32_t i = ht->slots[slot_of(hash, ht->capacity, false)]; i != nil;) {
    bucket &b = ht->buckets[i];
    if (b.key != nullptr && b.hash == hash && b.key_len == len && std::memcmp(b.key, key, len) == 0)
      return &b;
    i = b.next;
  }
  return nullptr;
}

bucket *find_integer(const HashTable *ht, kovo_long key) {
  if (ht->capacity == 0) return nullptr;
  auto h = static_cast<uint32_t>(key);
  for (uint32_t i = ht->slots[slot_of(h, ht->capacity, true)]; i != nil;) {
    bucket &b = ht->buckets[i];
    if (b.key == nullptr && b.hash == h) return &b;
    i = b.next;
  }
  return nullptr;
}

bucket *append(HashTable *ht, char *key, uint32_t len, uint32_t hash, kval *val) {
  make_room(ht);
  if (ht->used == ht->capacity) return nullptr;
  uint32_t i = ht->used++;
  bucket &b = ht->buckets[i];
  b.val = val;
  b.key = key;
  b.key_len = len;
  b.hash = hash;
  uint32_t s = slot_of(hash, ht->capacity, key == nullptr);
  b.next = ht->slots[s];
  ht->slots[s] = i;
  ++ht->count;
  return &b;
}

// Stores val under an existing bucket or a new one, following flag.
int store(HashTable *ht, bucket *existing, char *(*make_key)(const char *, uint32_t),
          const char *key, uint32_t len, uint32_t hash, kval *val, void **pDest, int flag) {
  if (existing != nullptr) {
    if (flag & HASH_ADD) return FAILURE;
    kval *old = existing->val;
    existing->val = val;
    _kval_ptr_dtor(&old);
    if (pDest != nullptr) *pDest = &existing->val;
    return SUCCESS;
  }
  char *copy = make_key != nullptr ? make_key(key, len) : nullptr;
  bucket *b = append(ht, copy, len, hash, val);
  if (b == nullptr) {
    _efree(copy);
    return FAILURE;
  }
  if (pDest != nullptr) *pDest = &b->val;
  return SUCCESS;
}

char *copy_key(const char *key, uint32_t len) { return _estrndup(key, len); }

int index_store(HashTable *ht, kovo_long key, kval *val, void **pDest, int flag) {
  int rc = store(ht, find_integer(ht, key), nullptr, nullptr, 0, static_cast<uint32_t>(key), val,
                 pDest, flag);
  if (rc == SUCCESS && key >= ht->next_free) ht->next_free = static_cast<int64_t>(key) + 1;
  return rc;
}

void unlink_bucket(HashTable *ht, bucket *target) {
  uint32_t index = static_cast<uint32_t>(target - ht->buckets);
  uint32_t *link = &ht->slots[slot_of(target->hash, ht->capacity, target->key == nullptr)];
  while (*link != index) link = &ht->buckets[*link].next;
  *link = target->next;
  kval *val = target->val;
  target->val = nullptr;
  --ht->count;
  if (target->key != nullptr) {
    _efree(target->key);
    target->key = nullptr;
  }
  _kval_ptr_dtor(&val);
}

inline HashPosition *position(HashTable *ht, HashPosition *pos) {
  return pos != nullptr ? pos : &ht->internal;
}

// First live bucket at or after *pos; written back so that a hole left by a
// deletion at the position moves it to the element that followed.
inline bucket *current(const HashTable *ht, HashPosition *pos) {
  while (*pos < ht->used && ht->buckets[*pos].val == nullptr) ++*pos;
  return *pos < ht->used ? &ht->buckets[*pos] : nullptr;
}

}  // namespace

HashTable *kovo_hash_new(kovo_uint size_hint) {
  auto *ht = static_cast<HashTable *>(_emalloc(sizeof(HashTable)));
  std::memset(ht, 0, sizeof *ht);
  if (size_hint > min_capacity) {
    uint32_t capacity = min_capacity;
    while (capacity < size_hint && capacity < (1u << 30)) capacity *= 2;
    allocate(ht, capacity);
    std::memset(ht->slots, 0xff, sizeof(uint32_t) * capacity);
  }
  return ht;
}

namespace {

// Destroying a table destroys the tables nested in it. Below
// max_destroy_nesting levels they wait in a list that the outermost destroy
// empties, so a deeply nested array never runs the C stack out.
constexpr int max_destroy_nesting = 64;
int destroy_depth = 0;
std::vector<HashTable *> deferred_tables;

void free_table(HashTable *ht) {
  for (uint32_t i = 0; i < ht->used; ++i) {
    bucket &b = ht->buckets[i];
    if (b.val == nullptr) continue;
    kval *val = b.val;
    b.val = nullptr;
    if (b.key != nullptr) _efree(b.key);
    _kval_ptr_dtor(&val);
  }
  if (ht->capacity != 0) {
    _efree(ht->buckets);
    _efree(ht->slots);
  }
  _efree(ht);
}

}  // namespace

void kovo_hash_destroy(HashTable *ht) {
  if (destroy_depth >= max_destroy_nesting) {
    deferred_tables.push_back(ht);
    return;
  }
  ++destroy_depth;
  free_table(ht);
  if (destroy_depth == 1) {
    while (!deferred_tables.empty()) {
      HashTable *next = deferred_tables.back();
      deferred_tables.pop_back();
      free_table(next);
    }
  }
  --destroy_depth;
}

kovo_uint kovo_hash_num_elements(const HashTable *ht) { return ht->count; }

namespace tarsk {

bool integer_key(std::string_view key, kovo_long *out) {
  if (key.empty() || key.size() > 11) return false;
  size_t i = key[0] == '-' ? 1 : 0;
  if (i == key.size()) return false;
  if (key[i] == '0' && (key.size() - i > 1 || i == 1)) return false;
  int64_t v = 0;
  for (; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return false;
    v = v * 10 + (key[i] - '0');
  }
  if (key[0] == '-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<kovo_long>(v);
  return true;
}

void empty_hash(HashTable *ht) {
  // By index: a destructor may add to the table, moving its buckets.
  for (uint32_t i = 0; i < ht->used; ++i) {
    kval *val = ht->buckets[i].val;
    if (val == nullptr) continue;
    ht->buckets[i].val = nullptr;
    --ht->count;
    if (ht->buckets[i].key != nullptr) _efree(ht->buckets[i].key);
    ht->buckets[i].key = nullptr;
    _kval_ptr_dtor(&val);
  }
  ht->used = 0;
  ht->count = 0;
  ht->next_free = 0;
  ht->internal = 0;
  if (ht->capacity != 0) std::memset(ht->slots, 0xff, sizeof(uint32_t) * ht->capacity);
}

}  // namespace tarsk

HashTable *kovo_hash_copy(const HashTable *src) {
  HashTable *ht = kovo_hash_new(src->count);
  for (uint32_t i = 0; i < src->used; ++i) {
    const bucket &b = src->buckets[i];
    if (b.val == nullptr) continue;
    ++b.val->refcount;
    append(ht, b.key != nullptr ? _estrndup(b.key, b.key_len) : nullptr, b.key_len, b.hash, b.val);
  }
  ht->next_free = src->next_free;
  return ht;
}

int _kovo_hash_add_or_update(HashTable *ht, const char *arKey, kovo_uint nKeyLength, void *pData,
                             kovo_uint, void **pDest, int flag) {
  kval *val = *static_cast<kval **>(pData);
  uint32_t len = bare_length(nKeyLength);
  kovo_long index;
  if (tarsk::integer_key({arKey, len}, &index)) return index_store(ht, index, val, pDest, flag);
  uint32_t h = string_hash(arKey, len);
  return store(ht, find_string(ht, arKey, len, h), copy_key, arKey, len, h, val, pDest, flag);
}

int _kovo_hash_index_update_or_next_insert(HashTable *ht, kovo_ulong h, void *pData, kovo_uint,
                                           void **pDest, int flag) {
  kval *val = *static_cast<kval **>(pData);
  if (flag & HASH_NEXT_INSERT) {
    if (ht->next_free > INT32_MAX) return FAILURE;
    return index_store(ht, static_cast<kovo_long>(ht->next_free), val, pDest, HASH_ADD);
  }
  return index_store(ht, static_cast<kovo_long>(h), val, pDest, flag);
}

namespace {

// The bucket of a key as the _ex calls give it (length with the NUL); a
// string in canonical integer form names the integer key.
bucket *find_key(const HashTable *ht, const char *key, kovo_uint key_length) {
  uint32_t len = bare_length(key_length);
  kovo_long index;
  return tarsk::integer_key({key, len}, &index) ? find_integer(ht, index)
                                                : find_string(ht, key, len, string_hash(key, len));
}

}  // namespace

int kovo_hash_find(const HashTable *ht, const char *arKey, kovo_uint nKeyLength, void **pData) {
  bucket *b = find_key(ht, arKey, nKeyLength);
  if (b == nullptr) return FAILURE;
  if (pData != nullptr) *pData = &b->val;
  return SUCCESS;
}

int kovo_hash_index_find(const HashTable *ht, kovo_ulong h, void **pData) {
  bucket *b = find_integer(ht, static_cast<kovo_long>(h));
  if (b == nullptr) return FAILURE;
  if (pData != nullptr) *pData = &b->val;
  return SUCCESS;
}

int kovo_hash_del(HashTable *ht, const char *arKey, kovo_uint nKeyLength) {
  bucket *b = find_key(ht, arKey, nKeyLength);
  if (b == nullptr) return FAILURE;
  unlink_bucket(ht, b);
  return SUCCESS;
}

int kovo_hash_index_del(HashTable *ht, kovo_ulong h) {
  bucket *b = find_integer(ht, static_cast<kovo_long>(h));
  if (b == nullptr) return FAILURE;
  unlink_bucket(ht, b);
  return SUCCESS;
}

void kovo_hash_internal_pointer_reset_ex(HashTable *ht, HashPosition *pos) {
  HashPosition *p = position(ht, pos);
  *p = 0;
  current(ht, p);
}

int kovo_hash_get_current_data_ex(HashTable *ht, void **pData, HashPosition *pos) {
  bucket *b = current(ht, position(ht, pos));
  if (b == nullptr) return FAILURE;
  *pData = &b->val;
  return SUCCESS;
}

int kovo_hash_get_current_key_ex(const HashTable *ht, char **str_index, kovo_uint *str_length,
                                 kovo_ulong *num_index, kovo_bool duplicate, HashPosition *pos) {
  HashPosition *p = pos != nullptr ? pos : &const_cast<HashTable *>(ht)->internal;
  bucket *b = current(ht, p);
  if (b == nullptr) return HASH_KEY_NON_EXISTANT;
  if (b->key == nullptr) {
    if (num_index != nullptr) *num_index = b->hash;
    return HASH_KEY_IS_LONG;
  }
  if (str_index != nullptr) *str_index = duplicate ? _estrndup(b->key, b->key_len) : b->key;
  if (str_length != nullptr) *str_length = b->key_len + 1;
  return HASH_KEY_IS_STRING;
}

int kovo_hash_move_forward_ex(HashTable *ht, HashPosition *pos) {
  HashPosition *p = position(ht, pos);
  if (*p >= ht->used) return FAILURE;
  ++*p;
  current(ht, p);
  return SUCCESS;
}

int _array_init(kval *arg) {
  arg->type = IS_ARRAY;
  arg->value.ht = kovo_hash_new(0);
  return SUCCESS;
}

namespace {

int add_assoc(kval *arg, const char *key, kovo_uint key_len, kval *value) {
  int rc = _kovo_hash_add_or_update(arg->value.ht, key, key_len, &value, sizeof(kval *), nullptr,
                                    HASH_UPDATE);
  if (rc != SUCCESS) _kval_ptr_dtor(&value);
  return rc;
}

int add_next(kval *arg, kval *value) {
  int rc = _kovo_hash_index_update_or_next_insert(arg->value.ht, 0, &value, sizeof(kval *), nullptr,
                                                  HASH_NEXT_INSERT);
  if (rc != SUCCESS) _kval_ptr_dtor(&value);
  return rc;
}

kval *string_cell(char *str, kovo_uint length, int duplicate) {
  return duplicate ? tarsk::new_string({str, length}) : tarsk::new_string_owned(str, length);
}

}  // namespace

int add_assoc_long_ex(kval *arg, const char *key, kovo_uint key_len, kovo_long n) {
  return add_assoc(arg, key, key_len, tarsk::new_long(n));
}

int add_assoc_double_ex(kval *arg, const char *key, kovo_uint key_len, double d) {
  return add_assoc(arg, key, key_len, tarsk::new_double(d));
}

int add_assoc_string_ex(kval *arg, const char *key, kovo_uint key_len, char *str, int duplicate) {
  return add_assoc(arg, key, key_len,
                   string_cell(str, static_cast<kovo_uint>(std::strlen(str)), duplicate));
}

int add_assoc_stringl_ex(kval *arg, const char *key, kovo_uint key_len, char *str, kovo_uint length,
                         int duplicate) {
  return add_assoc(arg, key, key_len, string_cell(str, length, duplicate));
}

int add_assoc_kval_ex(kval *arg, const char *key, kovo_uint key_len, kval *value) {
  return add_assoc(arg, key, key_len, value);
}

int add_assoc_resource_ex(kval *arg, const char *key, kovo_uint key_len, int r) {
  kval *cell = tarsk::new_null();
  KVAL_RESOURCE(cell, r);
  return add_assoc(arg, key, key_len, cell);
}

int add_assoc_bool_ex(kval *arg, const char *key, kovo_uint key_len, int b) {
  return add_assoc(arg, key, key_len, tarsk::new_bool(b != 0));
}

int add_assoc_null_ex(kval *arg, const char *key, kovo_uint key_len) {
  return add_assoc(arg, key, key_len, tarsk::new_null());
}

int add_next_index_string(kval *arg, const char *str, int duplicate) {
  return add_next(arg, string_cell(const_cast<char *>(str),
                                   static_cast<kovo_uint>(std::strlen(str)), duplicate));
}

int add_next_index_stringl(kval *arg, const char *str, kovo_uint length, int duplicate) {
  return add_next(arg, string_cell(const_cast<char *>(str), length, duplicate));
}

int add_next_index_long(kval *arg, kovo_long n) { return add_next(arg, tarsk::new_long(n)); }

int add_next_index_kval(kval *arg, kval *value) { return add_next(arg, value); }

int add_index_kval(kval *arg, kovo_ulong index, kval *value) {
  int rc = _kovo_hash_index_update_or_next_insert(arg->value.ht, index, &value, sizeof(kval *),
                                                  nullptr, HASH_UPDATE);
  if (rc != SUCCESS) _kval_ptr_dtor(&value);
  return rc;
}
