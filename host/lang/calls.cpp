// Calls: a script function in a frame of its own (its symbol table reused
// from the last call), a native function in a native frame, and the guards
// on depth and on the C stack that stop both.
#include <pthread.h>

#include <cstdio>

#include "frames.h"

namespace tarsk::lang {

// Lowest address the evaluator lets the C stack reach on this thread.
const char *find_stack_floor() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void *addr = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  // Leave room for a module call and its libcurl frames below the last check.
  constexpr size_t reserve = 2 << 20;
  if (size <= 2 * reserve) return static_cast<const char *>(addr) + size / 2;
  return static_cast<const char *>(addr) + reserve;
}

namespace {

// A call's symbol table: the one an earlier call of fn left, or a new one.
// Reusing it saves the table and its bucket arrays on every call.
HashTable *take_symbol_table(const script_function &fn) {
  HashTable *ht = fn.spare_symbols;
  fn.spare_symbols = nullptr;
  return ht != nullptr ? ht : kovo_hash_new(static_cast<kovo_uint>(fn.vars.size()));
}

// Empties a finished call's table (destructors of its values may call
// script functions, fn included: the table is not fn's spare meanwhile) and
// keeps it for fn's next call.
void give_back_symbol_table(const script_function &fn, HashTable *ht) {
  empty_hash(ht);
  if (fn.spare_symbols == nullptr && !g.ending) {
    fn.spare_symbols = ht;
  } else {
    kovo_hash_destroy(ht);
  }
}

}  // namespace

// Destroys the spare tables of the program's functions.
void drop_spare_symbol_tables(const program &prog) {
  for (const auto &fn : prog.functions) {
    if (fn->spare_symbols == nullptr) continue;
    kovo_hash_destroy(fn->spare_symbols);
    fn->spare_symbols = nullptr;
  }
}

value_nesting::value_nesting() : refused_(stopped()) {
  ++g.value_depth;
  if (refused_ || (g.value_depth <= max_value_nesting && !stack_exhausted())) return;
  fatal_error("Nesting level too deep - recursive dependency?");
  refused_ = true;
}

value_nesting::~value_nesting() { --g.value_depth; }

namespace {

// The innermost callers a fatal error names; the others are counted.
constexpr int callers_shown = 20;

// After a fatal error inside fn, names the call of fn now unwinding (so
// the innermost comes first), "fn() called at file:line"; past
// callers_shown the outermost call says how many were left out.
void note_caller(const script_function &fn, int line) {
  ++g.callers_noted;
  tarsk::flush_output();
  if (g.callers_noted <= callers_shown)
    std::fprintf(stderr, "  %s() called at %s:%d\n", fn.name.c_str(), script_name(), line);
  else if (g.depth == 0)
    std::fprintf(stderr, "  ... and %d more callers\n", g.callers_noted - callers_shown);
}

}  // namespace

callee find_callee(std::string_view name) {
  callee t;
  t.script = find_script_function(name);
  if (!t.script) t.native = find_native(name);
  t.resolved = t.script || t.native;
  return t;
}

bool by_reference(const callee &t, size_t i) {
  return t.script ? i < t.script->params.size() && t.script->params[i].by_ref
                  : native_arg_by_reference(*t.native, static_cast<uint32_t>(i));
}

kval *invoke_script(const script_function &fn, kval **args, int argc) {
  if (g.depth >= max_call_depth || stack_exhausted()) {
    fatal_error("Maximum function nesting level of '%d' reached, aborting!", max_call_depth);
    for (int i = 0; i < argc; ++i) drop(args[i]);
    return nullptr;
  }
  const int call_line = current_line();
  const bool failing_before = request_failing();
  ++g.depth;
  frame_scope scope(fn, take_symbol_table(fn));
  frame &f = scope.fr;
  for (size_t i = 0; i < fn.params.size(); ++i) {
    const param &p = fn.params[i];
    kval *v;
    if (static_cast<int>(i) < argc) {
      v = args[i];
      args[i] = nullptr;
    } else if (p.default_value) {
      v = eval(*p.default_value, f);
    } else {
      kovo_error(E_WARNING, "Missing argument %zu for %s()", i + 1, fn.name.c_str());
      v = new_null();
    }
    table_insert(f.symbols, fn.vars[static_cast<size_t>(p.slot)], v);
  }
  for (int i = 0; i < argc; ++i)
    if (args[i]) drop(args[i]);
  exec_block(fn.body, f);
  kval *result = f.returned ? f.retval : nullptr;
  give_back_symbol_table(fn, f.symbols);
  --g.depth;
  if (!failing_before && request_failing()) note_caller(fn, call_line);
  return result;
}

kval *invoke_native(const native_function &fn, kval **args, int argc, HashTable *symbols,
                    bool *symbols_added) {
  native_frame nf{fn.name.c_str(), argc, args, nullptr};
  kval *result = kovo_new_kval();
  HashTable *saved = EG(active_symbol_table);
  if (symbols) EG(active_symbol_table) = symbols;
  push_native_frame(&nf);
  fn.handler(argc, result, &result, nullptr, 1);
  pop_native_frame();
  EG(active_symbol_table) = saved;
  if (symbols_added != nullptr) *symbols_added = nf.caller_symbols_added;
  for (int i = 0; i < argc; ++i)
    if (nf.args[i]) _kval_ptr_dtor(&nf.args[i]);
  if (result->is_ref) {  // never hand a reference on as a value
    kval *copy = copy_cell(result);
    drop(result);
    result = copy;
  }
  return result;
}

}  // namespace tarsk::lang
