/* Request memory. Every block is tracked; at the end of a request the host
 * frees what is left and reports each leaked block. */
#ifndef TARSK_MEMORY_H
#define TARSK_MEMORY_H

#include "api.h"

TARSK_BEGIN_DECLS

TARSK_API void *_emalloc(size_t size);
TARSK_API void *_ecalloc(size_t count, size_t size);
/* _erealloc(NULL, n) allocates. */
TARSK_API void *_erealloc(void *ptr, size_t size);
TARSK_API void _efree(void *ptr);
/* Copy of the first length bytes plus a terminating NUL. */
TARSK_API char *_estrndup(const char *s, size_t length);
TARSK_API char *_estrdup(const char *s);

TARSK_END_DECLS

#endif
