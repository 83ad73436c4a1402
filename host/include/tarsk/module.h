/* Loadable modules: the module record, function entries and argument
 * information the host reads from get_module(), and the calls a module's
 * functions make to the host (arguments, constants, script calls,
 * diagnostics, output, information page). */
#ifndef TARSK_MODULE_H
#define TARSK_MODULE_H

#include "hash.h"
#include "resource.h"

TARSK_BEGIN_DECLS

#define KOVO_MODULE_API_NO 20060613

/* Every handler receives these; modules use only ht (the argument count)
 * and return_value (the result cell, null on entry). */
#define INTERNAL_FUNCTION_PARAMETERS                                           \
  int ht, kval *return_value, kval **return_value_ptr __attribute__((unused)), \
      kval *this_ptr __attribute__((unused)), int return_value_used __attribute__((unused))
typedef void (*kovo_handler)(INTERNAL_FUNCTION_PARAMETERS);

typedef struct _kovo_arg_info {
  const char *name;
  kovo_uint name_len; /* without the NUL */
  const char *class_name;
  kovo_uint class_name_len;
  kovo_uchar array_type_hint;
  kovo_uchar allow_null;
  kovo_uchar pass_by_reference;
  kovo_uchar return_reference;
  /* In the header entry: required leading arguments, -1 for all declared. */
  int required_num_args;
} kovo_arg_info;

typedef struct _kovo_function_entry {
  const char *fname;
  kovo_handler handler;
  const kovo_arg_info *arg_info; /* header entry first, then the arguments */
  kovo_uint num_args;            /* declared arguments, header not counted */
  kovo_uint flags;
} kovo_function_entry;

/* A setting a module declares in its record, as it declares its functions:
 * the host takes `-s name=value` for it and lists it in -h, -i and the docs
 * like its own settings. Before the module starts, and again whenever the
 * setting changes, the host publishes the value to `global`: a text
 * (char *, null while unset), a flag (kovo_bool: "1", "on" or "true" in any
 * case) or a number (kovo_long, 0 while unset; a value that is not a
 * decimal number is refused). */
typedef enum { TARSK_SETTING_TEXT, TARSK_SETTING_FLAG, TARSK_SETTING_NUMBER } tarsk_setting_kind;

typedef struct _tarsk_setting_entry {
  const char *name; /* "<module>.<setting>"; null ends the table */
  tarsk_setting_kind kind;
  void *global;
  const char *values; /* what it takes, one line */
  const char *effect; /* what it does, one line */
} tarsk_setting_entry;

typedef struct _kovo_module_entry kovo_module_entry;
struct _kovo_module_entry {
  unsigned short size;
  unsigned int kovo_api;
  unsigned char kovo_debug;
  unsigned char zts;
  const tarsk_setting_entry *ini_entry; /* the module's settings, or null */
  const void *deps;
  const char *name;
  const kovo_function_entry *functions;
  int (*module_startup_func)(int type, int module_number);
  int (*module_shutdown_func)(int type, int module_number);
  int (*request_startup_func)(int type, int module_number);
  int (*request_shutdown_func)(int type, int module_number);
  void (*info_func)(kovo_module_entry *module);
  const char *version;
  kovo_uint globals_size;
  void *globals_ptr;
  void (*globals_ctor)(void *globals);
  void (*globals_dtor)(void *globals);
  int (*post_deactivate_func)(void);
  int module_started;
  unsigned char type;
  void *handle;
  int module_number;
};

#define MODULE_PERSISTENT 1

/* Arguments of the running function. kovo_get_parameters_ex fills param_count
 * kval ** slots (varargs kval ***) and fails unless exactly that many were
 * passed. */
TARSK_API int kovo_get_parameters_ex(int param_count, ...);
/* Warns "<function>(): Wrong parameter count". */
TARSK_API void kovo_wrong_param_count(void);
/* Formats: l (kovo_long *), d (double *), b (kovo_bool *), s (char **, int *),
 * z (kval **, any value), a (kval **, an array), r (kval **, a resource);
 * '|' starts the optional ones. On a mismatch warns and returns FAILURE.
 * For z, a and r the caller passes the address of a kval * that receives the
 * argument's cell itself, so a by-reference argument changes where it lives.
 * s converts a separated copy in the argument's slot. */
TARSK_API int kovo_parse_parameters(int num_args, const char *type_spec, ...);

/* Constants. */
#define CONST_CS (1 << 0)
#define CONST_PERSISTENT (1 << 1)
/* name_len includes the NUL. */
TARSK_API void kovo_register_long_constant(const char *name, kovo_uint name_len, kovo_long lval,
                                           int flags, int module_number);

/* Calling script functions. */
typedef struct _kovo_function_table kovo_function_table;

typedef struct _kovo_fcall_info {
  size_t size;
  kovo_function_table *function_table;
  kval *function_name;     /* callable: a string naming a function */
  HashTable *symbol_table; /* null */
  kval **retval_ptr_ptr;   /* receives the result cell, or stays null */
  kovo_uint param_count;
  kval ***params;
  kval **object_pp; /* null */
  kovo_bool no_separation;
} kovo_fcall_info;

/* Filled on the first call through it; all zero when fresh. */
typedef struct _kovo_fcall_info_cache {
  kovo_bool initialized;
  void *function_handler;
  void *calling_scope;
  kval **object_pp;
} kovo_fcall_info_cache;

extern TARSK_API const kovo_fcall_info_cache empty_fcall_info_cache;

/* SUCCESS when the function ran (a result, if any, is in *retval_ptr_ptr and
 * belongs to the caller); FAILURE when it could not be called or the request
 * is ending. Never unwinds into the caller. */
TARSK_API int kovo_call_function(kovo_fcall_info *fci, kovo_fcall_info_cache *fci_cache);

/* Non-zero once the request is ending: exit(), a fatal error, or a signal
 * that ends the command. A module then stops what it is doing, and a
 * transfer it runs ends at libcurl's next progress report. */
TARSK_API int tarsk_request_ending(void);

/* Diagnostics: "<script>:<line>: warning: <function>(): <text>". */
/* Writes text[0, n) to out as a diagnostic line shows it: control bytes
 * (below 0x20, and 0x7f) as \xHH, so a text from outside cannot end the line
 * early or forge one. out has room for 4 * n bytes; returns the length
 * written (no NUL is added). */
TARSK_API size_t tarsk_escape_control_bytes(const char *text, size_t n, char *out);
TARSK_API void tarsk_error_docref0(const char *docref, int type, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
TARSK_API void kovo_error(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Script output (binary-safe); returns the bytes written. */
TARSK_API int tarsk_body_write(const char *str, kovo_uint length);

/* Information page. */
TARSK_API void tarsk_info_print_table_start(void);
TARSK_API void tarsk_info_print_table_row(int num_cols, ...);
TARSK_API void tarsk_info_print_table_end(void);

TARSK_END_DECLS

#endif
