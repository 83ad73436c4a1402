// The evaluator's entry points: running a parsed program, calling script and
// native functions with argument cells, and the state they share (the
// program's function table, the call depth, the C stack guard).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast.h"
#include "runtime.h"

namespace tarsk::lang {

// Calls deeper than this stop the request with a fatal error.
constexpr int max_call_depth = 10000;

// True once the request is failing or exiting: nothing more runs.
inline bool stopped() { return request_failing() || exit_requested(); }

// Recursive walks of values (comparison, dump) hold one value_nesting for
// each array or object they enter. Deeper than max_value_nesting levels, or
// close to the end of the C stack, the request fails with a fatal error; an
// array that holds a reference to itself gets there too. Once the request
// has stopped every level is refused, so the walk unwinds without looking
// further.
constexpr int max_value_nesting = 1000;
class value_nesting {
 public:
  value_nesting();
  ~value_nesting();
  value_nesting(const value_nesting &) = delete;
  value_nesting &operator=(const value_nesting &) = delete;
  bool refused() const { return refused_; }

 private:
  bool refused_;
};

// The language's own constants that are no numbers, STDIN, STDOUT and
// STDERR: the standard stream on descriptor i is names[i].
std::span<const std::string_view> standard_stream_names();

// Case-insensitive lookup in the running program's functions; null when
// unknown or when no program runs.
const script_function *find_script_function(std::string_view name);
// The function a name calls: a script function before a native one;
// resolved is false when neither has the name.
callee find_callee(std::string_view name);
// Whether argument i of a call of t binds the caller's variable.
bool by_reference(const callee &t, size_t i);

// Calls fn with argc argument cells (one count each, handed over; by-reference
// parameters expect reference cells). Returns the result cell when the
// function executed `return e;`, null otherwise.
kval *invoke_script(const script_function &fn, kval **args, int argc);

// Calls a native function with argc argument cells (one count each, handed
// over) inside a native frame; symbols (may be null: keep the current one)
// becomes the active symbol table for the call. Returns the result cell;
// *symbols_added tells whether the host added a variable to that table
// (tarsk_set_caller_variable).
kval *invoke_native(const native_function &fn, kval **args, int argc, HashTable *symbols,
                    bool *symbols_added = nullptr);

// Parses and runs source as the main script. argv becomes the global `argv`.
// Syntax errors are reported as fatal errors. The globals and the tree are
// destroyed before returning. Returns false when the script could not run to
// its end (syntax or fatal error); the exit state tells about exit().
bool run_script(std::string_view source, const std::string &file,
                const std::vector<std::string> &argv);

// The built-in functions: name, handler and argument information as they are
// registered, and the usage line and summary the reference shows.
struct builtin_row {
  const char *name;
  kovo_handler handler;
  const kovo_arg_info *arg_info;
  uint32_t num_args;
  const char *usage;    // "substr(s, start[, n])"
  const char *summary;  // one line: what it returns or does
};
std::span<const builtin_row> builtin_table();

// Registers the built-in functions with the native registry.
void register_builtins();

}  // namespace tarsk::lang
