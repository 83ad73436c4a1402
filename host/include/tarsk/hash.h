/* Ordered hash tables with integer and string keys: the host's arrays, symbol
 * tables and function table. Elements are kval pointers (nDataSize is always
 * sizeof(kval *)); the table owns one count of each and drops it on removal.
 * String key lengths include the terminating NUL ("url" has length 4). A string
 * key that reads as a decimal integer is stored as that integer key. */
#ifndef TARSK_HASH_H
#define TARSK_HASH_H

#include "value.h"

TARSK_BEGIN_DECLS

/* A position in a table's order; the internal pointer is one of these. */
typedef kovo_uint HashPosition;

#define HASH_KEY_IS_STRING 1
#define HASH_KEY_IS_LONG 2
#define HASH_KEY_NON_EXISTANT 3

/* Flags of the add/update calls. */
#define HASH_UPDATE (1 << 0)
#define HASH_ADD (1 << 1)
#define HASH_NEXT_INSERT (1 << 2)

TARSK_API HashTable *kovo_hash_new(kovo_uint size_hint);
/* Destroys every element and frees the table. */
TARSK_API void kovo_hash_destroy(HashTable *ht);
TARSK_API kovo_uint kovo_hash_num_elements(const HashTable *ht);
/* Copy of the table whose cells are shared (one more count each). */
TARSK_API HashTable *kovo_hash_copy(const HashTable *src);

TARSK_API int _kovo_hash_add_or_update(HashTable *ht, const char *arKey, kovo_uint nKeyLength,
                                       void *pData, kovo_uint nDataSize, void **pDest, int flag);
TARSK_API int _kovo_hash_index_update_or_next_insert(HashTable *ht, kovo_ulong h, void *pData,
                                                     kovo_uint nDataSize, void **pDest, int flag);
/* *pData receives the address of the stored kval pointer (a kval **). */
TARSK_API int kovo_hash_find(const HashTable *ht, const char *arKey, kovo_uint nKeyLength,
                             void **pData);
TARSK_API int kovo_hash_index_find(const HashTable *ht, kovo_ulong h, void **pData);
TARSK_API int kovo_hash_del(HashTable *ht, const char *arKey, kovo_uint nKeyLength);
TARSK_API int kovo_hash_index_del(HashTable *ht, kovo_ulong h);

/* Iteration: pos NULL means the table's internal pointer. */
TARSK_API void kovo_hash_internal_pointer_reset_ex(HashTable *ht, HashPosition *pos);
TARSK_API int kovo_hash_get_current_data_ex(HashTable *ht, void **pData, HashPosition *pos);
/* String keys are handed out with their length including the NUL; with
 * duplicate 0 the pointer is the table's own. Integer keys are signed 32-bit
 * values carried in *num_index. */
TARSK_API int kovo_hash_get_current_key_ex(const HashTable *ht, char **str_index,
                                           kovo_uint *str_length, kovo_ulong *num_index,
                                           kovo_bool duplicate, HashPosition *pos);
TARSK_API int kovo_hash_move_forward_ex(HashTable *ht, HashPosition *pos);

/* Arrays held in cells. */
TARSK_API int _array_init(kval *arg);
TARSK_API int add_assoc_long_ex(kval *arg, const char *key, kovo_uint key_len, kovo_long n);
TARSK_API int add_assoc_double_ex(kval *arg, const char *key, kovo_uint key_len, double d);
/* duplicate 1 copies str; 0 hands over str (request memory). */
TARSK_API int add_assoc_string_ex(kval *arg, const char *key, kovo_uint key_len, char *str,
                                  int duplicate);
TARSK_API int add_assoc_stringl_ex(kval *arg, const char *key, kovo_uint key_len, char *str,
                                   kovo_uint length, int duplicate);
/* Stores value, handing over one count of it. */
TARSK_API int add_assoc_kval_ex(kval *arg, const char *key, kovo_uint key_len, kval *value);
TARSK_API int add_assoc_resource_ex(kval *arg, const char *key, kovo_uint key_len, int r);
TARSK_API int add_assoc_bool_ex(kval *arg, const char *key, kovo_uint key_len, int b);
TARSK_API int add_assoc_null_ex(kval *arg, const char *key, kovo_uint key_len);
TARSK_API int add_next_index_string(kval *arg, const char *str, int duplicate);
TARSK_API int add_next_index_stringl(kval *arg, const char *str, kovo_uint length, int duplicate);
TARSK_API int add_next_index_long(kval *arg, kovo_long n);
TARSK_API int add_next_index_kval(kval *arg, kval *value);
TARSK_API int add_index_kval(kval *arg, kovo_ulong index, kval *value);

TARSK_END_DECLS

#endif
