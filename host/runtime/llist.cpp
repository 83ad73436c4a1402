// Host linked lists: doubly linked elements carrying a fixed-size copy of
// what was added; request memory unless the list is persistent.
#include "internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// The payload sits inline behind the element header in a single block, so one free releases both.
// The allocator follows l->persistent, and free_element picks its counterpart from the same flag,
// so the flag must not change while elements exist.
kovo_llist_element *new_element(const kovo_llist *l) {
  size_t bytes = sizeof(kovo_llist_element) + l->size;
  void *p = l->persistent ? std::malloc(bytes) : _emalloc(bytes);
  if (p == nullptr) std::abort();
  return static_cast<kovo_llist_element *>(p);
}

void free_element(const kovo_llist *l, kovo_llist_element *e) {
  if (l->persistent) {
    std::free(e);
  } else {
    _efree(e);
  }
}

}  // namespace

// Sets the fields without looking at old contents, so a list that still holds elements must be
// cleaned first.
void kovo_llist_init(kovo_llist *l, size_t size, llist_dtor_func_t dtor, kovo_uchar persistent) {
  l->head = nullptr;
  l->tail = nullptr;
  l->count = 0;
  l->size = size;
  l->dtor = dtor;
  l->persistent = persistent;
}

// Reads exactly l->size bytes from element; the caller keeps its own buffer.
void kovo_llist_add_element(kovo_llist *l, void *element) {
  kovo_llist_element *e = new_element(l);
  std::memcpy(e->data, element, l->size);
  e->next = nullptr;
  e->prev = l->tail;
  if (l->tail != nullptr) {
    l->tail->next = e;
  } else {
    l->head = e;
  }
  l->tail = e;
  ++l->count;
}

// Removes the first match only. A nonzero result from compare means a match, so an ordering
// function that returns 0 for equality does not fit.
void kovo_llist_del_element(kovo_llist *l, void *data, llist_compare_func_t compare) {
  for (kovo_llist_element *e = l->head; e != nullptr; e = e->next) {
    if (!compare(e->data, data)) continue;
    if (e->prev != nullptr) {
      e->prev->next = e->next;
    } else {
      l->head = e->next;
    }
    if (e->next != nullptr) {
      e->next->prev = e->prev;
    } else {
      l->tail = e->prev;
    }
    --l->count;
    // The element is already unlinked and uncounted here, while its payload stays readable until
    // free_element.
    if (l->dtor != nullptr) l->dtor(e->data);
    free_element(l, e);
    return;
  }
}

void kovo_llist_clean(kovo_llist *l) {
  // Detach first: a destructor that looks at the list sees it empty.
  kovo_llist_element *e = l->head;
  l->head = nullptr;
  l->tail = nullptr;
  l->count = 0;
  while (e != nullptr) {
    // Read before the element is freed, since e->next is gone afterwards.
    kovo_llist_element *next = e->next;
    if (l->dtor != nullptr) l->dtor(e->data);
    free_element(l, e);
    e = next;
  }
}

void kovo_llist_copy(kovo_llist *dst, kovo_llist *src) {
  kovo_llist_init(dst, src->size, src->dtor, src->persistent);
  for (kovo_llist_element *e = src->head; e != nullptr; e = e->next)
    kovo_llist_add_element(dst, e->data);
}

size_t kovo_llist_count(kovo_llist *l) { return l->count; }

void *kovo_llist_get_first_ex(kovo_llist *l, kovo_llist_position *pos) {
  if (pos != nullptr) *pos = l->head;
  return l->head != nullptr ? l->head->data : nullptr;
}

// Once the end is reached *pos is null, and further calls keep returning null.
void *kovo_llist_get_next_ex(kovo_llist *, kovo_llist_position *pos) {
  if (pos == nullptr || *pos == nullptr) return nullptr;
  *pos = (*pos)->next;
  return *pos != nullptr ? (*pos)->data : nullptr;
}
