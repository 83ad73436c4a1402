// The standard streams as "File-Handle" streams on descriptors 0, 1 and 2.
// Writes to the standard output go into the script output buffer, so they
// keep their place among what echo prints; writes to the standard error
// flush that buffer first and then go straight to descriptor 2, as the
// diagnostics do. Nothing is opened anew (a redirected file is never
// truncated) and closing a stream never closes its descriptor. C code that
// asks for a FILE * (libcurl, through the module) gets one whose writes take
// the same path.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "internal.h"

namespace {

struct standard {
  int fd;
  FILE *file;  // stdin, or a FILE * of our own that writes through write_to
};

int stream_ids[3];  // the request's stream on each descriptor, 0 until made

standard *standard_of(tarsk_stream *stream) { return static_cast<standard *>(stream->abstract); }

size_t write_to(int fd, const char *buf, size_t count) {
  if (fd == STDOUT_FILENO) {
    size_t done = 0;
    while (done < count) {
      const size_t piece = std::min<size_t>(count - done, 1u << 30);
      if (tarsk_body_write(buf + done, static_cast<kovo_uint>(piece)) == 0) break;
      done += piece;
    }
    return done;
  }
  tarsk::flush_output();
  return tarsk::write_all(fd, buf, count);
}

ssize_t cookie_write(void *cookie, const char *buf, size_t count) {
  return static_cast<ssize_t>(write_to(static_cast<standard *>(cookie)->fd, buf, count));
}

size_t standard_write(tarsk_stream *stream, const char *buf, size_t count) {
  const standard *s = standard_of(stream);
  return s->fd == STDIN_FILENO ? 0 : write_to(s->fd, buf, count);
}

size_t standard_read(tarsk_stream *stream, char *buf, size_t count) {
  const standard *s = standard_of(stream);
  if (s->fd != STDIN_FILENO) return 0;
  const size_t n = std::fread(buf, 1, count, s->file);
  if (n < count && std::feof(s->file)) stream->eof = 1;
  return n;
}

int standard_flush(tarsk_stream *stream) {
  if (standard_of(stream)->fd == STDOUT_FILENO) tarsk::flush_output();
  return 0;
}

// Frees the record; the descriptor stays open.
int standard_close(tarsk_stream *stream, int) {
  standard *s = standard_of(stream);
  standard_flush(stream);
  if (s->fd != STDIN_FILENO) std::fclose(s->file);
  stream_ids[s->fd] = 0;
  _efree(s);
  return 0;
}

int standard_cast(tarsk_stream *stream, int castas, void **ret) {
  standard *s = standard_of(stream);
  if (castas == TARSK_STREAM_AS_STDIO) {
    if (ret != nullptr) *ret = s->file;
    return SUCCESS;
  }
  if (castas == TARSK_STREAM_AS_FD) {
    standard_flush(stream);
    if (ret != nullptr) *static_cast<int *>(static_cast<void *>(ret)) = s->fd;
    return SUCCESS;
  }
  return FAILURE;
}

int standard_stat(tarsk_stream *stream, tarsk_stream_statbuf *ssb) {
  return fstat(standard_of(stream)->fd, ssb->sb) == 0 ? 0 : -1;
}

const tarsk_stream_ops standard_ops = {standard_write, standard_read, standard_close,
                                       standard_flush, "STDIO",       nullptr,
                                       standard_cast,  standard_stat, nullptr};

FILE *writing_file(standard *s) {
  FILE *f = fopencookie(s, "w", cookie_io_functions_t{nullptr, cookie_write, nullptr, nullptr});
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace

namespace tarsk {

int standard_stream(int fd) {
  if (fd < 0 || fd > 2) return 0;
  if (stream_ids[fd] != 0) return stream_ids[fd];
  auto *s = static_cast<standard *>(_emalloc(sizeof(standard)));
  s->fd = fd;
  s->file = fd == STDIN_FILENO ? stdin : writing_file(s);
  if (s->file == nullptr) {
    _efree(s);
    return 0;
  }
  tarsk_stream *stream =
      _tarsk_stream_alloc(&standard_ops, s, nullptr, fd == STDIN_FILENO ? "rb" : "wb");
  stream_ids[fd] = stream->rsrc_id;
  return stream->rsrc_id;
}

}  // namespace tarsk
