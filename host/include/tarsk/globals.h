/* Host settings and executor state that modules read, and the access checks
 * and URL parser that go with them. */
#ifndef TARSK_GLOBALS_H
#define TARSK_GLOBALS_H

#include "module.h"

TARSK_BEGIN_DECLS

typedef struct {
  kovo_bool safe_mode;
  char *open_basedir;    /* ':'-separated directories, or null */
  kovo_bool url_streams; /* modules may register URL stream wrappers */
} tarsk_core_globals;

typedef struct {
  char *user_agent;      /* null when not set */
  double stream_timeout; /* seconds a URL stream's open or read waits */
} tarsk_file_globals;

typedef struct {
  kovo_function_table *function_table;
  HashTable *active_symbol_table; /* variables of the running function */
} kovo_executor_globals;

extern TARSK_API tarsk_core_globals core_globals;
extern TARSK_API tarsk_file_globals file_globals;
extern TARSK_API kovo_executor_globals executor_globals;

/* Sets the variable `name` of the script code that called the running
 * native function to `value`, whose one count it takes (the cell must not be
 * a reference). A variable bound by reference keeps its binding: the shared
 * cell takes the value. FAILURE (value released) when no script code called. */
TARSK_API int tarsk_set_caller_variable(const char *name, kval *value);

#define PG(v) (core_globals.v)
#define FG(v) (file_globals.v)
#define EG(v) (executor_globals.v)

/* 0 when path resolves inside open_basedir (or none is set); otherwise warns
 * and returns -1. */
TARSK_API int tarsk_check_open_basedir(const char *path);

#define CHECKUID_DISALLOW_FILE_NOT_EXISTS 0
#define CHECKUID_ALLOW_FILE_NOT_EXISTS 1
#define CHECKUID_CHECK_FILE_AND_DIR 2
#define CHECKUID_ALLOW_ONLY_DIR 3
#define CHECKUID_CHECK_MODE_PARAM 4
#define CHECKUID_ALLOW_ONLY_FILE 5
/* Non-zero when the owner of the file (or of its folder when the file does
 * not exist) is the owner of the running script; otherwise warns, returns 0. */
TARSK_API int tarsk_checkuid(const char *filename, const char *fopen_mode, int mode);

/* Parsed URL; every part is a NUL-terminated copy or null. Control bytes
 * (below 0x20, and 0x7F) in every part are replaced by '_'. */
typedef struct _tarsk_url {
  char *scheme;
  char *user;
  char *pass;
  char *host;
  unsigned short port;
  char *path;
  char *query;
  char *fragment;
} tarsk_url;

TARSK_API tarsk_url *tarsk_url_parse_ex(const char *str, int length);
TARSK_API void tarsk_url_free(tarsk_url *url);

TARSK_END_DECLS

#endif
