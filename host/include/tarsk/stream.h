/* Host streams, stream wrappers, contexts and notifiers. Every stream is a
 * resource of the one type tarsk_file_le_stream() returns ("File-Handle");
 * dropping its last count frees the stream. */
#ifndef TARSK_STREAM_H
#define TARSK_STREAM_H

#include <stdio.h>
#include <sys/types.h>

#include "module.h"

TARSK_BEGIN_DECLS

typedef struct _tarsk_stream tarsk_stream;
typedef struct _tarsk_stream_wrapper tarsk_stream_wrapper;
typedef struct _tarsk_stream_context tarsk_stream_context;
typedef struct _tarsk_stream_notifier tarsk_stream_notifier;

typedef struct _tarsk_stream_statbuf {
  struct stat *sb;
} tarsk_stream_statbuf;

/* Operations of a stream kind, in the host's slot order. */
typedef struct _tarsk_stream_ops {
  size_t (*write)(tarsk_stream *stream, const char *buf, size_t count);
  size_t (*read)(tarsk_stream *stream, char *buf, size_t count);
  int (*close)(tarsk_stream *stream, int close_handle);
  int (*flush)(tarsk_stream *stream);
  const char *label;
  int (*seek)(tarsk_stream *stream, off_t offset, int whence, off_t *newoffset);
  int (*cast)(tarsk_stream *stream, int castas, void **ret);
  int (*stat)(tarsk_stream *stream, tarsk_stream_statbuf *ssb);
  int (*set_option)(tarsk_stream *stream, int option, int value, void *ptrparam);
} tarsk_stream_ops;

typedef struct _tarsk_stream_wrapper_ops {
  tarsk_stream *(*stream_opener)(tarsk_stream_wrapper *wrapper, char *filename, char *mode,
                                 int options, char **opened_path, tarsk_stream_context *context);
  int (*stream_closer)(tarsk_stream_wrapper *wrapper, tarsk_stream *stream);
  int (*stream_stat)(tarsk_stream_wrapper *wrapper, tarsk_stream *stream,
                     tarsk_stream_statbuf *ssb);
  int (*url_stat)(tarsk_stream_wrapper *wrapper, char *url, int flags, tarsk_stream_statbuf *ssb,
                  tarsk_stream_context *context);
  tarsk_stream *(*dir_opener)(tarsk_stream_wrapper *wrapper, char *filename, char *mode,
                              int options, char **opened_path, tarsk_stream_context *context);
  const char *label;
  int (*unlink)(tarsk_stream_wrapper *wrapper, char *url, int options,
                tarsk_stream_context *context);
  int (*rename)(tarsk_stream_wrapper *wrapper, char *url_from, char *url_to, int options,
                tarsk_stream_context *context);
  int (*stream_mkdir)(tarsk_stream_wrapper *wrapper, char *url, int mode, int options,
                      tarsk_stream_context *context);
  int (*stream_rmdir)(tarsk_stream_wrapper *wrapper, char *url, int options,
                      tarsk_stream_context *context);
} tarsk_stream_wrapper_ops;

struct _tarsk_stream_wrapper {
  const tarsk_stream_wrapper_ops *wops;
  void *abstract;
  int is_url;
  int err_count;
  int err_stack;
};

/* Notification codes and the progress bit of a notifier's mask. */
#define TARSK_STREAM_NOTIFY_RESOLVE 1
#define TARSK_STREAM_NOTIFY_CONNECT 2
#define TARSK_STREAM_NOTIFY_AUTH_REQUIRED 3
#define TARSK_STREAM_NOTIFY_MIME_TYPE_IS 4
#define TARSK_STREAM_NOTIFY_FILE_SIZE_IS 5
#define TARSK_STREAM_NOTIFY_REDIRECTED 6
#define TARSK_STREAM_NOTIFY_PROGRESS 7
#define TARSK_STREAM_NOTIFIER_PROGRESS 1

typedef void (*tarsk_stream_notification_func)(tarsk_stream_context *context, int notifycode,
                                               int severity, char *xmsg, int xcode,
                                               size_t bytes_sofar, size_t bytes_max, void *ptr);

struct _tarsk_stream_notifier {
  tarsk_stream_notification_func func;
  void (*dtor)(tarsk_stream_notifier *notifier);
  void *ptr;
  int mask;
  size_t progress;
  size_t progress_max;
};

struct _tarsk_stream_context {
  tarsk_stream_notifier *notifier; /* null when none */
  kval *options;                   /* array: wrapper name => array of options */
  int rsrc_id;
};

struct _tarsk_stream {
  const tarsk_stream_ops *ops;
  void *abstract;    /* the stream kind's own record */
  kval *wrapperdata; /* owned by the stream, destroyed when it is freed */
  tarsk_stream_context *context;
  int rsrc_id;
  int eof;
  char mode[16];
  /* Resource number of `context`, on which the stream holds one count; kept
   * apart so the count can be given back after the context has gone. */
  int context_rsrc_id;
};

/* Cast kinds and flags. */
#define TARSK_STREAM_AS_STDIO 0
#define TARSK_STREAM_AS_FD 1
#define TARSK_STREAM_CAST_TRY_HARD (-0x7fffffff - 1) /* the sign bit */
#define REPORT_ERRORS 8

/* Close options of _tarsk_stream_free. */
#define TARSK_STREAM_FREE_CALL_DTOR 1
#define TARSK_STREAM_FREE_RELEASE_STREAM 2
#define TARSK_STREAM_FREE_CLOSE (TARSK_STREAM_FREE_CALL_DTOR | TARSK_STREAM_FREE_RELEASE_STREAM)

/* Open-flag bit for openers that must not hand back a lazily filled stream. */
#define TARSK_STREAM_MUST_SEEK 0x20

TARSK_API int tarsk_file_le_stream(void);
/* Makes a stream of the given kind, registered as a resource (count 1). */
TARSK_API tarsk_stream *_tarsk_stream_alloc(const tarsk_stream_ops *ops, void *abstract,
                                            const char *persistent_id, const char *mode);
/* Closes the stream (mode bit 1: run the kind's close; bit 2: release the
 * stream and its resource). */
TARSK_API int _tarsk_stream_free(tarsk_stream *stream, int close_options);
TARSK_API size_t _tarsk_stream_read(tarsk_stream *stream, char *buf, size_t size);
TARSK_API size_t _tarsk_stream_write(tarsk_stream *stream, const char *buf, size_t count);
/* whence as fseek; 0 on success. */
TARSK_API int _tarsk_stream_seek(tarsk_stream *stream, off_t offset, int whence);
TARSK_API off_t _tarsk_stream_tell(tarsk_stream *stream);
TARSK_API int _tarsk_stream_eof(tarsk_stream *stream);
/* SUCCESS and *ret set, or FAILURE (warning when flags has REPORT_ERRORS). */
TARSK_API int _tarsk_stream_cast(tarsk_stream *stream, int castas, void **ret, int flags);
/* The host's rule for its own writes, for a module that writes to a FILE *
 * it was given: call it right after a write, flush or close failed; when the
 * file was a pipe nobody reads (errno EPIPE) the process ends as SIGPIPE
 * would. */
TARSK_API void tarsk_end_on_broken_pipe(void);

/* Plain file streams (backed by a FILE *). */
TARSK_API tarsk_stream *_tarsk_stream_fopen(const char *path, const char *mode);
/* An anonymous temporary file. */
TARSK_API tarsk_stream *_tarsk_stream_fopen_tmpfile(int dummy);
/* Keeps up to max_memory_usage bytes in memory, then spills to a temporary
 * file. */
TARSK_API tarsk_stream *_tarsk_stream_temp_create(int mode, size_t max_memory_usage);

/* URL stream wrappers, by scheme. A path of the form "scheme://..." whose
 * scheme (letters, digits, '+', '-', '.'; compared without regard to case)
 * has a wrapper opens through that wrapper; any other path is a local file.
 * "file" cannot be registered: file: URLs stay local files, under the local
 * checks. The wrapper record must outlive its registration. */
TARSK_API int tarsk_register_url_stream_wrapper(const char *protocol,
                                                tarsk_stream_wrapper *wrapper);
TARSK_API int tarsk_unregister_url_stream_wrapper(const char *protocol);
/* The wrapper that opens path, or null for a local file. */
TARSK_API tarsk_stream_wrapper *tarsk_locate_url_wrapper(const char *path);
/* Opens path through its wrapper (options and context passed on), or as a
 * local file with _tarsk_stream_fopen. Null after a warning. */
TARSK_API tarsk_stream *_tarsk_stream_open_wrapper_ex(const char *path, const char *mode,
                                                      int options, char **opened_path,
                                                      tarsk_stream_context *context);

/* Contexts: resources of the type tarsk_le_stream_context() returns
 * ("stream-context"). */
TARSK_API int tarsk_le_stream_context(void);
TARSK_API tarsk_stream_context *tarsk_stream_context_alloc(void);
TARSK_API void tarsk_stream_context_free(tarsk_stream_context *context);
TARSK_API tarsk_stream_context *tarsk_stream_context_set(tarsk_stream *stream,
                                                         tarsk_stream_context *context);
/* SUCCESS with *optionvalue pointing at the stored kval pointer, or FAILURE. */
TARSK_API int tarsk_stream_context_get_option(tarsk_stream_context *context,
                                              const char *wrappername, const char *optionname,
                                              kval ***optionvalue);
/* Stores a copy of optionvalue (one more count). */
TARSK_API int tarsk_stream_context_set_option(tarsk_stream_context *context,
                                              const char *wrappername, const char *optionname,
                                              kval *optionvalue);
TARSK_API tarsk_stream_notifier *tarsk_stream_notification_alloc(void);
TARSK_API void tarsk_stream_notification_free(tarsk_stream_notifier *notifier);
TARSK_API void tarsk_stream_notification_notify(tarsk_stream_context *context, int notifycode,
                                                int severity, char *xmsg, int xcode,
                                                size_t bytes_sofar, size_t bytes_max, void *ptr);

TARSK_END_DECLS

#endif
