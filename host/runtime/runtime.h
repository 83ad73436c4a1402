// What the runtime offers the script language, the tarsk command and the
// tests, beyond the host API: the native-function registry and call frames,
// the script location, module loading, the request's life, settings, output
// and the value rules. Modules never include this file (they see only
// <tarsk/tarsk.h>); tests that link the module's objects may.
#pragma once

#include <tarsk/tarsk.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsk {

// Native functions. Built-ins and module functions share one calling
// convention (INTERNAL_FUNCTION_PARAMETERS) and one registry; arg_info (may
// be null) says which arguments bind the caller's variable.
struct native_function {
  std::string name;
  kovo_handler handler;
  const kovo_arg_info *arg_info;  // header entry first, as modules declare it
  uint32_t num_args;              // declared arguments
  int module_number;              // 0 for built-ins
};
void register_native(native_function f);
// Lookup by name, ASCII case-insensitive; null when unknown.
const native_function *find_native(std::string_view name);
// The names of every native function, in no order (for suggestions).
std::vector<std::string_view> native_names();
// True when argument `index` (0-based) of f is declared by reference.
bool native_arg_by_reference(const native_function &f, uint32_t index);

// The frame of the running native function. The evaluator pushes one around
// each handler call; kovo_get_parameters_ex and kovo_parse_parameters read its
// argument slots, and diagnostics name its function. After the call the
// evaluator takes the (possibly replaced) cells back from `args`.
struct native_frame {
  const char *function_name;
  int argc;
  kval **args;  // argc cells, each holding one count for the call
  native_frame *previous;
  // tarsk_set_caller_variable added a variable to the caller's table, so
  // slots the caller looked up before may have moved.
  bool caller_symbols_added = false;
};
// A frame whose function_name is null marks script code running inside a
// native call (kovo_call_function pushes one), so its diagnostics name no
// native function.
void push_native_frame(native_frame *frame);
void pop_native_frame();
native_frame *current_native_frame();

// Where diagnostics say the script is; set_line moves the line only.
void set_location(const char *script, int line);
void set_line(int line);
const char *current_script();
int current_line();

// Constants registered by modules (kovo_register_long_constant).
bool find_constant(std::string_view name, kovo_long *value);
// The names of every registered constant, in no order.
std::vector<std::string_view> constant_names();

// Modules: load (dlopen, get_module, API check, function registration,
// startup with a new module number); false with *error set on failure.
bool load_module(const std::string &path, std::string *error);
void print_info_page();
void shutdown_modules();
// What tarsk --version says of each loaded module, in loading order.
struct module_report {
  std::string name;
  std::string version;  // "" when the module record carries none
  unsigned api;
  std::string path;
};
std::vector<module_report> loaded_modules();
// A symbol of a loaded module or of a library it links, looked up in loading
// order; null when none has it.
void *module_library_symbol(const char *name);

// Request lifecycle. The language destroys the global variables, then calls
// request_shutdown, which destroys the remaining resources in reverse order
// of creation, frees and reports leaked request memory, and returns the
// number of leaked blocks.
void request_startup();
size_t request_shutdown();
size_t request_memory_in_use();

// Fatal errors never unwind through module or libcurl frames: they print an
// error line and mark the request as failing; script execution stops once
// control is back in the evaluator.
void fatal_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool request_failing();
// exit(): the request ends with this code once control is back in the host.
void request_exit(int code);
bool exit_requested();
// A signal that ends the command (SIGINT, SIGTERM, SIGHUP): its handler
// notes it (async-signal-safe, the first one counts) and the request then
// ends as exit(128 + number) once the host looks; 0 while none came.
void note_ending_signal(int number) noexcept;
int ending_signal_number();
int exit_code();

// Settings given with -s name=value (the rows in settings.cpp: the host's,
// then those of the loaded modules). False for an unknown name, or a number
// setting given another text.
bool set_setting(std::string_view name, std::string_view value);
// A value for a setting no module has declared yet: the module that
// declares it takes it when it loads.
void defer_setting(std::string_view name, std::string_view value);
// What is wrong with each deferred value no loaded module took: an unknown
// name, or a value its setting refuses.
std::vector<std::string> unclaimed_settings();
// The settings of a module's record (its ini_entry table), taking the
// deferred values that fit; false, with *error set and nothing registered,
// when a name is taken. Called before the module starts.
bool register_module_settings(const tarsk_setting_entry *rows, int module_number,
                              std::string *error);
void unregister_module_settings(int module_number);
// The rows the loaded modules declared, in load order.
std::vector<const tarsk_setting_entry *> module_setting_rows();
// The setting's text, or null when it is unknown or unset.
const char *get_setting(std::string_view name);
// The information page's row of each setting: a flag "On" or "Off", a text
// as given or "no value".
void print_setting_rows();
// The names -s accepts, in table order (the reference lists them).
std::vector<std::string_view> setting_names();

// Script output is buffered; flushed before diagnostics and at exit.
void flush_output();
// The request's "File-Handle" on descriptor fd (0, 1 or 2), made on first
// use and kept until the request ends; 0 for another fd.
int standard_stream(int fd);

// Fresh cells: one count, not a reference. new_string copies s;
// new_string_owned takes over a request-memory buffer of len bytes and a NUL.
kval *new_null();
kval *new_long(kovo_long n);
kval *new_double(double d);
kval *new_bool(bool b);
kval *new_string(std::string_view s);
kval *new_string_owned(char *buf, size_t len);

// An object cell whose properties are a copy of props (shared cells).
void make_object(kval *result, const HashTable *props);

// The host's number reading and writing, shared by the conversions and the
// language. scan_number reads the leading number of s[0, len) (white space,
// sign, digits, fraction, exponent): IS_LONG with *lval when it is an
// integer that fits 32 bits, IS_DOUBLE with *dval otherwise, IS_NULL when s
// does not start with a number; *used (may be null) gets the bytes read.
int scan_number(const char *s, size_t len, kovo_long *lval, double *dval, size_t *used);
// Truthiness: false, 0, 0.0, "", "0", null and the empty array are false.
bool truth(const kval *v);
// Array keys: "12" and "-3" name integer keys (canonical decimal that fits
// 32 bits); "012", "-0", "+1", " 1" and out-of-range numbers stay strings.
bool integer_key(std::string_view key, kovo_long *out);
// A kind's name as type() and argument warnings give it: "null", "int",
// "float", "bool", "array", "object", "string", "resource".
const char *type_name(int kind);
// 14 significant digits, no trailing zeros; "1.0E+25" style from 15 integer
// digits up and below 1e-4; buf holds at least 32 bytes. Returns the length.
size_t format_double(double d, char *buf);
// An ASCII letter in lower case, any other byte as it is: names of
// functions and schemes compare this way.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// Drops every element of ht and keeps its arrays, for reuse of the table.
void empty_hash(HashTable *ht);

}  // namespace tarsk
