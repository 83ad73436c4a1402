// The built-in functions of files: opening (local paths, and URLs through
// a registered opener), reading, writing and removing.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "builtins.h"

namespace tarsk::lang {
namespace {

// A string's own buffer that reads fill, grown as the bytes come: a first
// piece, then by a 32nd at a time (a large block grows in place), never past
// `limit` bytes. Memory tracks the bytes that came, not those asked for.
class read_buffer {
 public:
  explicit read_buffer(size_t limit)
      : limit_(limit),
        capacity_(std::min(limit, first_piece)),
        data_(static_cast<char *>(_emalloc(capacity_ + 1))) {}
  read_buffer(const read_buffer &) = delete;
  read_buffer &operator=(const read_buffer &) = delete;
  ~read_buffer() { _efree(data_); }

  size_t length() const { return length_; }
  bool full() const { return length_ == limit_; }

  // One read into the free room, grown first when little is left; whether
  // the read filled all the room it was given.
  bool read_from(tarsk_stream *stream) {
    if (capacity_ - length_ < first_piece && capacity_ < limit_) {
      capacity_ = std::min(limit_, capacity_ + std::max(capacity_ / 32, least_step));
      data_ = static_cast<char *>(_erealloc(data_, capacity_ + 1));
    }
    const size_t room = capacity_ - length_;
    const size_t got = _tarsk_stream_read(stream, data_ + length_, room);
    length_ += got;
    return got == room;
  }

  // The bytes as the string rv; a buffer far larger than them gives back its room.
  void give_to(kval *rv) {
    if (capacity_ - length_ > length_) data_ = static_cast<char *>(_erealloc(data_, length_ + 1));
    data_[length_] = '\0';
    KVAL_STRINGL_OWNED(rv, data_, length_);
    data_ = nullptr;
  }

 private:
  // The first buffer, the least room a read is given, and the least step of growth.
  static constexpr size_t first_piece = size_t{64} << 10;
  static constexpr size_t least_step = size_t{1} << 20;
  size_t limit_;
  size_t capacity_;
  size_t length_ = 0;
  char *data_;
};

// The most bytes a string holds.
constexpr size_t string_limit = INT32_MAX;

tarsk_stream *stream_argument(kval **slot) {
  return static_cast<tarsk_stream *>(
      kovo_fetch_resource(slot, -1, "stream", nullptr, 1, tarsk_file_le_stream()));
}

// The stream of the first argument, already parsed as a resource; null,
// with the result false after the host's warning, when it is no live stream.
tarsk_stream *first_stream_argument(kval *rv) {
  tarsk_stream *stream = stream_argument(&current_native_frame()->args[0]);
  if (!stream) KVAL_BOOL(rv, 0);
  return stream;
}

void return_stream(kval *rv, tarsk_stream *stream) {
  if (stream)
    KVAL_RESOURCE(rv, stream->rsrc_id);
  else
    KVAL_BOOL(rv, 0);
}

// The optional stream context argument at `index` (0-based): absent or null
// gives none; false after the host's warning when it is no live context.
bool context_argument(int ht, int index, tarsk_stream_context **context) {
  *context = nullptr;
  if (ht <= index) return true;
  kval **slot = &current_native_frame()->args[index];
  if (K_TYPE_P(*slot) == IS_NULL) return true;
  *context = static_cast<tarsk_stream_context *>(
      kovo_fetch_resource(slot, -1, "stream-context", nullptr, 1, tarsk_le_stream_context()));
  return *context != nullptr;
}

BUILTIN(fopen) {
  char *path, *mode;
  int path_len, mode_len;
  kval *context_value = nullptr;
  if (kovo_parse_parameters(ht, "ss|z", &path, &path_len, &mode, &mode_len, &context_value) ==
      FAILURE)
    return;
  tarsk_stream_context *context;
  if (!context_argument(ht, 2, &context)) {
    RETVAL_FALSE;
    return;
  }
  return_stream(return_value, _tarsk_stream_open_wrapper_ex(path, mode, 0, nullptr, context));
}

BUILTIN(tmpfile) {
  if (kovo_parse_parameters(ht, "") == FAILURE) return;
  return_stream(return_value, _tarsk_stream_fopen_tmpfile(0));
}

// fclose takes its argument by reference: it drops the count the script's
// variable holds and leaves the variable null, so the file closes once no
// one else (a transfer writing to it, a copy in another variable) holds it.
BUILTIN(fclose) {
  kval *v;
  if (kovo_parse_parameters(ht, "r", &v) == FAILURE) return;
  native_frame *frame = current_native_frame();
  if (!stream_argument(&frame->args[0])) {
    RETVAL_FALSE;
    return;
  }
  kval *cell = frame->args[0];
  int id = K_RESVAL_P(cell);
  KVAL_NULL(cell);
  _kovo_list_delete(id);
  RETVAL_TRUE;
}

BUILTIN(fwrite) {
  kval *f;
  char *s;
  int len;
  if (kovo_parse_parameters(ht, "rs", &f, &s, &len) == FAILURE) return;
  tarsk_stream *stream = first_stream_argument(return_value);
  if (!stream) return;
  RETVAL_LONG(static_cast<kovo_long>(_tarsk_stream_write(stream, s, static_cast<size_t>(len))));
}

BUILTIN(fread) {
  kval *f;
  kovo_long n;
  if (kovo_parse_parameters(ht, "rl", &f, &n) == FAILURE) return;
  tarsk_stream *stream = first_stream_argument(return_value);
  if (!stream) return;
  if (n <= 0) {
    kovo_error(E_WARNING, "Length parameter must be greater than 0");
    RETVAL_FALSE;
    return;
  }
  read_buffer buffer(std::min(static_cast<size_t>(n), string_limit));
  {
    resource_hold hold(stream->rsrc_id);
    // A read that gave less than its room is what the stream had (a URL
    // stream hands out what has arrived).
    while (buffer.read_from(stream) && !buffer.full() && !_tarsk_stream_eof(stream) && !stopped())
      ;
  }
  buffer.give_to(return_value);
}

BUILTIN(feof) {
  kval *f;
  if (kovo_parse_parameters(ht, "r", &f) == FAILURE) return;
  tarsk_stream *stream = first_stream_argument(return_value);
  if (!stream) return;
  return_bool(return_value, _tarsk_stream_eof(stream) != 0);
}

BUILTIN(rewind) {
  kval *f;
  if (kovo_parse_parameters(ht, "r", &f) == FAILURE) return;
  tarsk_stream *stream = first_stream_argument(return_value);
  if (!stream) return;
  if (stream->ops->seek == nullptr) {
    kovo_error(E_WARNING, "stream does not support seeking");
    RETVAL_FALSE;
    return;
  }
  return_bool(return_value, _tarsk_stream_seek(stream, 0, SEEK_SET) == 0);
}

BUILTIN(read_file) {
  char *path;
  int path_len;
  kval *context_value = nullptr;
  if (kovo_parse_parameters(ht, "s|z", &path, &path_len, &context_value) == FAILURE) return;
  tarsk_stream_context *context;
  if (!context_argument(ht, 1, &context)) {
    RETVAL_FALSE;
    return;
  }
  tarsk_stream *stream = _tarsk_stream_open_wrapper_ex(path, "rb", 0, nullptr, context);
  if (!stream) {
    RETVAL_FALSE;
    return;
  }
  // Until the end of the stream; a notifier that ended the request stops it.
  // One byte past what a string holds tells a body that is too long.
  read_buffer buffer(string_limit + 1);
  const char *failure = nullptr;
  while (!_tarsk_stream_eof(stream) && !stopped()) {
    const size_t before = buffer.length();
    buffer.read_from(stream);
    if (buffer.length() == before && !_tarsk_stream_eof(stream)) {
      failure = "reading stopped before the end of the stream";
    } else if (buffer.length() > string_limit) {
      failure = "the contents are longer than a string can hold";
    }
    if (failure != nullptr) break;
  }
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
  if (failure != nullptr) {
    kovo_error(E_WARNING, "%s: %s", path, failure);
    RETVAL_FALSE;
    return;
  }
  buffer.give_to(return_value);
}

BUILTIN(write_file) {
  char *path, *s;
  int path_len, len;
  if (kovo_parse_parameters(ht, "ss", &path, &path_len, &s, &len) == FAILURE) return;
  tarsk_stream *stream = _tarsk_stream_open_wrapper_ex(path, "wb", 0, nullptr, nullptr);
  if (!stream) {
    RETVAL_FALSE;
    return;
  }
  size_t written = _tarsk_stream_write(stream, s, static_cast<size_t>(len));
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
  if (written != static_cast<size_t>(len)) {
    kovo_error(E_WARNING, "%s: short write", path);
    RETVAL_FALSE;
    return;
  }
  RETVAL_LONG(static_cast<kovo_long>(written));
}

BUILTIN(unlink) {
  char *path;
  int path_len;
  if (kovo_parse_parameters(ht, "s", &path, &path_len) == FAILURE) return;
  if (tarsk_stream_wrapper *wrapper = tarsk_locate_url_wrapper(path)) {
    if (wrapper->wops->unlink != nullptr) {
      return_bool(return_value, wrapper->wops->unlink(wrapper, path, 0, nullptr) == SUCCESS);
      return;
    }
    kovo_error(E_WARNING, "%s: the %s wrapper cannot unlink", path,
               wrapper->wops->label != nullptr ? wrapper->wops->label : "URL");
    RETVAL_FALSE;
    return;
  }
  if (tarsk_check_open_basedir(path) != 0) {
    RETVAL_FALSE;
    return;
  }
  if (::unlink(path) != 0) {
    kovo_error(E_WARNING, "%s: %s", path, std::strerror(errno));
    RETVAL_FALSE;
    return;
  }
  RETVAL_TRUE;
}

const builtin_row files[] = {
    {"fopen", builtin_fopen, nullptr, 0, "fopen(path, mode[, context])",
     "a \"File-Handle\" opened with a C mode (\"rb\", \"wb\", \"a+\", ...), or false; with "
     "url_streams=1 an http, https, ftp or ftps URL opens a stream that downloads while it is "
     "read, shaped by the stream_context"},
    {"fclose", builtin_fclose, first_by_reference, 1, "fclose(&f)",
     "drops the variable's hold on f and makes it null; the file closes when no one holds it"},
    {"fwrite", builtin_fwrite, nullptr, 0, "fwrite(f, s)", "writes s to f; bytes written"},
    {"fread", builtin_fread, nullptr, 0, "fread(f, n)",
     "up to n bytes from f (\"\" at the end of the file); a URL stream gives what has arrived"},
    {"feof", builtin_feof, nullptr, 0, "feof(f)",
     "whether a read of f has met its end (a URL stream: after its last byte was read)"},
    {"rewind", builtin_rewind, nullptr, 0, "rewind(f)",
     "back to the start of f; true or false (a warning for a URL stream, which cannot seek)"},
    {"tmpfile", builtin_tmpfile, nullptr, 0, "tmpfile()",
     "a new anonymous temporary file, opened for reading and writing"},
    {"read_file", builtin_read_file, nullptr, 0, "read_file(path[, context])",
     "the whole file (or, with url_streams=1, the whole body of a URL) as a string, or false"},
    {"write_file", builtin_write_file, nullptr, 0, "write_file(path, s)",
     "replaces the file's contents with s; bytes written, or false"},
    {"unlink", builtin_unlink, nullptr, 0, "unlink(path)",
     "removes the file (checked under open_basedir); true or false"},
};

}  // namespace

std::span<const builtin_row> file_builtins() { return files; }

}  // namespace tarsk::lang
