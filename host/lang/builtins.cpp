// The built-in functions of the language. Each is a native function called
// like a module's: it reads its arguments through kovo_parse_parameters
// (which warns about a wrong count or kind; the result stays null) and
// leaves its value in return_value.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "interp.h"
#include "ops.h"
#include "sha256.h"

namespace tarsk::lang {
namespace {

#define BUILTIN(name) void builtin_##name(INTERNAL_FUNCTION_PARAMETERS)

void return_string(kval *rv, std::string_view s) { KVAL_STRINGL(rv, s.data(), s.size()); }

void return_bool(kval *rv, bool b) { KVAL_BOOL(rv, b); }

// --- dump ------------------------------------------------------------------------

void dump_value(std::string *out, kval *v, int indent, std::vector<HashTable *> *seen);

void dump_table(std::string *out, HashTable *ht, int indent, std::vector<HashTable *> *seen) {
  for (HashTable *t : *seen) {
    if (t == ht) {
      out->append(static_cast<size_t>(indent), ' ');
      out->append("*RECURSION*\n");
      return;
    }
  }
  value_nesting level;
  if (level.refused()) return;
  seen->push_back(ht);
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(ht, &pos);
  void *data;
  while (kovo_hash_get_current_data_ex(ht, &data, &pos) == SUCCESS) {
    out->append(static_cast<size_t>(indent), ' ');
    const array_key key = key_at(ht, &pos);
    if (key.is_long) {
      out->append("[").append(std::to_string(key.n)).append("]=>\n");
    } else {
      out->append("[\"").append(key.s).append("\"]=>\n");
    }
    dump_value(out, *static_cast<kval **>(data), indent, seen);
    if (stopped()) break;
    kovo_hash_move_forward_ex(ht, &pos);
  }
  seen->pop_back();
}

void dump_value(std::string *out, kval *v, int indent, std::vector<HashTable *> *seen) {
  out->append(static_cast<size_t>(indent), ' ');
  std::string scratch;
  switch (K_TYPE_P(v)) {
    case IS_NULL:
      out->append("NULL\n");
      return;
    case IS_BOOL:
      out->append(K_LVAL_P(v) ? "bool(true)\n" : "bool(false)\n");
      return;
    case IS_LONG:
      out->append("int(").append(std::to_string(K_LVAL_P(v))).append(")\n");
      return;
    case IS_DOUBLE:
      out->append("float(").append(to_string(v, &scratch)).append(")\n");
      return;
    case IS_STRING:
      out->append("string(").append(std::to_string(K_STRLEN_P(v))).append(") \"");
      out->append(K_STRVAL_P(v), static_cast<size_t>(K_STRLEN_P(v))).append("\"\n");
      return;
    case IS_RESOURCE: {
      const char *name = kovo_rsrc_list_get_rsrc_type(K_RESVAL_P(v));
      out->append("resource(").append(std::to_string(K_RESVAL_P(v))).append(") of type (");
      out->append(name ? name : "Unknown").append(")\n");
      return;
    }
    default:
      break;
  }
  HashTable *ht = table_of(v);
  kovo_uint n = ht ? kovo_hash_num_elements(ht) : 0;
  out->append(K_TYPE_P(v) == IS_ARRAY ? "array(" : "object(").append(std::to_string(n));
  out->append(") {\n");
  if (ht) dump_table(out, ht, indent + 2, seen);
  out->append(static_cast<size_t>(indent), ' ');
  out->append("}\n");
}

BUILTIN(dump) {
  (void)return_value;
  native_frame *frame = current_native_frame();
  if (ht < 1) {
    kovo_wrong_param_count();
    return;
  }
  std::string out;
  std::vector<HashTable *> seen;
  for (int i = 0; i < ht; ++i) dump_value(&out, frame->args[i], 0, &seen);
  if (stopped()) return;  // too deep: nothing of the dump is printed
  tarsk_body_write(out.data(), static_cast<kovo_uint>(out.size()));
}

// --- Types and conversions -----------------------------------------------------------

BUILTIN(type) {
  kval *v;
  if (kovo_parse_parameters(ht, "z", &v) == FAILURE) return;
  return_string(return_value, tarsk::type_name(K_TYPE_P(v)));
}

BUILTIN(resource_type) {
  kval *v;
  if (kovo_parse_parameters(ht, "z", &v) == FAILURE) return;
  const char *name =
      K_TYPE_P(v) == IS_RESOURCE ? kovo_rsrc_list_get_rsrc_type(K_RESVAL_P(v)) : nullptr;
  if (name)
    return_string(return_value, name);
  else
    RETVAL_FALSE;
}

// int(v), float(v), str(v), bool(v): the host's conversions of a copy.
template <void (*convert)(kval *)>
void convert_builtin(int ht, kval *return_value) {
  kval *v;
  if (kovo_parse_parameters(ht, "z", &v) == FAILURE) return;
  return_value->value = v->value;
  return_value->type = v->type;
  kval_copy_ctor(return_value);
  convert(return_value);
}

BUILTIN(int) { convert_builtin<convert_to_long>(ht, return_value); }
BUILTIN(float) { convert_builtin<convert_to_double>(ht, return_value); }
BUILTIN(str) { convert_builtin<_convert_to_string>(ht, return_value); }
BUILTIN(bool) { convert_builtin<convert_to_boolean>(ht, return_value); }

// --- Strings and arrays ----------------------------------------------------------------

BUILTIN(len) {
  kval *v;
  if (kovo_parse_parameters(ht, "z", &v) == FAILURE) return;
  if (HashTable *t = K_TYPE_P(v) == IS_ARRAY ? K_ARRVAL_P(v) : nullptr) {
    RETVAL_LONG(static_cast<kovo_long>(kovo_hash_num_elements(t)));
    return;
  }
  if (K_TYPE_P(v) == IS_OBJECT || K_TYPE_P(v) == IS_RESOURCE) {
    kovo_error(E_WARNING, "expects a string or an array");
    return;
  }
  std::string scratch;
  RETVAL_LONG(static_cast<kovo_long>(to_string(v, &scratch).size()));
}

BUILTIN(substr) {
  char *s;
  int len;
  kovo_long start, count = 0;
  if (kovo_parse_parameters(ht, "sl|l", &s, &len, &start, &count) == FAILURE) return;
  // A negative start counts from the end, a negative count
  // leaves that many bytes off the end; a start past the end gives false.
  long long from = start < 0 ? static_cast<long long>(len) + start : start;
  if (from < 0) from = 0;
  if (from > len) {
    RETVAL_FALSE;
    return;
  }
  long long n = ht < 3 ? len - from : count;
  if (n < 0) n = static_cast<long long>(len) - from + n;
  if (n < 0) {
    RETVAL_FALSE;
    return;
  }
  if (from + n > len) n = len - from;
  return_string(return_value, std::string_view(s + from, static_cast<size_t>(n)));
}

BUILTIN(find) {
  char *s, *needle;
  int len, nlen;
  if (kovo_parse_parameters(ht, "ss", &s, &len, &needle, &nlen) == FAILURE) return;
  if (nlen == 0) {
    kovo_error(E_WARNING, "Empty needle");
    RETVAL_FALSE;
    return;
  }
  size_t at = std::string_view(s, static_cast<size_t>(len))
                  .find(std::string_view(needle, static_cast<size_t>(nlen)));
  if (at == std::string_view::npos)
    RETVAL_FALSE;
  else
    RETVAL_LONG(static_cast<kovo_long>(at));
}

BUILTIN(repeat) {
  char *s;
  int len;
  kovo_long n;
  if (kovo_parse_parameters(ht, "sl", &s, &len, &n) == FAILURE) return;
  if (n < 0) {
    kovo_error(E_WARNING, "Second argument has to be greater than or equal to 0");
    return;
  }
  size_t total = static_cast<size_t>(len) * static_cast<size_t>(n);
  if (total > INT32_MAX) {
    kovo_error(E_WARNING, "Result is too big");
    RETVAL_FALSE;
    return;
  }
  char *buf = static_cast<char *>(_emalloc(total + 1));
  for (kovo_long i = 0; i < n && len; ++i)
    std::memcpy(buf + static_cast<size_t>(i) * static_cast<size_t>(len), s,
                static_cast<size_t>(len));
  buf[total] = '\0';
  KVAL_STRINGL_OWNED(return_value, buf, total);
}

BUILTIN(join) {
  char *sep;
  int sep_len;
  kval *arr;
  if (kovo_parse_parameters(ht, "sa", &sep, &sep_len, &arr) == FAILURE) return;
  std::string out, scratch;
  HashTable *t = K_ARRVAL_P(arr);
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(t, &pos);
  void *data;
  bool first = true;
  while (kovo_hash_get_current_data_ex(t, &data, &pos) == SUCCESS) {
    if (!first) out.append(sep, static_cast<size_t>(sep_len));
    first = false;
    out.append(to_string(*static_cast<kval **>(data), &scratch));
    kovo_hash_move_forward_ex(t, &pos);
  }
  return_string(return_value, out);
}

BUILTIN(split) {
  char *sep, *s;
  int sep_len, len;
  if (kovo_parse_parameters(ht, "ss", &sep, &sep_len, &s, &len) == FAILURE) return;
  if (sep_len == 0) {
    kovo_error(E_WARNING, "Empty delimiter");
    RETVAL_FALSE;
    return;
  }
  _array_init(return_value);
  std::string_view text(s, static_cast<size_t>(len)), delim(sep, static_cast<size_t>(sep_len));
  size_t at = 0;
  for (;;) {
    size_t next = text.find(delim, at);
    size_t end = next == std::string_view::npos ? text.size() : next;
    add_next_index_stringl(return_value, s + at, static_cast<kovo_uint>(end - at), 1);
    if (next == std::string_view::npos) break;
    at = next + delim.size();
  }
}

BUILTIN(keys) {
  kval *arr;
  if (kovo_parse_parameters(ht, "a", &arr) == FAILURE) return;
  _array_init(return_value);
  HashTable *t = K_ARRVAL_P(arr);
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(t, &pos);
  void *data;
  while (kovo_hash_get_current_data_ex(t, &data, &pos) == SUCCESS) {
    add_next_index_kval(return_value, current_key(t, &pos));
    kovo_hash_move_forward_ex(t, &pos);
  }
}

BUILTIN(has) {
  kval *arr, *key;
  if (kovo_parse_parameters(ht, "az", &arr, &key) == FAILURE) return;
  array_key k;
  make_key(key, &k);
  return_bool(return_value, k.valid && find_key(K_ARRVAL_P(arr), k) != nullptr);
}

BUILTIN(sha256) {
  char *s;
  int len;
  if (kovo_parse_parameters(ht, "s", &s, &len) == FAILURE) return;
  return_string(return_value, sha256_hex(s, static_cast<size_t>(len)));
}

BUILTIN(object) {
  kval *arr;
  if (kovo_parse_parameters(ht, "a", &arr) == FAILURE) return;
  make_object(return_value, K_ARRVAL_P(arr));
}

// --- Files ---------------------------------------------------------------------------

tarsk_stream *stream_argument(kval **slot) {
  return static_cast<tarsk_stream *>(
      kovo_fetch_resource(slot, -1, "stream", nullptr, 1, tarsk_file_le_stream()));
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

// A count on a resource for the length of an operation: reading a URL
// stream runs script code (its notifier), which may drop every other count
// on the stream or its context.
struct resource_hold {
  int id;
  explicit resource_hold(int rsrc_id) : id(rsrc_id) { _kovo_list_addref(id); }
  ~resource_hold() { _kovo_list_delete(id); }
  resource_hold(const resource_hold &) = delete;
  resource_hold &operator=(const resource_hold &) = delete;
};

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
  tarsk_stream *stream = stream_argument(&current_native_frame()->args[0]);
  if (!stream) {
    RETVAL_FALSE;
    return;
  }
  RETVAL_LONG(static_cast<kovo_long>(_tarsk_stream_write(stream, s, static_cast<size_t>(len))));
}

BUILTIN(fread) {
  kval *f;
  kovo_long n;
  if (kovo_parse_parameters(ht, "rl", &f, &n) == FAILURE) return;
  tarsk_stream *stream = stream_argument(&current_native_frame()->args[0]);
  if (!stream) {
    RETVAL_FALSE;
    return;
  }
  if (n <= 0) {
    kovo_error(E_WARNING, "Length parameter must be greater than 0");
    RETVAL_FALSE;
    return;
  }
  char *buf = static_cast<char *>(_emalloc(static_cast<size_t>(n) + 1));
  size_t got;
  {
    resource_hold hold(stream->rsrc_id);
    got = _tarsk_stream_read(stream, buf, static_cast<size_t>(n));
  }
  // A stream that hands out what it has (a URL stream) may give far less
  // than a large request: the string keeps only what it holds.
  if (got < static_cast<size_t>(n) / 2) buf = static_cast<char *>(_erealloc(buf, got + 1));
  buf[got] = '\0';
  KVAL_STRINGL_OWNED(return_value, buf, got);
}

BUILTIN(feof) {
  kval *f;
  if (kovo_parse_parameters(ht, "r", &f) == FAILURE) return;
  tarsk_stream *stream = stream_argument(&current_native_frame()->args[0]);
  if (!stream) {
    RETVAL_FALSE;
    return;
  }
  return_bool(return_value, _tarsk_stream_eof(stream) != 0);
}

BUILTIN(rewind) {
  kval *f;
  if (kovo_parse_parameters(ht, "r", &f) == FAILURE) return;
  tarsk_stream *stream = stream_argument(&current_native_frame()->args[0]);
  if (!stream) {
    RETVAL_FALSE;
    return;
  }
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
  std::string data;
  char chunk[65536];
  // Until the end of the stream; a URL stream's read that waited in vain
  // returns 0 without ending it. A notifier that ended the request stops it.
  while (!_tarsk_stream_eof(stream) && !stopped()) {
    size_t got = _tarsk_stream_read(stream, chunk, sizeof chunk);
    if (got == 0 && !_tarsk_stream_eof(stream)) {
      kovo_error(E_WARNING, "%s: reading stopped before the end of the stream", path);
      _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
      RETVAL_FALSE;
      return;
    }
    data.append(chunk, got);
  }
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
  return_string(return_value, data);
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

// --- Stream contexts ----------------------------------------------------------------

// The notifier of a context made by stream_context: a counted callable.
struct script_notifier {
  kval *function;
  kovo_fcall_info_cache cache;
};

void release_script_notifier(tarsk_stream_notifier *notifier) {
  auto *sn = static_cast<script_notifier *>(notifier->ptr);
  _kval_ptr_dtor(&sn->function);
  _efree(sn);
}

// Calls the script's notifier with (code, severity, message, message code,
// bytes so far, bytes maximum); the byte counts are 32-bit host integers.
// It runs inside a transfer: the context and the callable keep a count of
// their own until it returns.
void call_script_notifier(tarsk_stream_context *context, int code, int severity, char *message,
                          int message_code, size_t sofar, size_t max, void *) {
  if (stopped()) return;
  auto *sn = static_cast<script_notifier *>(context->notifier->ptr);
  const resource_hold hold(context->rsrc_id);
  kval *function = sn->function;
  kval_add_ref(&function);
  kval *args[] = {new_long(code),
                  new_long(severity),
                  message != nullptr ? new_string(message) : new_null(),
                  new_long(message_code),
                  new_long(static_cast<kovo_long>(static_cast<uint32_t>(sofar))),
                  new_long(static_cast<kovo_long>(static_cast<uint32_t>(max)))};
  kval **params[std::size(args)];
  for (size_t i = 0; i < std::size(args); ++i) params[i] = &args[i];
  kval *result = nullptr;
  kovo_fcall_info call{sizeof call,
                       EG(function_table),
                       function,
                       nullptr,
                       &result,
                       static_cast<kovo_uint>(std::size(args)),
                       params,
                       nullptr,
                       0};
  kovo_call_function(&call, &sn->cache);
  if (result != nullptr) _kval_ptr_dtor(&result);
  for (kval *&arg : args) _kval_ptr_dtor(&arg);
  _kval_ptr_dtor(&function);
}

// A name usable as a hash key: a string without NUL bytes.
bool plain_key(HashTable *table, HashPosition *pos, std::string *key) {
  const array_key k = key_at(table, pos);
  if (k.is_long || k.s.find('\0') != std::string_view::npos) return false;
  key->assign(k.s);
  return true;
}

// Walks options[wrapper][option] = value; false at the first entry of
// another shape. With a context, stores each option in it.
bool walk_context_options(kval *options, tarsk_stream_context *context) {
  HashTable *wrappers = K_ARRVAL_P(options);
  HashPosition wpos;
  void *data;
  std::string wrapper, name;
  kovo_hash_internal_pointer_reset_ex(wrappers, &wpos);
  for (; kovo_hash_get_current_data_ex(wrappers, &data, &wpos) == SUCCESS;
       kovo_hash_move_forward_ex(wrappers, &wpos)) {
    kval *entries = *static_cast<kval **>(data);
    if (!plain_key(wrappers, &wpos, &wrapper) || K_TYPE_P(entries) != IS_ARRAY) return false;
    HashTable *table = K_ARRVAL_P(entries);
    HashPosition pos;
    kovo_hash_internal_pointer_reset_ex(table, &pos);
    for (; kovo_hash_get_current_data_ex(table, &data, &pos) == SUCCESS;
         kovo_hash_move_forward_ex(table, &pos)) {
      if (!plain_key(table, &pos, &name)) return false;
      if (context != nullptr)
        tarsk_stream_context_set_option(context, wrapper.c_str(), name.c_str(),
                                        *static_cast<kval **>(data));
    }
  }
  return true;
}

BUILTIN(stream_context) {
  kval *options, *notify = nullptr;
  if (kovo_parse_parameters(ht, "a|z", &options, &notify) == FAILURE) return;
  if (!walk_context_options(options, nullptr)) {
    kovo_error(E_WARNING, "options must have the form [\"wrapper\" => [\"option\" => value]]");
    RETVAL_FALSE;
    return;
  }
  if (notify != nullptr && K_TYPE_P(notify) == IS_NULL) notify = nullptr;
  if (notify != nullptr) {
    const bool named = K_TYPE_P(notify) == IS_STRING;
    std::string_view name =
        named ? std::string_view(K_STRVAL_P(notify), static_cast<size_t>(K_STRLEN_P(notify)))
              : std::string_view();
    if (!named || (find_script_function(name) == nullptr && find_native(name) == nullptr)) {
      kovo_error(E_WARNING, "the notifier must name a function");
      RETVAL_FALSE;
      return;
    }
  }
  tarsk_stream_context *context = tarsk_stream_context_alloc();
  walk_context_options(options, context);
  if (notify != nullptr) {
    auto *sn = static_cast<script_notifier *>(_emalloc(sizeof(script_notifier)));
    sn->function = copy_cell(notify);
    sn->cache = empty_fcall_info_cache;
    tarsk_stream_notifier *notifier = tarsk_stream_notification_alloc();
    notifier->func = call_script_notifier;
    notifier->dtor = release_script_notifier;
    notifier->ptr = sn;
    context->notifier = notifier;
  }
  KVAL_RESOURCE(return_value, context->rsrc_id);  // takes the context's first count
}

// --- Environment, time, settings, exit ----------------------------------------------

BUILTIN(env) {
  char *name;
  int len;
  if (kovo_parse_parameters(ht, "s", &name, &len) == FAILURE) return;
  if (const char *value = std::getenv(name)) return_string(return_value, value);
}

BUILTIN(now) {
  if (kovo_parse_parameters(ht, "") == FAILURE) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  RETVAL_DOUBLE(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

BUILTIN(sleep) {
  double seconds;
  if (kovo_parse_parameters(ht, "d", &seconds) == FAILURE) return;
  if (!(seconds >= 0) || seconds > 1e6) {
    kovo_error(E_WARNING, "Number of seconds must be between 0 and 1000000");
    RETVAL_FALSE;
    return;
  }
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

BUILTIN(setting) {
  char *name;
  int len;
  if (kovo_parse_parameters(ht, "s", &name, &len) == FAILURE) return;
  if (const char *value = get_setting(std::string_view(name, static_cast<size_t>(len))))
    return_string(return_value, value);
}

BUILTIN(exit) {
  (void)return_value;
  kovo_long code = 0;
  if (kovo_parse_parameters(ht, "|l", &code) == FAILURE) return;
  request_exit(code);
}

#undef BUILTIN

// fclose's one argument binds the caller's variable.
constexpr kovo_arg_info fclose_args[] = {
    {nullptr, 0, nullptr, 0, 0, 0, 0, 0, -1},
    {"handle", 6, nullptr, 0, 0, 0, 1, 0, 0},
};

const builtin_row builtins[] = {
    {"dump", builtin_dump, nullptr, 0, "dump(v, ...)",
     "prints each value with its type, arrays and objects nested"},
    {"type", builtin_type, nullptr, 0, "type(v)",
     "\"null\", \"bool\", \"int\", \"float\", \"string\", \"array\", \"object\" or \"resource\""},
    {"resource_type", builtin_resource_type, nullptr, 0, "resource_type(v)",
     "the type name of a live resource (\"cURL handle\", \"File-Handle\"), else false"},
    {"int", builtin_int, nullptr, 0, "int(v)", "v converted to an integer"},
    {"float", builtin_float, nullptr, 0, "float(v)", "v converted to a float"},
    {"str", builtin_str, nullptr, 0, "str(v)", "v converted to a string"},
    {"bool", builtin_bool, nullptr, 0, "bool(v)", "v converted to a boolean (its truth)"},
    {"len", builtin_len, nullptr, 0, "len(v)",
     "bytes of a string (other scalars: of their string form), entries of an array"},
    {"substr", builtin_substr, nullptr, 0, "substr(s, start[, n])",
     "n bytes of s from start (negative: from the end); false when start is past the end"},
    {"find", builtin_find, nullptr, 0, "find(s, needle)",
     "byte position of the first needle in s, or false"},
    {"repeat", builtin_repeat, nullptr, 0, "repeat(s, n)", "s repeated n times"},
    {"join", builtin_join, nullptr, 0, "join(sep, a)",
     "the values of array a as strings, with sep between them"},
    {"split", builtin_split, nullptr, 0, "split(sep, s)",
     "array of the pieces of s between occurrences of sep"},
    {"keys", builtin_keys, nullptr, 0, "keys(a)", "array of the keys of a, in order"},
    {"has", builtin_has, nullptr, 0, "has(a, k)", "whether array a has key k"},
    {"sha256", builtin_sha256, nullptr, 0, "sha256(s)", "SHA-256 of s as 64 hex digits"},
    {"object", builtin_object, nullptr, 0, "object(a)",
     "an object whose properties are the entries of a"},
    {"fopen", builtin_fopen, nullptr, 0, "fopen(path, mode[, context])",
     "a \"File-Handle\" opened with a C mode (\"rb\", \"wb\", \"a+\", ...), or false; with "
     "url_streams=1 an http, https, ftp or ftps URL opens a stream that downloads while it is "
     "read, shaped by the stream_context"},
    {"fclose", builtin_fclose, fclose_args, 1, "fclose(&f)",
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
    {"stream_context", builtin_stream_context, nullptr, 0, "stream_context(options[, notify])",
     "a \"stream-context\" for fopen and read_file: options [wrapper => [option => value]], "
     "notify a function called with (code, severity, message, message_code, bytes_sofar, "
     "bytes_max); false for another shape"},
    {"env", builtin_env, nullptr, 0, "env(name)",
     "the environment variable's value, or null when it is not set"},
    {"now", builtin_now, nullptr, 0, "now()", "the time in seconds since 1970, as a float"},
    {"sleep", builtin_sleep, nullptr, 0, "sleep(seconds)",
     "waits; seconds may be a fraction, from 0 to 1000000"},
    {"setting", builtin_setting, nullptr, 0, "setting(name)",
     "the text of a setting given with -s (safe_mode, open_basedir, user_agent, url_streams), "
     "or null"},
    {"exit", builtin_exit, nullptr, 0, "exit([code])",
     "ends the script; tarsk exits with code (default 0)"},
};

}  // namespace

std::span<const builtin_row> builtin_table() { return builtins; }

void register_builtins() {
  for (const builtin_row &b : builtins)
    register_native({b.name, b.handler, b.arg_info, b.num_args, 0});
}

}  // namespace tarsk::lang
