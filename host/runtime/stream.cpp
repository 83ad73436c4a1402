// Host streams: the "File-Handle" resource type every stream belongs to,
// the generic operations, plain file streams (a FILE *), anonymous temporary
// files, temporary streams that spill from memory to a file at a limit, and
// stream contexts with their options and notifier.
#include "internal.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// ---- the resource types ----

void release_stream_resource(kovo_rsrc_list_entry *entry) {
  _tarsk_stream_free(static_cast<tarsk_stream *>(entry->ptr), TARSK_STREAM_FREE_CLOSE);
}

// The context owns its notifier and its options array, and both go with it, so a notifier must not
// be shared between two contexts.
void release_context_resource(kovo_rsrc_list_entry *entry) {
  auto *context = static_cast<tarsk_stream_context *>(entry->ptr);
  if (context->notifier != nullptr) tarsk_stream_notification_free(context->notifier);
  _kval_ptr_dtor(&context->options);
  _efree(context);
}

// A closed stream keeps this record until it is released, so no operation
// reaches the kind's closed state.
const tarsk_stream_ops closed_ops = {nullptr, nullptr, nullptr, nullptr, "closed",
                                     nullptr, nullptr, nullptr, nullptr};

// ---- plain files ----

FILE *file_of(tarsk_stream *stream) { return static_cast<FILE *>(stream->abstract); }

// A file may be a pipe: a write, flush or close that finds no reader ends
// the process as SIGPIPE would (stdio reports it at whichever of the three
// makes the write(2)).
size_t file_write(tarsk_stream *stream, const char *buf, size_t count) {
  const size_t n = std::fwrite(buf, 1, count, file_of(stream));
  if (n < count) tarsk::end_on_broken_pipe();
  return n;
}

// The end is noticed by a short read: reading exactly the last 10 bytes of a file leaves eof at 0,
// and the next read, which gets nothing, sets it. A short read caused by an error leaves eof
// alone.
size_t file_read(tarsk_stream *stream, char *buf, size_t count) {
  size_t n = std::fread(buf, 1, count, file_of(stream));
  if (n < count && std::feof(file_of(stream))) stream->eof = 1;
  return n;
}

// With close_handle 0 the FILE stays open for whoever else holds it; _tarsk_stream_free passes 1.
int file_close(tarsk_stream *stream, int close_handle) {
  if (!close_handle) return 0;
  const int result = std::fclose(file_of(stream));
  if (result != 0) tarsk::end_on_broken_pipe();
  return result;
}

int file_flush(tarsk_stream *stream) {
  const int result = std::fflush(file_of(stream));
  if (result != 0) tarsk::end_on_broken_pipe();
  return result;
}

int file_seek(tarsk_stream *stream, off_t offset, int whence, off_t *newoffset) {
  FILE *fp = file_of(stream);
  if (fseeko(fp, offset, whence) != 0) return -1;
  *newoffset = ftello(fp);
  return 0;
}

// The FILE or descriptor handed out still belongs to the stream, whose close ends it. A null ret
// just asks whether the cast is possible.
int file_cast(tarsk_stream *stream, int castas, void **ret) {
  FILE *fp = file_of(stream);
  if (castas == TARSK_STREAM_AS_STDIO) {
    if (ret != nullptr) *ret = fp;
    return SUCCESS;
  }
  if (castas == TARSK_STREAM_AS_FD) {
    // Bytes still in the stdio buffer must reach the descriptor first, or they would land after
    // what the caller writes to it directly.
    if (std::fflush(fp) != 0) tarsk::end_on_broken_pipe();
    // For a descriptor, ret is really the address of an int, so an int is stored there and not a
    // pointer.
    if (ret != nullptr) *static_cast<int *>(static_cast<void *>(ret)) = fileno(fp);
    return SUCCESS;
  }
  return FAILURE;
}

int file_stat(tarsk_stream *stream, tarsk_stream_statbuf *ssb) {
  return fstat(fileno(file_of(stream)), ssb->sb) == 0 ? 0 : -1;
}

const tarsk_stream_ops file_ops = {file_write, file_read, file_close, file_flush, "STDIO",
                                   file_seek,  file_cast, file_stat,  nullptr};

// The stream takes fp over: closing the stream closes it.
tarsk_stream *file_stream(FILE *fp, const char *mode) {
  return _tarsk_stream_alloc(&file_ops, fp, nullptr, mode);
}

// ---- temporary streams ----

// Bytes stay in `memory` while the content fits in `limit`; past it they
// move to an anonymous file and every later operation goes there.
struct temp_data {
  // Request memory of `capacity` bytes; null until the first write in memory and again after the
  // spill.
  char *memory;
  size_t length;
  size_t capacity;
  // May lie past `length` after a seek; the next write fills the gap with zeros.
  size_t position;
  size_t limit;
  // Null while the content is in memory. Once set it stays set until the stream closes, and
  // memory, length, capacity and position no longer count.
  FILE *spill;
};

temp_data *temp_of(tarsk_stream *stream) { return static_cast<temp_data *>(stream->abstract); }

// Copies the content to an anonymous file and sets that file to the same position, so the caller
// goes on as if nothing had moved. The buffer is given up after every step that can fail, so on
// false the stream is still whole in memory.
bool spill(temp_data *t) {
  FILE *fp = std::tmpfile();
  if (fp == nullptr) return false;
  if (t->length != 0 && std::fwrite(t->memory, 1, t->length, fp) != t->length) {
    std::fclose(fp);
    return false;
  }
  if (fseeko(fp, static_cast<off_t>(t->position), SEEK_SET) != 0) {
    std::fclose(fp);
    return false;
  }
  _efree(t->memory);
  // Cleared so that temp_close does not free the old buffer a second time.
  t->memory = nullptr;
  t->length = t->capacity = 0;
  t->spill = fp;
  return true;
}

size_t temp_write(tarsk_stream *stream, const char *buf, size_t count) {
  temp_data *t = temp_of(stream);
  // Tested in two parts because limit - position would wrap around when the position is past the
  // limit, and position + count could overflow. With limit 100 and position 90, 10 bytes still fit
  // in memory and 11 cause the spill.
  if (t->spill == nullptr && (t->position > t->limit || count > t->limit - t->position)) {
    if (!spill(t)) {
      tarsk::report(E_WARNING, "cannot move the temporary stream to a file: %s",
                    std::strerror(errno));
      return 0;
    }
  }
  if (t->spill != nullptr) return std::fwrite(buf, 1, count, t->spill);
  size_t end = t->position + count;
  // Capacity doubles from 4096 and is then cut to the limit: with limit 10000, a write ending at
  // 9000 goes 4096, 8192, 16384 and settles at 10000. The cut still leaves room, since the test
  // above has made sure that end is at most the limit.
  if (end > t->capacity) {
    size_t capacity = t->capacity != 0 ? t->capacity : 4096;
    while (capacity < end) capacity *= 2;
    if (capacity > t->limit) capacity = t->limit;
    t->memory = static_cast<char *>(_erealloc(t->memory, capacity));
    t->capacity = capacity;
  }
  // A seek went past the content, so the bytes between hold garbage: with length 5 and position 8,
  // bytes 5 to 7 are zeroed, as a file would read them.
  if (t->position > t->length) std::memset(t->memory + t->length, 0, t->position - t->length);
  std::memcpy(t->memory + t->position, buf, count);
  t->position = end;
  // Overwriting inside the content leaves its length as it is.
  if (end > t->length) t->length = end;
  return count;
}

size_t temp_read(tarsk_stream *stream, char *buf, size_t count) {
  temp_data *t = temp_of(stream);
  if (t->spill != nullptr) {
    size_t n = std::fread(buf, 1, count, t->spill);
    if (n < count && std::feof(t->spill)) stream->eof = 1;
    return n;
  }
  // A position past the end counts as nothing available; the plain subtraction would wrap to a
  // huge size. With length 10, position 8 and count 4, two bytes are read and eof is set.
  size_t available = t->position < t->length ? t->length - t->position : 0;
  size_t n = count < available ? count : available;
  if (n != 0) std::memcpy(buf, t->memory + t->position, n);
  t->position += n;
  if (n < count) stream->eof = 1;
  return n;
}

// The handle flag is ignored because nobody else owns the temporary file; closing it also deletes
// it.
int temp_close(tarsk_stream *stream, int) {
  temp_data *t = temp_of(stream);
  int rc = t->spill != nullptr ? std::fclose(t->spill) : 0;
  _efree(t->memory);
  _efree(t);
  return rc;
}

int temp_flush(tarsk_stream *stream) {
  temp_data *t = temp_of(stream);
  return t->spill != nullptr ? std::fflush(t->spill) : 0;
}

// In memory, a seek past the end is allowed and allocates nothing until a write follows. A target
// before the start is refused and the position stays. With length 10, SEEK_END and -3 give 7.
int temp_seek(tarsk_stream *stream, off_t offset, int whence, off_t *newoffset) {
  temp_data *t = temp_of(stream);
  if (t->spill != nullptr) {
    if (fseeko(t->spill, offset, whence) != 0) return -1;
    *newoffset = ftello(t->spill);
    return 0;
  }
  off_t base = whence == SEEK_SET   ? 0
               : whence == SEEK_CUR ? static_cast<off_t>(t->position)
                                    : static_cast<off_t>(t->length);
  off_t target = base + offset;
  if (target < 0) return -1;
  t->position = static_cast<size_t>(target);
  *newoffset = target;
  return 0;
}

int temp_cast(tarsk_stream *stream, int castas, void **ret) {
  temp_data *t = temp_of(stream);
  // Unsupported kinds are refused before the spill below, so a cast that cannot succeed does not
  // move the content to a file.
  if (castas != TARSK_STREAM_AS_STDIO && castas != TARSK_STREAM_AS_FD) return FAILURE;
  // Only a file can be handed out: a stream still in memory moves there now.
  if (t->spill == nullptr && !spill(t)) return FAILURE;
  if (castas == TARSK_STREAM_AS_STDIO) {
    if (ret != nullptr) *ret = t->spill;
  } else {
    std::fflush(t->spill);
    if (ret != nullptr) *static_cast<int *>(static_cast<void *>(ret)) = fileno(t->spill);
  }
  return SUCCESS;
}

// In memory there is no descriptor to ask, so the answer is made up: a regular file of the current
// length with mode 0600, every other field zero.
int temp_stat(tarsk_stream *stream, tarsk_stream_statbuf *ssb) {
  temp_data *t = temp_of(stream);
  if (t->spill != nullptr) return fstat(fileno(t->spill), ssb->sb) == 0 ? 0 : -1;
  std::memset(ssb->sb, 0, sizeof *ssb->sb);
  ssb->sb->st_size = static_cast<off_t>(t->length);
  ssb->sb->st_mode = S_IFREG | 0600;
  return 0;
}

const tarsk_stream_ops temp_ops = {temp_write, temp_read, temp_close, temp_flush, "TEMP",
                                   temp_seek,  temp_cast, temp_stat,  nullptr};

const char *cast_name(int castas) {
  return castas == TARSK_STREAM_AS_STDIO ? "STDIO FILE*"
         : castas == TARSK_STREAM_AS_FD  ? "File Descriptor"
                                         : "unknown";
}

}  // namespace

void tarsk_end_on_broken_pipe(void) { tarsk::end_on_broken_pipe(); }

int tarsk_file_le_stream(void) {
  // The type is registered on the first call and its number kept for the life of the process, so
  // later calls give the same one.
  static const int type =
      kovo_register_list_destructors_ex(release_stream_resource, nullptr, "File-Handle", 0);
  return type;
}

int tarsk_le_stream_context(void) {
  static const int type =
      kovo_register_list_destructors_ex(release_context_resource, nullptr, "stream-context", 0);
  return type;
}

// The stream takes `abstract` over, to be released by the kind's close operation. The record
// starts zeroed, and _tarsk_stream_free relies on that: a zero context_rsrc_id or a null
// wrapperdata means there is nothing to release.
tarsk_stream *_tarsk_stream_alloc(const tarsk_stream_ops *ops, void *abstract, const char *,
                                  const char *mode) {
  auto *stream = static_cast<tarsk_stream *>(_ecalloc(1, sizeof(tarsk_stream)));
  stream->ops = ops;
  stream->abstract = abstract;
  if (mode != nullptr) std::snprintf(stream->mode, sizeof stream->mode, "%s", mode);
  stream->rsrc_id = kovo_register_resource(nullptr, stream, tarsk_file_le_stream());
  return stream;
}

// Closing and releasing are separate steps chosen by the flags. After a close alone the record
// stays, and the switch to closed_ops keeps a later call from running the kind's close twice. The
// context is let go after the close, so the close operation can still use it.
int _tarsk_stream_free(tarsk_stream *stream, int close_options) {
  int rc = 0;
  if ((close_options & TARSK_STREAM_FREE_CALL_DTOR) && stream->ops->close != nullptr) {
    rc = stream->ops->close(stream, 1);
    stream->ops = &closed_ops;
  }
  if (close_options & TARSK_STREAM_FREE_RELEASE_STREAM) {
    // The entry dies here whatever its count: cells still holding the number
    // then find a dead resource instead of a freed stream.
    tarsk::forget_resource(stream->rsrc_id);
    // Gives back the count that tarsk_stream_context_set took.
    if (stream->context_rsrc_id != 0) _kovo_list_delete(stream->context_rsrc_id);
    if (stream->wrapperdata != nullptr) _kval_ptr_dtor(&stream->wrapperdata);
    _efree(stream);
  }
  return rc;
}

// A closed stream, having no read operation, gives 0 bytes here and does not set eof.
size_t _tarsk_stream_read(tarsk_stream *stream, char *buf, size_t size) {
  return stream->ops->read != nullptr && size != 0 ? stream->ops->read(stream, buf, size) : 0;
}

size_t _tarsk_stream_write(tarsk_stream *stream, const char *buf, size_t count) {
  return stream->ops->write != nullptr && count != 0 ? stream->ops->write(stream, buf, count) : 0;
}

int _tarsk_stream_seek(tarsk_stream *stream, off_t offset, int whence) {
  off_t newoffset;
  if (stream->ops->seek == nullptr || stream->ops->seek(stream, offset, whence, &newoffset) != 0)
    return -1;
  // A successful seek makes reading possible again; a failed one leaves eof as it was.
  stream->eof = 0;
  return 0;
}

// Asks the kind to move by 0 from the current position. It calls the operation directly, since
// _tarsk_stream_seek would clear eof. Streams that cannot seek, closed ones included, give -1.
off_t _tarsk_stream_tell(tarsk_stream *stream) {
  off_t position;
  if (stream->ops->seek == nullptr || stream->ops->seek(stream, 0, SEEK_CUR, &position) != 0)
    return -1;
  return position;
}

int _tarsk_stream_eof(tarsk_stream *stream) { return stream->eof; }

int _tarsk_stream_cast(tarsk_stream *stream, int castas, void **ret, int flags) {
  // The try-hard bit is removed because the cast operations compare the kind for equality.
  int kind = castas & ~static_cast<int>(TARSK_STREAM_CAST_TRY_HARD);
  if (stream->ops->cast != nullptr && stream->ops->cast(stream, kind, ret) == SUCCESS)
    return SUCCESS;
  if (flags & REPORT_ERRORS)
    tarsk::report(E_WARNING, "cannot represent a stream of type %s as a %s",
                  stream->ops->label != nullptr ? stream->ops->label : "unknown", cast_name(kind));
  return FAILURE;
}

tarsk_stream *_tarsk_stream_fopen(const char *path, const char *mode) {
  // Both checks come before fopen, since a mode such as "w" creates or empties the file as it
  // opens it. Each check prints its own warning, so a refusal adds none here.
  if (tarsk_check_open_basedir(path) != 0) return nullptr;
  if (core_globals.safe_mode && tarsk_checkuid(path, mode, CHECKUID_CHECK_MODE_PARAM) == 0)
    return nullptr;
  FILE *fp = std::fopen(path, mode);
  if (fp == nullptr) {
    tarsk::report(E_WARNING, "%s: failed to open stream: %s", path, std::strerror(errno));
    return nullptr;
  }
  return file_stream(fp, mode);
}

tarsk_stream *_tarsk_stream_fopen_tmpfile(int) {
  FILE *fp = std::tmpfile();
  if (fp == nullptr) {
    tarsk::report(E_WARNING, "cannot create a temporary file: %s", std::strerror(errno));
    return nullptr;
  }
  return file_stream(fp, "r+b");
}

tarsk_stream *_tarsk_stream_temp_create(int, size_t max_memory_usage) {
  auto *t = static_cast<temp_data *>(_ecalloc(1, sizeof(temp_data)));
  // The zeroed record is already an empty stream in memory; the limit is all it needs. With a
  // limit of 0 the first write goes to a file.
  t->limit = max_memory_usage;
  return _tarsk_stream_alloc(&temp_ops, t, nullptr, "w+b");
}

tarsk_stream_context *tarsk_stream_context_alloc(void) {
  auto *context = static_cast<tarsk_stream_context *>(_ecalloc(1, sizeof(tarsk_stream_context)));
  // Options are kept in two levels: the wrapper's name leads to an array, and the option's name in
  // it leads to the value.
  context->options = kovo_new_kval();
  _array_init(context->options);
  context->rsrc_id = kovo_register_resource(nullptr, context, tarsk_le_stream_context());
  return context;
}

void tarsk_stream_context_free(tarsk_stream_context *context) {
  if (context != nullptr) _kovo_list_delete(context->rsrc_id);
}

tarsk_stream_context *tarsk_stream_context_set(tarsk_stream *stream,
                                               tarsk_stream_context *context) {
  tarsk_stream_context *old = stream->context;
  int old_id = stream->context_rsrc_id;
  // The stream holds a count on its context, so either may go first.
  stream->context = context;
  stream->context_rsrc_id = context != nullptr ? context->rsrc_id : 0;
  // The new count is taken before the old one is dropped, so setting the same context again cannot
  // destroy it in between.
  if (context != nullptr) _kovo_list_addref(context->rsrc_id);
  if (old_id != 0) _kovo_list_delete(old_id);
  return old;
}

// On success *optionvalue points at the slot inside the options table and no count is added, so
// the caller must not release the value. Key lengths include the closing NUL, as in
// tarsk_stream_context_set_option; the two must agree or lookups miss.
int tarsk_stream_context_get_option(tarsk_stream_context *context, const char *wrappername,
                                    const char *optionname, kval ***optionvalue) {
  void *wrapper;
  if (context == nullptr ||
      kovo_hash_find(K_ARRVAL_P(context->options), wrappername,
                     static_cast<kovo_uint>(std::strlen(wrappername) + 1), &wrapper) != SUCCESS)
    return FAILURE;
  kval *options = *static_cast<kval **>(wrapper);
  if (K_TYPE_P(options) != IS_ARRAY) return FAILURE;
  void *found;
  if (kovo_hash_find(K_ARRVAL_P(options), optionname,
                     static_cast<kovo_uint>(std::strlen(optionname) + 1), &found) != SUCCESS)
    return FAILURE;
  *optionvalue = static_cast<kval **>(found);
  return SUCCESS;
}

int tarsk_stream_context_set_option(tarsk_stream_context *context, const char *wrappername,
                                    const char *optionname, kval *optionvalue) {
  auto wrapper_len = static_cast<kovo_uint>(std::strlen(wrappername) + 1);
  HashTable *all = K_ARRVAL_P(context->options);
  void *found;
  kval *options;
  if (kovo_hash_find(all, wrappername, wrapper_len, &found) == SUCCESS &&
      K_TYPE_P(*static_cast<kval **>(found)) == IS_ARRAY) {
    options = *static_cast<kval **>(found);
  } else {
    // Reached also when the wrapper's entry exists but is not an array; the new array then takes
    // its place.
    options = kovo_new_kval();
    _array_init(options);
    add_assoc_kval_ex(context->options, wrappername, wrapper_len, options);
  }
  // A reference is copied, so later changes through it do not reach here.
  kval *stored = optionvalue;
  if (optionvalue->is_ref) {
    stored = kovo_new_kval();
    *stored = *optionvalue;
    // The assignment copied the cell alone, so its content is duplicated here. The count and
    // reference flag came along from the original and are reset next, for a cell that belongs to
    // the table.
    kval_copy_ctor(stored);
    INIT_PKVAL(stored);
  } else {
    // The table shares the caller's cell and needs a count of its own, so the caller keeps and
    // releases its own as before.
    kval_add_ref(&stored);
  }
  return add_assoc_kval_ex(options, optionname, static_cast<kovo_uint>(std::strlen(optionname) + 1),
                           stored);
}

tarsk_stream_notifier *tarsk_stream_notification_alloc(void) {
  return static_cast<tarsk_stream_notifier *>(_ecalloc(1, sizeof(tarsk_stream_notifier)));
}

void tarsk_stream_notification_free(tarsk_stream_notifier *notifier) {
  if (notifier == nullptr) return;
  // The notifier's own destructor runs while the record is still valid, so it can reach what the
  // record holds.
  if (notifier->dtor != nullptr) notifier->dtor(notifier);
  _efree(notifier);
}

void tarsk_stream_notification_notify(tarsk_stream_context *context, int notifycode, int severity,
                                      char *xmsg, int xcode, size_t bytes_sofar, size_t bytes_max,
                                      void *ptr) {
  // Does nothing without a context, a notifier or its function, so callers need not test for them.
  if (context != nullptr && context->notifier != nullptr && context->notifier->func != nullptr)
    context->notifier->func(context, notifycode, severity, xmsg, xcode, bytes_sofar, bytes_max,
                            ptr);
}
