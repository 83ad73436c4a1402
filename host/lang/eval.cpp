// The tree-walking evaluator. Expressions evaluate to cells the evaluator
// owns one count of and that are never references; variables live in the
// host's symbol tables, and each frame caches the slots it looked up. A
// frame's cache stays valid until its table gains or loses an entry (its
// epoch moves on); inserts happen only in the running frame or, through
// `global`, in the top-level frame, and a native call after which the host
// says it added to the caller's table (http_response_header) moves the
// epoch as well.
#include <cstring>

#include "frames.h"

namespace tarsk::lang {

state g;

const char *script_name() { return g.prog ? g.prog->file.c_str() : "Command line code"; }

void locate(int line) {
  if (line == g.line) return;
  // The name only when the location was set elsewhere since (g.line -1): a
  // statement then costs no comparison of names.
  if (g.line == -1) {
    set_location(script_name(), line);
  } else {
    set_line(line);
  }
  g.line = line;
}

namespace {

// --- Variables ---------------------------------------------------------------

const std::string &var_name(const frame &f, int slot) {
  return f.fn->vars[static_cast<size_t>(slot)];
}

kval **table_find(HashTable *ht, const std::string &name) {
  void *p = nullptr;
  if (kovo_hash_find(ht, name.c_str(), static_cast<kovo_uint>(name.size() + 1), &p) != SUCCESS)
    return nullptr;
  return static_cast<kval **>(p);
}

}  // namespace

kval **table_insert(HashTable *ht, const std::string &name, kval *v) {
  void *dest = nullptr;
  _kovo_hash_add_or_update(ht, name.c_str(), static_cast<kovo_uint>(name.size() + 1), &v, sizeof v,
                           &dest, HASH_UPDATE);
  return static_cast<kval **>(dest);
}

namespace {

kval **lookup(frame &f, int slot) {
  cached_slot &c = g.cache[f.cache_base + static_cast<size_t>(slot)];
  if (c.epoch == f.epoch) return c.slot;
  c.slot = table_find(f.symbols, var_name(f, slot));
  c.epoch = f.epoch;
  return c.slot;
}

kval **lookup_or_create(frame &f, int slot) {
  if (kval **s = lookup(f, slot)) return s;
  ++f.epoch;
  cached_slot &c = g.cache[f.cache_base + static_cast<size_t>(slot)];
  c.slot = table_insert(f.symbols, var_name(f, slot), new_null());
  c.epoch = f.epoch;
  return c.slot;
}

// Stores value (one count handed over, not a reference) in *slot: a
// reference is overwritten in place, any other cell is replaced.
void assign_to_slot(kval **slot, kval *value) {
  kval *old = *slot;
  if (!old->is_ref) {
    *slot = value;
    drop(old);
    return;
  }
  if (old == value) {
    drop(value);
    return;
  }
  kval previous = *old;
  old->value = value->value;
  old->type = value->type;
  if (value->refcount == 1) {
    value->type = IS_NULL;  // contents moved
  } else {
    kval_copy_ctor(old);
  }
  drop(value);
  kval_dtor(&previous);
}

}  // namespace

kval *make_reference(kval **slot) {
  if (!(*slot)->is_ref) {
    SEPARATE_KVAL(slot);
    (*slot)->is_ref = 1;
  }
  ++(*slot)->refcount;
  return *slot;
}

namespace {

// --- Evaluation ----------------------------------------------------------------

// The parser bounds a tree's height, but a walk of it inside deep calls can
// still meet the end of the C stack: the request then stops with a fatal
// error (once; an evaluation under way after it only unwinds).
bool expression_too_deep() {
  if (!stack_exhausted()) return false;
  if (!stopped()) fatal_error("Nesting level too deep - expression too long?");
  return true;
}

kval *eval_read(const expr &e, frame &f);
bool eval_condition(const expr &e, frame &f);
void eval_effect(const expr &e, frame &f);

// The keys along an lvalue a[k1][k2]…, evaluated base first; null marks [].
struct lvalue_path {
  int base = -1;
  small_vec<kval *, 6> keys;
  ~lvalue_path() {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i]) drop(keys[i]);
  }
};

void collect_path(const expr &e, frame &f, lvalue_path *path) {
  if (e.kind == ek::var) {
    path->base = e.slot;
    return;
  }
  collect_path(*e.a, f, path);
  path->keys.push(e.b ? eval_read(*e.b, f) : nullptr);
}

void undefined_key_notice(const array_key &key) {
  if (key.is_long)
    kovo_error(E_NOTICE, "Undefined offset: %d", key.n);
  else
    kovo_error(E_NOTICE, "Undefined index: %.*s", static_cast<int>(key.s.size()), key.s.data());
}

// Slot of element key (null: append) of the container in *slot, made ready
// for writing: null, false and "" become an empty array, a shared array is
// separated, a missing element is created as null. With create false a
// missing element or a non-container gives null quietly.
kval **element_for_write(kval **slot, kval *key, bool create) {
  kval *c = *slot;
  bool empty = K_TYPE_P(c) == IS_NULL || (K_TYPE_P(c) == IS_BOOL && !K_LVAL_P(c)) ||
               (K_TYPE_P(c) == IS_STRING && K_STRLEN_P(c) == 0);
  if (empty) {
    if (!create) return nullptr;
    if (!changeable_in_place(c)) {
      --c->refcount;
      *slot = c = kovo_new_kval();
    } else {
      kval_dtor(c);
    }
    _array_init(c);
  }
  HashTable *ht;
  if (K_TYPE_P(c) == IS_OBJECT) {
    ht = kovo_object_get_properties(c);
  } else if (K_TYPE_P(c) == IS_ARRAY) {
    SEPARATE_KVAL(slot);
    ht = K_ARRVAL_P(*slot);
  } else {
    ht = nullptr;
  }
  if (!ht) {
    if (create) kovo_error(E_WARNING, "Cannot use a scalar value as an array");
    return nullptr;
  }
  if (!key) {
    if (!create) return nullptr;
    kval **s = append_value(ht, new_null());
    if (!s)
      kovo_error(E_WARNING,
                 "Cannot add element to the array as the next element is already occupied");
    return s;
  }
  array_key k;
  make_key(key, &k);
  if (!k.valid) {
    kovo_error(E_WARNING, "Illegal offset type");
    return nullptr;
  }
  kval **el = find_key(ht, k);
  if (!el && create) el = store_key(ht, k, new_null());
  return el;
}

// Walks a collected path to the slot it names (see element_for_write).
kval **walk(frame &f, lvalue_path &path, size_t levels, bool create) {
  kval **slot = create ? lookup_or_create(f, path.base) : lookup(f, path.base);
  for (size_t i = 0; slot && i < levels; ++i) slot = element_for_write(slot, path.keys[i], create);
  return slot;
}

// Assigns value (owned) to an lvalue expression; returns the slot or null.
kval **assign_expr(const expr &target, kval *value, frame &f) {
  if (target.kind == ek::var) {
    kval **slot = lookup_or_create(f, target.slot);
    assign_to_slot(slot, value);
    return slot;
  }
  lvalue_path path;
  collect_path(target, f, &path);
  kval **slot = walk(f, path, path.keys.size(), true);
  if (!slot) {
    drop(value);
    return nullptr;
  }
  assign_to_slot(slot, value);
  return slot;
}

kval *eval_assign(const expr &e, frame &f, bool want) {
  // Everything is evaluated before the slot is looked up: nothing runs
  // between finding a slot and storing into it, so no insert made by an
  // evaluation can leave the slot pointer stale.
  if (e.a->kind == ek::var) {
    kval *v = eval(*e.b, f);
    kval **slot = lookup_or_create(f, e.a->slot);
    assign_to_slot(slot, v);
    return want ? share(*slot) : nullptr;
  }
  lvalue_path path;
  collect_path(*e.a, f, &path);
  kval *v = eval(*e.b, f);
  kval **slot = walk(f, path, path.keys.size(), true);
  if (!slot) {
    drop(v);
    return want ? new_null() : nullptr;
  }
  assign_to_slot(slot, v);
  return want ? share(*slot) : nullptr;
}

kval *eval_assign_ref(const expr &e, frame &f, bool want) {
  lvalue_path src;
  collect_path(*e.b, f, &src);
  lvalue_path dst;
  collect_path(*e.a, f, &dst);
  kval **from = walk(f, src, src.keys.size(), true);
  if (!from) return want ? new_null() : nullptr;
  kval *ref = make_reference(from);
  kval **to = walk(f, dst, dst.keys.size(), true);
  if (!to) {
    drop(ref);
    return want ? new_null() : nullptr;
  }
  kval *old = *to;
  *to = ref;
  drop(old);
  return want ? share(ref) : nullptr;
}

// The cell of an operand whose reading runs no code and gives no notice: a
// literal or a set variable; null for anything else.
const kval *peek_operand(const expr &e, frame &f) {
  if (e.kind == ek::literal) return e.value;
  if (e.kind != ek::var) return nullptr;
  kval **slot = lookup(f, e.slot);
  return slot ? *slot : nullptr;
}

// In-place a .= b when the string in *slot is not shared.
bool append_in_place(kval **slot, const kval *rhs) {
  kval *c = *slot;
  if (K_TYPE_P(c) != IS_STRING || !changeable_in_place(c)) return false;
  std::string scratch;
  std::string_view add = to_string(rhs, &scratch);
  size_t len = static_cast<size_t>(K_STRLEN_P(c));
  char *buf = static_cast<char *>(_erealloc(K_STRVAL_P(c), len + add.size() + 1));
  if (!add.empty()) std::memcpy(buf + len, add.data(), add.size());
  buf[len + add.size()] = '\0';
  K_STRVAL_P(c) = buf;
  K_STRLEN_P(c) = static_cast<int>(len + add.size());
  return true;
}

kval *eval_compound(const expr &e, frame &f, bool want) {
  // A set variable and an operand read in place (i += 1): integers combine
  // in the variable's own cell.
  if (e.a->kind == ek::var && e.op != tok::dot) {
    kval **slot = lookup(f, e.a->slot);
    const kval *rhs = slot ? peek_operand(*e.b, f) : nullptr;
    if (rhs && combine_in_place(e.op, *slot, rhs)) return want ? share(*slot) : nullptr;
  }
  lvalue_path path;
  collect_path(*e.a, f, &path);
  kval *rhs = eval_read(*e.b, f);
  if (path.keys.size() == 0 && !lookup(f, path.base))
    kovo_error(E_NOTICE, "Undefined variable: %s", var_name(f, path.base).c_str());
  kval **slot = walk(f, path, path.keys.size(), true);
  if (!slot) {
    drop(rhs);
    return want ? new_null() : nullptr;
  }
  const bool done =
      e.op == tok::dot ? append_in_place(slot, rhs) : combine_in_place(e.op, *slot, rhs);
  if (!done) assign_to_slot(slot, binary_op(e.op, *slot, rhs));
  drop(rhs);
  return want ? share(*slot) : nullptr;
}

kval *eval_incdec(const expr &e, frame &f, bool want) {
  lvalue_path path;
  collect_path(*e.a, f, &path);
  kval **slot = walk(f, path, path.keys.size(), true);
  if (!slot) return want ? new_null() : nullptr;
  kval one{};
  KVAL_LONG(&one, 1);
  kval *before = want && !e.prefix ? copy_cell(*slot) : nullptr;
  const tok op = e.op == tok::incr ? tok::plus : tok::minus;
  if (!combine_in_place(op, *slot, &one)) assign_to_slot(slot, binary_op(op, *slot, &one));
  if (!want) return nullptr;
  return e.prefix ? share(*slot) : before;
}

// Upper-case letters, digits and underscores with at least one letter: the
// spelling of a constant (CURLOPT_TIMEOUT), never of a usual variable.
bool looks_like_constant(std::string_view name) {
  bool letter = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      letter = true;
    else if (!(c >= '0' && c <= '9') && c != '_')
      return false;
  }
  return letter;
}

// Reading an unset variable gives null with a notice. One spelled like a
// constant is a mistyped or missing constant: going on with null would pass
// option number 0 (which sets nothing and succeeds), so it stops the script.
kval *read_var(const expr &e, frame &f) {
  kval **slot = lookup(f, e.slot);
  if (!slot) {
    const std::string &name = var_name(f, e.slot);
    if (looks_like_constant(name)) {
      locate(e.line);
      fatal_error("undefined constant %s%s", name.c_str(), did_you_mean(name, false).c_str());
    } else {
      kovo_error(E_NOTICE, "Undefined variable: %s", name.c_str());
    }
    return new_null();
  }
  return share(*slot);
}

// The element key of container c, read: missing keys give a notice and null.
kval *read_element(kval *c, kval *key) {
  if (K_TYPE_P(c) == IS_STRING) {
    kovo_long i = to_long(key);
    if (i < 0 || i >= K_STRLEN_P(c)) {
      kovo_error(E_NOTICE, "Uninitialized string offset: %d", i);
      return new_string("");
    }
    return new_string(std::string_view(K_STRVAL_P(c) + i, 1));
  }
  HashTable *ht = table_of(c);
  if (!ht) return new_null();
  array_key k;
  make_key(key, &k);
  if (!k.valid) {
    kovo_error(E_WARNING, "Illegal offset type");
    return new_null();
  }
  kval **el = find_key(ht, k);
  if (!el) {
    undefined_key_notice(k);
    return new_null();
  }
  return share(*el);
}

kval *eval_index(const expr &e, frame &f) {
  if (!e.b) {
    fatal_error("Cannot use [] for reading");
    return new_null();
  }
  kval *container = eval_read(*e.a, f);
  kval *key = eval_read(*e.b, f);
  kval *r = read_element(container, key);
  drop(key);
  drop(container);
  return r;
}

kval *eval_array(const expr &e, frame &f) {
  kval *arr = kovo_new_kval();
  _array_init(arr);
  for (size_t i = 0; i < e.items.size(); ++i) {
    kval *key = e.keys[i] ? eval_read(*e.keys[i], f) : nullptr;
    kval *v = eval(*e.items[i], f);
    HashTable *ht = K_ARRVAL_P(arr);
    if (!key) {
      if (!append_value(ht, v))
        kovo_error(E_WARNING,
                   "Cannot add element to the array as the next element is already occupied");
      continue;
    }
    array_key k;
    make_key(key, &k);
    if (k.valid) {
      store_key(ht, k, v);
    } else {
      kovo_error(E_WARNING, "Illegal offset type");
      drop(v);
    }
    drop(key);
  }
  return arr;
}

// --- Calls -------------------------------------------------------------------

bool resolve(const expr &e) {
  if (!e.target.resolved) e.target = find_callee(e.name);
  return e.target.resolved;
}

// The argument for a by-reference parameter: the caller's variable made a
// reference (created as null when unset); anything else is passed by value.
kval *reference_argument(const expr &arg, frame &f) {
  if (!arg.is_lvalue() || (arg.kind == ek::index && !arg.b)) {
    // Not a variable: the callee may change the value, so it gets one that
    // nobody else holds (a function's result may be a variable's cell).
    kval *v = eval(arg, f);
    if (v->refcount > 1) {
      kval *own = copy_cell(v);
      drop(v);
      v = own;
    }
    return v;
  }
  lvalue_path path;
  collect_path(arg, f, &path);
  kval **slot = walk(f, path, path.keys.size(), true);
  return slot ? make_reference(slot) : new_null();
}

kval *eval_call(const expr &e, frame &f) {
  if (stopped()) return new_null();
  if (!resolve(e)) {
    locate(e.line);
    fatal_error("Call to undefined function %s()%s", e.name.c_str(),
                did_you_mean(e.name, true).c_str());
    return new_null();
  }
  const callee &t = e.target;
  small_vec<kval *, 8> args;
  for (size_t i = 0; i < e.items.size(); ++i) {
    args.push(by_reference(t, i) ? reference_argument(*e.items[i], f) : eval(*e.items[i], f));
  }
  if (stopped()) {
    for (size_t i = 0; i < args.size(); ++i) drop(args[i]);
    return new_null();
  }
  locate(e.line);
  kval *r;
  if (t.script) {
    r = invoke_script(*t.script, args.data(), static_cast<int>(args.size()));
    locate(e.line);
  } else {
    // A variable the host adds to this frame's table (the URL opener's
    // http_response_header) may move the slots it has cached.
    bool added = false;
    r = invoke_native(*t.native, args.data(), static_cast<int>(args.size()), f.symbols, &added);
    if (added) ++f.epoch;
  }
  return r ? r : new_null();
}

kval *eval_ternary(const expr &e, frame &f) {
  if (e.b) return eval(eval_condition(*e.a, f) ? *e.b : *e.c, f);
  kval *v = eval(*e.a, f);
  if (tarsk::truth(v)) return v;
  drop(v);
  return eval(*e.c, f);
}

// The truth of e, without a result cell for comparisons and logic.
bool eval_condition(const expr &e, frame &f) {
  if (expression_too_deep()) return false;
  switch (e.kind) {
    case ek::binary:
      if (is_comparison(e.op)) {
        // Set variables and literals compared in place: no counts taken.
        const kval *px = peek_operand(*e.a, f);
        const kval *py = px ? peek_operand(*e.b, f) : nullptr;
        if (py) return compare_values(e.op, px, py);
        kval *x = eval_read(*e.a, f);
        kval *y = eval_read(*e.b, f);
        bool r = compare_values(e.op, x, y);
        drop(x);
        drop(y);
        return r;
      }
      break;
    case ek::logical: {
      bool a = eval_condition(*e.a, f);
      if (e.op == tok::andand ? !a : a) return a;
      return eval_condition(*e.b, f);
    }
    case ek::unary:
      if (e.op == tok::bang) return !eval_condition(*e.a, f);
      break;
    default:
      break;
  }
  kval *v = eval(e, f);
  bool r = tarsk::truth(v);
  drop(v);
  return r;
}

}  // namespace

kval *eval(const expr &e, frame &f) {
  if (e.kind != ek::literal && expression_too_deep()) return new_null();
  switch (e.kind) {
    // A literal's cell stays the tree's: whoever stores the value gets a
    // copy, so that a module converting an array element in place (as
    // curl_setopt_array does) can never change the program text.
    case ek::literal:
      return copy_cell(e.value);
    case ek::var:
      return read_var(e, f);
    case ek::array_lit:
      return eval_array(e, f);
    case ek::index:
      return eval_index(e, f);
    case ek::call:
      return eval_call(e, f);
    case ek::assign:
      return eval_assign(e, f, true);
    case ek::assign_ref:
      return eval_assign_ref(e, f, true);
    case ek::compound:
      return eval_compound(e, f, true);
    case ek::incdec:
      return eval_incdec(e, f, true);
    case ek::logical:
      return new_bool(eval_condition(e, f));
    case ek::ternary:
      return eval_ternary(e, f);
    case ek::unary: {
      kval *x = eval_read(*e.a, f);
      kval *r = unary_op(e.op, x);
      drop(x);
      return r;
    }
    case ek::binary: {
      kval *x = eval_read(*e.a, f);
      kval *y = eval_read(*e.b, f);
      kval *r = binary_op(e.op, x, y);
      drop(x);
      drop(y);
      return r;
    }
  }
  return new_null();
}

namespace {

// A value that is only read, never stored: a literal lends its own cell.
kval *eval_read(const expr &e, frame &f) {
  if (e.kind == ek::literal) {
    ++e.value->refcount;
    return e.value;
  }
  return eval(e, f);
}

void eval_effect(const expr &e, frame &f) {
  switch (e.kind) {
    case ek::assign:
      eval_assign(e, f, false);
      return;
    case ek::assign_ref:
      eval_assign_ref(e, f, false);
      return;
    case ek::compound:
      eval_compound(e, f, false);
      return;
    case ek::incdec:
      eval_incdec(e, f, false);
      return;
    default:
      drop(eval(e, f));
  }
}

// --- Statements ----------------------------------------------------------------

void exec_echo(const stmt &s, frame &f) {
  std::string scratch;
  for (const expr_ptr &item : s.list) {
    kval *v = eval_read(*item, f);
    if (stopped()) {
      drop(v);
      return;
    }
    std::string_view text = to_string(v, &scratch);
    if (!text.empty()) tarsk_body_write(text.data(), static_cast<kovo_uint>(text.size()));
    drop(v);
  }
}

flow exec_foreach(const stmt &s, frame &f) {
  kval *subject = eval(*s.e, f);
  if (K_TYPE_P(subject) == IS_OBJECT) {
    // Iterate a copy of the properties: the body may change the object.
    HashTable *props = kovo_object_get_properties(subject);
    kval *snapshot = kovo_new_kval();
    if (props) {
      snapshot->type = IS_ARRAY;
      snapshot->value.ht = kovo_hash_copy(props);
    } else {
      _array_init(snapshot);
    }
    drop(subject);
    subject = snapshot;
  }
  if (K_TYPE_P(subject) != IS_ARRAY) {
    kovo_error(E_WARNING, "Invalid argument supplied for foreach()");
    drop(subject);
    return flow::normal;
  }
  HashTable *ht = K_ARRVAL_P(subject);
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(ht, &pos);
  flow result = flow::normal;
  void *data;
  while (kovo_hash_get_current_data_ex(ht, &data, &pos) == SUCCESS) {
    kval *value = share(*static_cast<kval **>(data));
    if (s.key) assign_expr(*s.key, current_key(ht, &pos), f);
    assign_expr(*s.val, value, f);
    kovo_hash_move_forward_ex(ht, &pos);
    if (stopped()) break;
    flow r = exec_block(s.body, f);
    if (r == flow::brk) break;
    if (r == flow::ret) {
      result = r;
      break;
    }
  }
  drop(subject);
  return result;
}

void exec_global(const stmt &s, frame &f) {
  for (const expr_ptr &v : s.list) {
    const std::string &name = var_name(f, v->slot);
    frame &top = *g.main;
    kval **gslot = table_find(top.symbols, name);
    if (!gslot) {
      ++top.epoch;
      gslot = table_insert(top.symbols, name, new_null());
    }
    kval *ref = make_reference(gslot);
    kval **local = lookup_or_create(f, v->slot);
    kval *old = *local;
    *local = ref;
    drop(old);
  }
}

void exec_unset(const stmt &s, frame &f) {
  for (const expr_ptr &target : s.list) {
    if (target->kind == ek::var) {
      const std::string &name = var_name(f, target->slot);
      if (lookup(f, target->slot)) {
        kovo_hash_del(f.symbols, name.c_str(), static_cast<kovo_uint>(name.size() + 1));
        ++f.epoch;
      }
      continue;
    }
    lvalue_path path;
    collect_path(*target, f, &path);
    size_t last = path.keys.size() - 1;
    kval **slot = walk(f, path, last, false);
    if (!slot) continue;
    HashTable *ht = nullptr;
    if (K_TYPE_P(*slot) == IS_ARRAY) {
      SEPARATE_KVAL(slot);
      ht = K_ARRVAL_P(*slot);
    } else if (K_TYPE_P(*slot) == IS_OBJECT) {
      ht = kovo_object_get_properties(*slot);
    }
    if (!ht) continue;
    array_key k;
    make_key(path.keys[last], &k);
    if (k.valid) delete_key(ht, k);
  }
}

flow exec(const stmt &s, frame &f) {
  locate(s.line);
  switch (s.kind) {
    case sk::expr:
      eval_effect(*s.e, f);
      return flow::normal;
    case sk::echo:
      exec_echo(s, f);
      return flow::normal;
    case sk::if_:
      for (size_t i = 0; i < s.list.size(); ++i) {
        if (i > 0) locate(s.list[i]->line);
        const bool yes = eval_condition(*s.list[i], f);
        if (stopped()) return flow::ret;
        if (yes) return exec_block(s.branches[i], f);
      }
      return exec_block(s.else_body, f);
    case sk::while_:
      for (;;) {
        locate(s.line);
        if (!eval_condition(*s.e, f) || stopped()) return flow::normal;
        flow r = exec_block(s.body, f);
        if (r == flow::brk) return flow::normal;
        if (r == flow::ret) return r;
      }
    case sk::for_:
      for (const expr_ptr &init : s.list) eval_effect(*init, f);
      for (;;) {
        if (stopped()) return flow::normal;
        locate(s.line);
        if (s.e && (!eval_condition(*s.e, f) || stopped())) return flow::normal;
        flow r = exec_block(s.body, f);
        if (r == flow::brk) return flow::normal;
        if (r == flow::ret) return r;
        locate(s.line);
        for (const expr_ptr &step : s.step) eval_effect(*step, f);
      }
    case sk::foreach_:
      return exec_foreach(s, f);
    case sk::return_:
      if (s.e) {
        f.retval = eval(*s.e, f);
        f.returned = true;
      }
      return flow::ret;
    case sk::break_:
      return flow::brk;
    case sk::continue_:
      return flow::cont;
    case sk::global:
      exec_global(s, f);
      return flow::normal;
    case sk::unset:
      exec_unset(s, f);
      return flow::normal;
  }
  return flow::normal;
}

}  // namespace

flow exec_block(const block &b, frame &f) {
  for (const stmt_ptr &s : b) {
    flow r = exec(*s, f);
    if (stopped()) return flow::ret;
    if (r != flow::normal) return r;
  }
  return flow::normal;
}

}  // namespace tarsk::lang
