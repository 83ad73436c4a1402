/* Common definitions of the Tarsk host interface: integer widths, result
 * codes, linkage. Every other host header includes this one. */
#ifndef TARSK_API_H
#define TARSK_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TARSK_BEGIN_DECLS extern "C" {
#define TARSK_END_DECLS }
#else
#define TARSK_BEGIN_DECLS
#define TARSK_END_DECLS
#endif

/* A cast in the host's macros that C++ code compiled with -Wold-style-cast
 * accepts: static_cast there, a plain cast in C. */
#ifdef __cplusplus
#define TARSK_CAST(type, value) (static_cast<type>(value))
#else
#define TARSK_CAST(type, value) ((type)(value))
#endif

/* Host symbols keep default visibility even in objects built hidden. */
#define TARSK_API __attribute__((visibility("default")))

/* The host's integer is 32 bits wide, as in the 32-bit interpreter. */
typedef int32_t kovo_long;
typedef uint32_t kovo_ulong;
typedef uint32_t kovo_uint;
typedef unsigned char kovo_uchar;
typedef unsigned char kovo_bool;

#define SUCCESS 0
#define FAILURE -1

/* Diagnostic levels. */
#define E_ERROR 1
#define E_WARNING 2
#define E_NOTICE 8

#endif
