/* Value cells (kval) and their operations.
 *
 * A kval holds one value, a reference count, its kind and an is-reference
 * flag. A cell with refcount > 1 and is_ref 0 is shared copy-on-write: whoever
 * wants to change it first separates it (SEPARATE_KVAL), which drops one count
 * from the shared cell and puts a private copy in the slot. A cell with is_ref
 * 1 is a reference: every slot that holds it sees every change. Strings own a
 * NUL-terminated buffer in request memory; arrays own a HashTable; objects and
 * resources are handles (copying adds a count to the object or resource). */
#ifndef TARSK_VALUE_H
#define TARSK_VALUE_H

#include "api.h"

TARSK_BEGIN_DECLS

typedef struct _kovo_hash HashTable;
typedef struct _kval kval;
typedef struct _kovo_object kovo_object;

/* Kinds. The kinds above IS_BOOL own storage or a count (copy and destroy
 * matter for them only). */
#define IS_NULL 0
#define IS_LONG 1
#define IS_DOUBLE 2
#define IS_BOOL 3
#define IS_ARRAY 4
#define IS_OBJECT 5
#define IS_STRING 6
#define IS_RESOURCE 7

typedef struct {
  /* Property table of an object; null when it has none. */
  HashTable *(*get_properties)(kval *object);
} kovo_object_handlers;

/* An object: a counted handle shared by every cell that holds it. */
struct _kovo_object {
  kovo_uint refcount;
  HashTable *properties;
  const kovo_object_handlers *handlers;
};

typedef union {
  kovo_long lval; /* integer, boolean and resource number */
  double dval;
  struct {
    char *val; /* NUL-terminated, request memory */
    int len;
  } str;
  HashTable *ht;
  kovo_object *obj;
} kvalue_value;

struct _kval {
  kvalue_value value;
  kovo_uint refcount;
  kovo_uchar type;
  kovo_uchar is_ref;
};

/* Accessors. */
#define K_TYPE_P(z) ((z)->type)
#define K_LVAL_P(z) ((z)->value.lval)
#define K_BVAL_P(z) TARSK_CAST(kovo_bool, (z)->value.lval)
#define K_DVAL_P(z) ((z)->value.dval)
#define K_STRVAL_P(z) ((z)->value.str.val)
#define K_STRLEN_P(z) ((z)->value.str.len)
#define K_ARRVAL_P(z) ((z)->value.ht)
#define K_RESVAL_P(z) ((z)->value.lval)
#define K_OBJ_P(z) ((z)->value.obj)

/* Copy constructor for the kinds above IS_BOOL: after a bitwise copy of a
 * cell, gives the copy storage of its own (string, array) or a count on the
 * shared handle (object, resource). */
TARSK_API void _kval_copy_ctor_func(kval *value);
/* Destroys what the cell's value owns (kinds above IS_BOOL); the cell stays. */
TARSK_API void _kval_dtor_func(kval *value);
/* Drops one count of *value; at zero destroys the value and frees the cell. */
TARSK_API void _kval_ptr_dtor(kval **value);
TARSK_API void kval_add_ref(kval **value);

/* Conversions in place (the caller separates first when the cell is shared). */
TARSK_API void convert_to_long(kval *op);
/* The host's integer for a double, as convert_to_long makes it: the low 32
 * bits of the value truncated toward zero; NaN and the infinities give 0. */
TARSK_API kovo_long tarsk_double_to_long(double d);
/* A 64-bit figure for a double: truncated toward zero, pinned to the 64-bit
 * range (the infinities to its ends); NaN gives 0. */
TARSK_API int64_t tarsk_double_to_int64(double d);
/* Sets a cell to a 64-bit figure: the host's integer while it fits, a float
 * past. */
TARSK_API void tarsk_set_int64(kval *cell, int64_t value);
TARSK_API void convert_to_double(kval *op);
TARSK_API void convert_to_boolean(kval *op);
TARSK_API void _convert_to_string(kval *op);
TARSK_API void convert_to_array(kval *op);

/* Property table of an object cell through its handlers, or null. */
TARSK_API HashTable *kovo_object_get_properties(kval *object);

/* A fresh cell from request memory: null, count 1, not a reference. */
TARSK_API kval *kovo_new_kval(void);

#define kval_copy_ctor(z)                               \
  do {                                                  \
    if (K_TYPE_P(z) > IS_BOOL) _kval_copy_ctor_func(z); \
  } while (0)
#define kval_dtor(z)                               \
  do {                                             \
    if (K_TYPE_P(z) > IS_BOOL) _kval_dtor_func(z); \
  } while (0)

#define INIT_PKVAL(z)  \
  do {                 \
    (z)->refcount = 1; \
    (z)->is_ref = 0;   \
  } while (0)
#define ALLOC_KVAL(z) ((z) = TARSK_CAST(kval *, _emalloc(sizeof(kval))))
#define MAKE_STD_KVAL(z) ((z) = kovo_new_kval())

/* Replaces a shared, non-reference cell in *slot by a private copy. */
#define SEPARATE_KVAL(slot)                                     \
  do {                                                          \
    kval *orig_ = *(slot);                                      \
    if (orig_->refcount > 1 && !orig_->is_ref) {                \
      kval *copy_ = TARSK_CAST(kval *, _emalloc(sizeof(kval))); \
      *copy_ = *orig_;                                          \
      kval_copy_ctor(copy_);                                    \
      copy_->refcount = 1;                                      \
      copy_->is_ref = 0;                                        \
      orig_->refcount--;                                        \
      *(slot) = copy_;                                          \
    }                                                           \
  } while (0)

#define convert_to_long_ex(slot)        \
  do {                                  \
    if (K_TYPE_P(*(slot)) != IS_LONG) { \
      SEPARATE_KVAL(slot);              \
      convert_to_long(*(slot));         \
    }                                   \
  } while (0)
#define convert_to_string_ex(slot)        \
  do {                                    \
    if (K_TYPE_P(*(slot)) != IS_STRING) { \
      SEPARATE_KVAL(slot);                \
      _convert_to_string(*(slot));        \
    }                                     \
  } while (0)

/* Setting a cell's value (the cell's old value must already be destroyed). */
#define KVAL_NULL(z) (K_TYPE_P(z) = IS_NULL)
#define KVAL_LONG(z, l) (K_TYPE_P(z) = IS_LONG, K_LVAL_P(z) = (l))
#define KVAL_BOOL(z, b) (K_TYPE_P(z) = IS_BOOL, K_LVAL_P(z) = ((b) != 0))
#define KVAL_DOUBLE(z, d) (K_TYPE_P(z) = IS_DOUBLE, K_DVAL_P(z) = (d))
#define KVAL_RESOURCE(z, r) (K_TYPE_P(z) = IS_RESOURCE, K_LVAL_P(z) = (r))
/* Takes ownership of s (request memory, NUL-terminated, l bytes). */
#define KVAL_STRINGL_OWNED(z, s, l) \
  (K_TYPE_P(z) = IS_STRING, K_STRVAL_P(z) = (s), K_STRLEN_P(z) = TARSK_CAST(int, l))
#define KVAL_STRINGL(z, s, l) KVAL_STRINGL_OWNED(z, _estrndup((s), (l)), (l))
#define KVAL_EMPTY_STRING(z) KVAL_STRINGL(z, "", 0)

#define RETVAL_NULL() KVAL_NULL(return_value)
#define RETVAL_FALSE KVAL_BOOL(return_value, 0)
#define RETVAL_TRUE KVAL_BOOL(return_value, 1)
#define RETVAL_LONG(l) KVAL_LONG(return_value, l)
#define RETVAL_DOUBLE(d) KVAL_DOUBLE(return_value, d)
#define RETVAL_STRINGL(s, l) KVAL_STRINGL(return_value, s, l)
#define RETURN_NULL() \
  do {                \
    RETVAL_NULL();    \
    return;           \
  } while (0)
#define RETURN_FALSE \
  do {               \
    RETVAL_FALSE;    \
    return;          \
  } while (0)
#define RETURN_TRUE \
  do {              \
    RETVAL_TRUE;    \
    return;         \
  } while (0)
#define RETURN_LONG(l) \
  do {                 \
    RETVAL_LONG(l);    \
    return;            \
  } while (0)
#define RETURN_STRINGL(s, l) \
  do {                       \
    RETVAL_STRINGL(s, l);    \
    return;                  \
  } while (0)

TARSK_END_DECLS

#include "memory.h"

#endif
