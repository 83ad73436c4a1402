// The program's function table, running a script, and the bridge through
// which the host and modules call script and native functions.
#include <exception>
#include <string>
#include <unordered_map>

#include "frames.h"

// --- The program's function table and host calls --------------------------------

// Script functions of the running program, by lower-case name.
struct _kovo_function_table {
  std::unordered_map<std::string, const tarsk::lang::script_function *> functions;
};

namespace tarsk::lang {
namespace {

kovo_function_table g_functions;

std::string lower(std::string_view name) {
  std::string s(name);
  for (char &c : s) c = ascii_lower(c);
  return s;
}

// Marks a call cache entry whose handler is a native function.
char native_marker;

// Calls the function a host caller named, with its argument cells. Fills
// the cache on the first call.
int call_from_host(kovo_fcall_info *fci, kovo_fcall_info_cache *cache) {
  if (!fci || stopped() || g.ending || (fci->param_count && !fci->params)) return FAILURE;
  callee t;
  if (cache && cache->initialized) {
    if (cache->calling_scope == &native_marker)
      t.native = static_cast<const native_function *>(cache->function_handler);
    else
      t.script = static_cast<const script_function *>(cache->function_handler);
  } else {
    const kval *name = fci->function_name;
    if (!name || K_TYPE_P(name) != IS_STRING) return FAILURE;
    t = find_callee(std::string_view(K_STRVAL_P(name), static_cast<size_t>(K_STRLEN_P(name))));
    if (!t.resolved) return FAILURE;
    if (cache) {
      cache->initialized = 1;
      cache->function_handler = t.script
                                    ? const_cast<script_function *>(t.script)
                                    : static_cast<void *>(const_cast<native_function *>(t.native));
      cache->calling_scope = t.script ? nullptr : &native_marker;
      cache->object_pp = nullptr;
    }
  }
  const int argc = static_cast<int>(fci->param_count);
  small_vec<kval *, 8> args;
  for (int i = 0; i < argc; ++i) {
    kval **slot = fci->params[i];
    args.push(by_reference(t, static_cast<size_t>(i)) ? make_reference(slot) : share(*slot));
  }
  const char *saved_script = current_script();
  const int saved_line = current_line();
  kval *result;
  if (t.script) {
    // Diagnostics of the script function name no native function.
    native_frame script_frame{nullptr, 0, nullptr, nullptr};
    push_native_frame(&script_frame);
    result = invoke_script(*t.script, args.data(), argc);
    pop_native_frame();
  } else if (g.depth >= max_call_depth || stack_exhausted()) {
    // A native function a module calls back may call back in turn.
    fatal_error("Maximum function nesting level of '%d' reached, aborting!", max_call_depth);
    for (int i = 0; i < argc; ++i) drop(args[static_cast<size_t>(i)]);
    result = nullptr;
  } else {
    ++g.depth;
    result = invoke_native(*t.native, args.data(), argc, nullptr);
    --g.depth;
  }
  set_location(saved_script, saved_line);
  g.line = -1;
  // A call that ended the request (exit, fatal error) reports failure, so
  // that the caller stops what it is doing; its result is dropped.
  const bool ended = stopped();
  if (result && (ended || !fci->retval_ptr_ptr)) {
    drop(result);
    result = nullptr;
  }
  if (result) *fci->retval_ptr_ptr = result;
  return ended ? FAILURE : SUCCESS;
}

}  // namespace

const script_function *find_script_function(std::string_view name) {
  if (g_functions.functions.empty()) return nullptr;
  auto it = g_functions.functions.find(lower(name));
  return it == g_functions.functions.end() ? nullptr : it->second;
}

bool run_script(std::string_view source, const std::string &file,
                const std::vector<std::string> &argv) {
  program prog;
  prog.file = file;
  std::string error;
  int line = 0;
  g.line = -1;
  g.ending = false;
  g.callers_noted = 0;
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);  // a UTF-8 mark
  if (!parse_program(source, &prog, &error, &line)) {
    set_location(prog.file.c_str(), line);
    fatal_error("syntax error, %s", error.c_str());
    return false;
  }
  for (const auto &fn : prog.functions) {
    std::string key = lower(fn->name);
    if (g_functions.functions.count(key) || find_native(fn->name)) {
      set_location(prog.file.c_str(), fn->line);
      fatal_error("Cannot redeclare %s()", fn->name.c_str());
      g_functions.functions.clear();
      return false;
    }
    g_functions.functions.emplace(std::move(key), fn.get());
  }
  g.prog = &prog;
  g.stack_floor = find_stack_floor();
  EG(function_table) = &g_functions;

  HashTable *globals = kovo_hash_new(static_cast<kovo_uint>(prog.main.vars.size() + 1));
  frame_scope scope(prog.main, globals);
  g.main = &scope.fr;
  EG(active_symbol_table) = globals;

  kval *args = kovo_new_kval();
  _array_init(args);
  for (const std::string &a : argv)
    add_next_index_stringl(args, a.data(), static_cast<kovo_uint>(a.size()), 1);
  table_insert(globals, "argv", args);

  exec_block(prog.main.body, scope.fr);
  bool completed = !request_failing();
  if (scope.fr.returned) drop(scope.fr.retval);

  // The globals go first, with the program still known: destructors of
  // what they hold may report through the diagnostics. No script runs from
  // here on: a destructor's callback would meet half-destroyed globals.
  g.ending = true;
  kovo_hash_destroy(globals);
  EG(active_symbol_table) = nullptr;
  g.main = nullptr;
  drop_spare_symbol_tables(prog);
  g_functions.functions.clear();
  g.prog = nullptr;
  return completed;
}

}  // namespace tarsk::lang

extern "C" {

const kovo_fcall_info_cache empty_fcall_info_cache = {0, nullptr, nullptr, nullptr};

// Modules call in from C frames (libcurl's among them), so nothing may
// unwind out of here. Request memory never throws (running out of it
// aborts); what can throw is the evaluator's own standard containers, and
// that ends the request as a fatal error instead.
int kovo_call_function(kovo_fcall_info *fci, kovo_fcall_info_cache *fci_cache) {
  try {
    return tarsk::lang::call_from_host(fci, fci_cache);
  } catch (const std::exception &e) {
    tarsk::fatal_error("Cannot call a script function: %s", e.what());
    return FAILURE;
  } catch (...) {
    tarsk::fatal_error("Cannot call a script function");
    return FAILURE;
  }
}
}
