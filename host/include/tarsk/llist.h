/* Host linked lists: elements are copied in (element size fixed at init) and
 * destroyed with the list's element destructor. */
#ifndef TARSK_LLIST_H
#define TARSK_LLIST_H

#include "api.h"

TARSK_BEGIN_DECLS

typedef void (*llist_dtor_func_t)(void *element);
typedef int (*llist_compare_func_t)(void *element, void *data);

typedef struct _kovo_llist_element {
  struct _kovo_llist_element *next;
  struct _kovo_llist_element *prev;
  /* element_size bytes follow, aligned for any object */
  max_align_t data[];
} kovo_llist_element;

typedef struct _kovo_llist {
  kovo_llist_element *head;
  kovo_llist_element *tail;
  size_t count;
  size_t size;
  llist_dtor_func_t dtor;
  kovo_uchar persistent;
} kovo_llist;

typedef kovo_llist_element *kovo_llist_position;

TARSK_API void kovo_llist_init(kovo_llist *l, size_t size, llist_dtor_func_t dtor,
                               kovo_uchar persistent);
TARSK_API void kovo_llist_add_element(kovo_llist *l, void *element);
/* Deletes the first element for which compare(element, data) is 1. */
TARSK_API void kovo_llist_del_element(kovo_llist *l, void *data, llist_compare_func_t compare);
/* Runs the destructor on every element, first to last, and empties the list. */
TARSK_API void kovo_llist_clean(kovo_llist *l);
/* dst becomes a new list with bytewise copies of src's elements. */
TARSK_API void kovo_llist_copy(kovo_llist *dst, kovo_llist *src);
TARSK_API size_t kovo_llist_count(kovo_llist *l);
TARSK_API void *kovo_llist_get_first_ex(kovo_llist *l, kovo_llist_position *pos);
TARSK_API void *kovo_llist_get_next_ex(kovo_llist *l, kovo_llist_position *pos);

TARSK_END_DECLS

#endif
