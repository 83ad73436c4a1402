/* Resources: counted entries (pointer, type, count) in the request's resource
 * list. A resource cell holds the entry's number; copying the cell adds a
 * count, destroying it drops one; at zero the type's destructor runs. */
#ifndef TARSK_RESOURCE_H
#define TARSK_RESOURCE_H

#include "value.h"

TARSK_BEGIN_DECLS

typedef struct _kovo_rsrc_list_entry {
  void *ptr;
  int type;
  int refcount;
} kovo_rsrc_list_entry;

typedef void (*rsrc_dtor_func_t)(kovo_rsrc_list_entry *rsrc);

/* Registers a resource type; returns its number. type_name is the list name
 * that resource_type() reports. */
TARSK_API int kovo_register_list_destructors_ex(rsrc_dtor_func_t ld, rsrc_dtor_func_t pld,
                                                const char *type_name, int module_number);
/* The end of a request releases every entry left, whatever its count: those
 * of a higher sweep level first, newest first within a level. A type whose
 * records hold counts on other resources takes a level above theirs, so that
 * it goes before what it holds. Types start at level 0. */
TARSK_API void tarsk_set_resource_sweep_level(int type, int level);
/* Adds a resource with count 1; when rsrc_result is not null it becomes a
 * resource cell holding the new number. Returns the number. */
TARSK_API int kovo_register_resource(kval *rsrc_result, void *rsrc_pointer, int rsrc_type);
/* The pointer behind a resource cell whose type is one of the num_resource_types
 * types that follow (ints); otherwise warns, naming resource_type_name, and
 * returns null. default_id -1 means: take the number from *passed_id. */
TARSK_API void *kovo_fetch_resource(kval **passed_id, int default_id,
                                    const char *resource_type_name, int *found_resource_type,
                                    int num_resource_types, ...);
/* Entry lookup without a warning: the pointer and type of a live resource. */
TARSK_API void *kovo_list_find(int id, int *type);
TARSK_API int _kovo_list_addref(int id);
/* Drops one count; at zero runs the destructor and removes the entry. */
TARSK_API int _kovo_list_delete(int id);
/* Type name of the live resource numbered id, or null. */
TARSK_API const char *kovo_rsrc_list_get_rsrc_type(int id);

TARSK_END_DECLS

#endif
