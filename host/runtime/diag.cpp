// Diagnostics (one line each on standard error, after flushing script
// output), buffered binary-safe script output on standard output, and the
// table rows of the information page.
#include "internal.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string script_name;
bool script_set = false;
int script_line = 0;

// Script output buffer: small writes gather here; chunks of at least its
// size go out in one write(2) after what is buffered.
constexpr size_t output_capacity = 256 * 1024;
char output_buffer[output_capacity];
size_t output_length = 0;

// On a terminal the output goes out at each line's end, as stdio's does
// there, so a long script shows its lines as it makes them.
bool line_buffered() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

// Appends a diagnostic's text with its control bytes escaped (a decoded
// path, a header: texts from outside).
void append_one_line(std::string *line, const char *text, size_t n) {
  const size_t start = line->size();
  line->resize(start + 4 * n);
  line->resize(start + tarsk_escape_control_bytes(text, n, line->data() + start));
}

const char *level_name(int level) {
  switch (level) {
    case E_ERROR:
      return "error";
    case E_NOTICE:
      return "notice";
    default:
      return "warning";
  }
}

}  // namespace

size_t tarsk_escape_control_bytes(const char *text, size_t n, char *out) {
  static constexpr char hex[] = "0123456789abcdef";
  char *to = out;
  for (size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != 0x7f) {
      *to++ = static_cast<char>(byte);
    } else {
      *to++ = '\\';
      *to++ = 'x';
      *to++ = hex[byte >> 4];
      *to++ = hex[byte & 0xf];
    }
  }
  return static_cast<size_t>(to - out);
}

namespace tarsk {

size_t write_all(int fd, const char *data, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      end_on_broken_pipe();
      break;
    }
    done += static_cast<size_t>(w);
  }
  return done;
}

void end_on_broken_pipe() {
  if (errno != EPIPE) return;
  // What the modules keep for the end of the request (a trace) is written
  // before the process goes.
  end_module_requests();
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
}

void set_location(const char *script, int line) {
  // Called when a script or function is entered or left (statements move
  // only the line, set_line); the name is copied only when it changes.
  if (script == nullptr) {
    script_name.clear();
  } else if (!script_set || std::strcmp(script_name.c_str(), script) != 0) {
    script_name = script;
  }
  script_set = script != nullptr;
  script_line = line;
}

void set_line(int line) { script_line = line; }

const char *current_script() { return script_set ? script_name.c_str() : nullptr; }

int current_line() { return script_line; }

void flush_output() {
  if (output_length == 0) return;
  write_all(STDOUT_FILENO, output_buffer, output_length);
  output_length = 0;
}

void vreport(int level, const char *format, va_list ap) {
  flush_output();
  std::string line;
  line.reserve(160);
  line += script_set ? script_name : "tarsk";
  if (script_set && script_line > 0) {
    line += ':';
    line += std::to_string(script_line);
  }
  line += ": ";
  line += level_name(level);
  line += ": ";
  native_frame *frame = current_native_frame();
  if (frame != nullptr && frame->function_name != nullptr) {
    line += frame->function_name;
    line += "(): ";
  }
  char text[1024];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) < sizeof text) {
    append_one_line(&line, text, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, ap);
    append_one_line(&line, big.data(), static_cast<size_t>(n));
  }
  line += '\n';
  write_all(STDERR_FILENO, line.data(), line.size());
  if (level == E_ERROR) mark_request_failing();
}

void report(int level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(level, format, ap);
  va_end(ap);
}

void fatal_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(E_ERROR, format, ap);
  va_end(ap);
}

}  // namespace tarsk

void tarsk_error_docref0(const char *, int type, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tarsk::vreport(type, format, ap);
  va_end(ap);
}

void kovo_error(int type, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  tarsk::vreport(type, format, ap);
  va_end(ap);
}

int tarsk_body_write(const char *str, kovo_uint length) {
  const size_t n = length;
  if (n >= output_capacity - output_length) tarsk::flush_output();
  if (n >= output_capacity) {
    return tarsk::write_all(STDOUT_FILENO, str, n) == n ? static_cast<int>(length) : 0;
  }
  std::memcpy(output_buffer + output_length, str, n);
  output_length += n;
  if (line_buffered() && std::memchr(str, '\n', n) != nullptr) tarsk::flush_output();
  return static_cast<int>(length);
}

void tarsk_info_print_table_start(void) {}

void tarsk_info_print_table_row(int num_cols, ...) {
  std::string row;
  va_list ap;
  va_start(ap, num_cols);
  for (int i = 0; i < num_cols; ++i) {
    const char *cell = va_arg(ap, const char *);
    if (i != 0) row += " => ";
    row += cell != nullptr ? cell : "no value";
  }
  va_end(ap);
  row += '\n';
  tarsk_body_write(row.data(), static_cast<kovo_uint>(row.size()));
}

void tarsk_info_print_table_end(void) { tarsk_body_write("\n", 1); }
