// The built-in functions of values: dump, types and conversions, strings
// and arrays; and those of the environment (variables, time, settings,
// exit). Each is a native function called like a module's: it reads its
// arguments through kovo_parse_parameters (which warns about a wrong count
// or kind; the result stays null) and leaves its value in return_value.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "builtins.h"
#include "sha256.h"

namespace tarsk::lang {
namespace {

// --- dump ------------------------------------------------------------------------

void dump_value(std::string *out, kval *v, int indent, std::vector<HashTable *> *seen);

// The table is compared by address with the tables in seen, which holds the path from the dumped
// argument down to here, not everything visited so far. An array that contains itself is therefore
// cut short with *RECURSION*, while one array stored under two sibling keys is printed in full
// both times.
void dump_table(std::string *out, HashTable *ht, int indent, std::vector<HashTable *> *seen) {
  for (HashTable *t : *seen) {
    if (t == ht) {
      out->append(static_cast<size_t>(indent), ' ');
      out->append("*RECURSION*\n");
      return;
    }
  }
  // Counts this level in g.value_depth until the function returns. It is refused when the request
  // has already stopped, or when the depth limit or the C stack runs out, which raises a fatal
  // error. The return comes before the push, so seen stays balanced.
  value_nesting level;
  if (level.refused()) return;
  seen->push_back(ht);
  // The walk keeps its place in this local position, so a nested dump_table has its own and cannot
  // disturb the loop here.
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
    // The value gets the same indent as its key and so starts on the next line in the same column.
    // dump_value adds 2 when it descends into a nested table.
    dump_value(out, *static_cast<kval **>(data), indent, seen);
    // Leaves the loop instead of returning, so that the pop below still matches the push when a
    // deeper level was refused.
    if (stopped()) break;
    kovo_hash_move_forward_ex(ht, &pos);
  }
  seen->pop_back();
}

// The scalar and resource cases return from the switch. Arrays and objects reach the shared tail,
// which prints the header and closing brace at indent and the entries at indent + 2: with indent
// 0, keys start in column 2 and those of a nested array in column 4.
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
      // The length is in bytes, and the text is appended by that length, so a NUL inside the
      // string does not end it.
      out->append("string(").append(std::to_string(K_STRLEN_P(v))).append(") \"");
      out->append(K_STRVAL_P(v), static_cast<size_t>(K_STRLEN_P(v))).append("\"\n");
      return;
    case IS_RESOURCE: {
      // The lookup can give no name for a resource id; the value is then shown with the type
      // Unknown.
      const char *name = kovo_rsrc_list_get_rsrc_type(K_RESVAL_P(v));
      out->append("resource(").append(std::to_string(K_RESVAL_P(v))).append(") of type (");
      out->append(name ? name : "Unknown").append(")\n");
      return;
    }
    default:
      break;
  }
  HashTable *ht = table_of(v);
  // A value without a table counts as having no entries and still gets its header and closing
  // brace.
  kovo_uint n = ht ? kovo_hash_num_elements(ht) : 0;
  out->append(K_TYPE_P(v) == IS_ARRAY ? "array(" : "object(").append(std::to_string(n));
  out->append(") {\n");
  if (ht) dump_table(out, ht, indent + 2, seen);
  out->append(static_cast<size_t>(indent), ' ');
  out->append("}\n");
}

// Takes any number of arguments straight from the native frame, so it checks the count itself
// instead of going through kovo_parse_parameters. The text of all arguments is gathered in out and
// written once at the end; this is what allows a dump that was stopped halfway to print nothing.
BUILTIN(dump) {
  (void)return_value;
  native_frame *frame = current_native_frame();
  if (ht < 1) {
    kovo_wrong_param_count();
    return;
  }
  std::string out;
  std::vector<HashTable *> seen;
  // One seen list serves all arguments: dump_table pops what it pushed, so the list is empty again
  // before the next one starts.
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

// False covers two cases: v is not a resource, or it is one for which the resource list has no
// type name.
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
  // Just the value and the type are taken over; the result cell keeps its own count and reference
  // flag. The copy constructor has to run before convert, because convert works in place and would
  // otherwise change data still shared with the caller's cell.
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
  // Objects and resources get a warning and the result stays null, so a script can tell this from
  // a length of 0.
  if (K_TYPE_P(v) == IS_OBJECT || K_TYPE_P(v) == IS_RESOURCE) {
    kovo_error(E_WARNING, "expects a string or an array");
    return;
  }
  // Other scalars are measured by their string form: len(1234) is 4.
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
  // A negative start that reaches back before the string begins is moved to its first byte:
  // substr("abc", -5) computes 3 - 5 = -2 and starts at 0.
  if (from < 0) from = 0;
  // A start equal to the length passes this test and gives an empty string; false begins one byte
  // further on.
  if (from > len) {
    RETVAL_FALSE;
    return;
  }
  // Whether a count was given is read from the argument number, because 0 is a valid count that
  // asks for an empty string. For substr("hello", -3, -1), from is 2 and n is -1, which the next
  // line turns into 5 - 2 - 1 = 2, giving "ll".
  long long n = ht < 3 ? len - from : count;
  if (n < 0) n = static_cast<long long>(len) - from + n;
  // Still negative means that the count takes off more bytes than follow start: with length 5,
  // start 3 and count -4 the sum is 5 - 3 - 4 = -2, and the result is false.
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
  // An empty needle would match at position 0 of any string, so it is refused with a warning and
  // false.
  if (nlen == 0) {
    kovo_error(E_WARNING, "Empty needle");
    RETVAL_FALSE;
    return;
  }
  size_t at = std::string_view(s, static_cast<size_t>(len))
                  .find(std::string_view(needle, static_cast<size_t>(nlen)));
  // A match at the very start gives the integer 0, which a script has to tell apart from false by
  // type, not by truth.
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
  // A negative count leaves the result null. It has to be caught before the cast to an unsigned
  // size below.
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
  // The test of len ends the loop at once for an empty string, which would otherwise go round n
  // times copying nothing.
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
  // A flag is used rather than a test for empty output, because the first value may itself be an
  // empty string: joining "" and "a" with "," has to give ",a".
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
  // An empty delimiter would be found at the current position again and again without moving on,
  // and the loop below would never end. The check comes before the result becomes an array, so
  // false can be returned.
  if (sep_len == 0) {
    kovo_error(E_WARNING, "Empty delimiter");
    RETVAL_FALSE;
    return;
  }
  _array_init(return_value);
  std::string_view text(s, static_cast<size_t>(len)), delim(sep, static_cast<size_t>(sep_len));
  size_t at = 0;
  // Gives one piece more than there are delimiters, empty ones included: "a,,b" split at "," gives
  // "a", "" and "b", a trailing delimiter adds an empty last piece, and an empty text gives an
  // array with one empty string. After a match, at is at most the text's size, so the last search
  // and piece stay in bounds.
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
  // A key that make_key cannot use is simply absent: valid is tested first, so find_key never sees
  // it. The value of a found entry is not looked at here.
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

// --- Environment, time, settings, exit ----------------------------------------------

BUILTIN(env) {
  char *name;
  int len;
  if (kovo_parse_parameters(ht, "s", &name, &len) == FAILURE) return;
  // An unset variable leaves the result null, while one that is set but empty gives an empty
  // string.
  if (const char *value = std::getenv(name)) return_string(return_value, value);
}

BUILTIN(now) {
  if (kovo_parse_parameters(ht, "") == FAILURE) return;
  timespec ts;
  // This is the wall clock, which can jump when the system time is changed, so the difference of
  // two calls is not a reliable duration.
  clock_gettime(CLOCK_REALTIME, &ts);
  RETVAL_DOUBLE(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

BUILTIN(sleep) {
  double seconds;
  if (kovo_parse_parameters(ht, "d", &seconds) == FAILURE) return;
  // Written as a negated comparison so that NaN, for which every ordered comparison is false, is
  // refused too. The upper limit also keeps the cast to time_t in range.
  if (!(seconds >= 0) || seconds > 1e6) {
    kovo_error(E_WARNING, "Number of seconds must be between 0 and 1000000");
    RETVAL_FALSE;
    return;
  }
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  // The fraction becomes nanoseconds: 2.5 gives 2 seconds and 500000000 ns. nanosleep writes the
  // time left back into ts, so a wait that a signal interrupts goes on with the remainder instead
  // of starting over.
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  // A signal that ends the request ends the wait too.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !stopped()) {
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
  // If the argument cannot be read, no exit is requested.
  if (kovo_parse_parameters(ht, "|l", &code) == FAILURE) return;
  request_exit(code);
}

// The first four fields of a row are what register_builtins passes on; the last two are text for
// the reader. A null arg_info with 0 means that no argument is bound by reference. A new handler
// needs a row here to be registered.
const builtin_row values[] = {
    {"dump", builtin_dump, nullptr, 0, "dump(v, ...)",
     "prints each value with its type, arrays and objects nested"},
    {"type", builtin_type, nullptr, 0, "type(v)",
     "\"null\", \"bool\", \"int\", \"float\", \"string\", \"array\", \"object\" or \"resource\""},
    {"resource_type", builtin_resource_type, nullptr, 0, "resource_type(v)",
     "the type name of a live resource (\"curl\" for every kind of curl handle: easy, multi and "
     "share, \"File-Handle\"), "
     "else false"},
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
};

// Kept apart from the values above because builtin_table puts these rows at the very end, after
// those of the other groups.
const builtin_row environment[] = {
    {"env", builtin_env, nullptr, 0, "env(name)",
     "the environment variable's value, or null when it is not set"},
    {"now", builtin_now, nullptr, 0, "now()", "the time in seconds since 1970, as a float"},
    {"sleep", builtin_sleep, nullptr, 0, "sleep(seconds)",
     "waits; seconds may be a fraction, from 0 to 1000000"},
    {"setting", builtin_setting, nullptr, 0, "setting(name)",
     "the text of a setting given with -s (one of those tarsk -h lists), or null"},
    {"exit", builtin_exit, nullptr, 0, "exit([code])",
     "ends the script; tarsk exits with code (default 0)"},
};

}  // namespace

std::span<const builtin_row> value_builtins() { return values; }
std::span<const builtin_row> environment_builtins() { return environment; }

// Joins the groups into one table on the first call and returns the same one afterwards. The
// vector is static because the span merely points into it, and the rows must not change once a
// span has been handed out.
std::span<const builtin_row> builtin_table() {
  static const std::vector<builtin_row> table = [] {
    std::vector<builtin_row> rows;
    for (auto part : {value_builtins(), string_builtins(), array_builtins(), json_builtins(),
                      url_builtins(), file_builtins(), context_builtins(), environment_builtins()})
      rows.insert(rows.end(), part.begin(), part.end());
    return rows;
  }();
  return table;
}

// Native functions come from the table, so a group left out of builtin_table is not registered
// here. The JSON constants are not rows and need their own call.
void register_builtins() {
  for (const builtin_row &b : builtin_table())
    register_native({b.name, b.handler, b.arg_info, b.num_args, 0});
  register_json_constants();
}

}  // namespace tarsk::lang
