// Cells, conversions, array keys and operators of the language. Every value
// rule (leading numbers, truth, integer keys, text of floats) is the
// runtime's own, so the language, its built-ins and the module agree.
#include "ops.h"

#include <climits>
#include <cstring>

#include "interp.h"
#include "runtime.h"

namespace tarsk::lang {

// Turns script values into numbers, text and array keys, and applies the operators to them.
// binary_op picks a helper by token; the helpers borrow their operands, read them through
// to_number, to_long or to_string, and return a cell the caller owns. Comparisons go through
// compare_values to loose_compare or identical, which recurse into nested tables under a
// value_nesting guard. Table access first builds an array_key, then passes it to find_key,
// store_key or delete_key. combine_in_place is the exception that writes its result into an
// operand.
kval *copy_cell(const kval *v) {
  kval *c = kovo_new_kval();
  c->value = v->value;
  c->type = v->type;
  kval_copy_ctor(c);
  return c;
}

kovo_long to_long(const kval *v) {
  switch (K_TYPE_P(v)) {
    case IS_NULL:
      return 0;
    case IS_LONG:
    case IS_BOOL:
    case IS_RESOURCE:
      return K_LVAL_P(v);
    default: {
      // The conversion rewrites the cell it is given, so it works on a stack copy with its own
      // payload and v keeps its type and value.
      kval tmp = *v;
      kval_copy_ctor(&tmp);
      convert_to_long(&tmp);
      return K_LVAL_P(&tmp);
    }
  }
}

namespace {

// A number read from a value: an integer, or a double when it has a
// fraction or exponent or does not fit 32 bits.
struct number {
  bool is_double;
  kovo_long l;
  double d;
  double as_double() const { return is_double ? d : static_cast<double>(l); }
};

// The leading number of s (0 when it has none); *used gets its end.
number leading_number(std::string_view s, size_t *used) {
  number n{false, 0, 0};
  *used = 0;
  // scan_number fills l or d and reports which by its return type. The zeros set above stand when
  // no number is found, so such text counts as integer 0.
  n.is_double = tarsk::scan_number(s.data(), s.size(), &n.l, &n.d, used) == IS_DOUBLE;
  return n;
}

std::string_view text_of(const kval *v) {
  return {K_STRVAL_P(v), static_cast<size_t>(K_STRLEN_P(v))};
}

number to_number(const kval *v) {
  switch (K_TYPE_P(v)) {
    case IS_DOUBLE:
      return {true, 0, K_DVAL_P(v)};
    case IS_STRING: {
      // The end position is ignored here: trailing text does not stop a string from being used as
      // a number, so "12abc" gives 12.
      size_t used;
      return leading_number(text_of(v), &used);
    }
    default:
      return {false, to_long(v), 0};
  }
}

}  // namespace

int numeric_string(std::string_view s, kovo_long *l, double *d) {
  size_t used;
  number n = leading_number(s, &used);
  // Both tests are needed: the first refuses text with no number, the second a number followed by
  // other text. For "12abc" used is 2 and the size 5, so the result is 0 and *l and *d are left
  // unwritten.
  if (used == 0 || used != s.size()) return 0;
  *l = n.l;
  *d = n.d;
  return n.is_double ? 2 : 1;
}

double to_double(const kval *v) { return to_number(v).as_double(); }

// Strings are viewed where they lie and null and booleans need no buffer; other types are written
// to scratch. The view must not outlive v or the next use of scratch, which is why two conversions
// held together need two scratch strings.
std::string_view to_string(const kval *v, std::string *scratch) {
  switch (K_TYPE_P(v)) {
    case IS_STRING:
      return text_of(v);
    case IS_NULL:
      return {};
    case IS_BOOL:
      return K_LVAL_P(v) ? "1" : "";
    case IS_LONG:
      *scratch = std::to_string(K_LVAL_P(v));
      return *scratch;
    default: {
      kval tmp = *v;
      kval_copy_ctor(&tmp);
      _convert_to_string(&tmp);
      // The text is moved to scratch before the temporary cell is destroyed, because the returned
      // view would otherwise point into freed memory.
      scratch->assign(K_STRVAL_P(&tmp), static_cast<size_t>(K_STRLEN_P(&tmp)));
      kval_dtor(&tmp);
      return *scratch;
    }
  }
}

// --- Keys ----------------------------------------------------------------

void make_key(const kval *v, array_key *key) {
  key->is_long = true;
  key->valid = true;
  switch (K_TYPE_P(v)) {
    case IS_LONG:
    case IS_BOOL:
    case IS_RESOURCE:
      key->n = K_LVAL_P(v);
      return;
    case IS_DOUBLE:
      key->n = to_long(v);
      return;
    case IS_NULL:
      key->is_long = false;
      // A real empty literal, not a default view: find_key and store_key pass data() with a length
      // of size() + 1, so there must be a NUL byte to read.
      key->s = std::string_view("", 0);
      return;
    case IS_STRING:
      make_string_key(text_of(v), key);
      return;
    default:
      key->valid = false;
  }
}

void make_string_key(std::string_view s, array_key *key) {
  key->valid = true;
  // integer_key writes n when it accepts the text, so "12" and 12 reach the same entry. s is set
  // just for string keys, and readers must check is_long first.
  key->is_long = tarsk::integer_key(s, &key->n);
  if (!key->is_long) key->s = s;
}

// String keys are stored with their NUL counted, so "foo" is looked up with length 4. The byte
// after the view must therefore be a NUL; a view cut from the middle of a longer text would miss
// its entry. The returned slot points into the table, not to a copy of the cell.
kval **find_key(HashTable *ht, const array_key &key) {
  void *p = nullptr;
  int found = key.is_long
                  ? kovo_hash_index_find(ht, static_cast<kovo_ulong>(key.n), &p)
                  : kovo_hash_find(ht, key.s.data(), static_cast<kovo_uint>(key.s.size() + 1), &p);
  return found == SUCCESS ? static_cast<kval **>(p) : nullptr;
}

// The table stores the cell pointer itself, hence &v and sizeof v. An entry already under the key
// is replaced, and the integer and string paths must encode keys exactly as find_key does.
kval **store_key(HashTable *ht, const array_key &key, kval *v) {
  void *dest = nullptr;
  if (key.is_long)
    _kovo_hash_index_update_or_next_insert(ht, static_cast<kovo_ulong>(key.n), &v, sizeof v, &dest,
                                           HASH_UPDATE);
  else
    _kovo_hash_add_or_update(ht, key.s.data(), static_cast<kovo_uint>(key.s.size() + 1), &v,
                             sizeof v, &dest, HASH_UPDATE);
  return static_cast<kval **>(dest);
}

kval **append_value(HashTable *ht, kval *v) {
  void *dest = nullptr;
  if (_kovo_hash_index_update_or_next_insert(ht, 0, &v, sizeof v, &dest, HASH_NEXT_INSERT) !=
      SUCCESS) {
    // The caller gave its count away with the call, so a refused insert has to release it here;
    // the caller must not touch v after a null result.
    drop(v);
    return nullptr;
  }
  return static_cast<kval **>(dest);
}

void delete_key(HashTable *ht, const array_key &key) {
  if (key.is_long)
    kovo_hash_index_del(ht, static_cast<kovo_ulong>(key.n));
  else
    kovo_hash_del(ht, key.s.data(), static_cast<kovo_uint>(key.s.size() + 1));
}

// Reads the key without copying it. The table's length includes the NUL, so a stored length of 4
// gives a 3-character view. Anything that is not a string key is taken as an integer, so pos
// should be on an entry.
array_key key_at(HashTable *ht, HashPosition *pos) {
  char *str = nullptr;
  kovo_uint len = 0;
  kovo_ulong num = 0;
  array_key key;
  if (kovo_hash_get_current_key_ex(ht, &str, &len, &num, 0, pos) == HASH_KEY_IS_STRING) {
    key.is_long = false;
    key.s = std::string_view(str, len ? len - 1 : 0);
  } else {
    // The cast back from unsigned undoes the one made when storing, so a key of -1 comes back as
    // -1.
    key.n = static_cast<kovo_long>(num);
  }
  return key;
}

kval *current_key(HashTable *ht, HashPosition *pos) {
  const array_key key = key_at(ht, pos);
  return key.is_long ? new_long(key.n) : new_string(key.s);
}

HashTable *table_of(kval *v) {
  if (K_TYPE_P(v) == IS_ARRAY) return K_ARRVAL_P(v);
  if (K_TYPE_P(v) == IS_OBJECT) return kovo_object_get_properties(v);
  return nullptr;
}

// --- Operators -------------------------------------------------------------

namespace {

// Handles + - and *, with * as the default case. Two integers are tried as integers first; if that
// overflows, the same operands are computed again as doubles. 2147483647 + 1 sets overflow and
// gives the float 2147483648.
kval *arith(tok op, const kval *a, const kval *b) {
  number x = to_number(a), y = to_number(b);
  if (!x.is_double && !y.is_double) {
    kovo_long r;
    bool overflow = false;
    switch (op) {
      case tok::plus:
        overflow = __builtin_add_overflow(x.l, y.l, &r);
        break;
      case tok::minus:
        overflow = __builtin_sub_overflow(x.l, y.l, &r);
        break;
      default:
        overflow = __builtin_mul_overflow(x.l, y.l, &r);
        break;
    }
    if (!overflow) return new_long(r);
  }
  double p = x.as_double(), q = y.as_double();
  switch (op) {
    case tok::plus:
      return new_double(p + q);
    case tok::minus:
      return new_double(p - q);
    default:
      return new_double(p * q);
  }
}

kval *divide(const kval *a, const kval *b) {
  number x = to_number(a), y = to_number(b);
  // Tested on the double form so that one check covers integer 0, 0.0 and a string with no leading
  // number. The script gets a warning and false.
  if (y.as_double() == 0.0) {
    kovo_error(E_WARNING, "Division by zero");
    return new_bool(false);
  }
  if (!x.is_double && !y.is_double && x.l % y.l == 0 && !(x.l == INT32_MIN && y.l == -1))
    return new_long(x.l / y.l);
  return new_double(x.as_double() / y.as_double());
}

kval *modulo(const kval *a, const kval *b) {
  kovo_long x = to_long(a), y = to_long(b);
  if (y == 0) {
    kovo_error(E_WARNING, "Division by zero");
    return new_bool(false);
  }
  // Any x leaves remainder 0 here, and returning early avoids INT32_MIN % -1, which is undefined
  // in C++ because the quotient does not fit.
  if (y == -1) return new_long(0);
  return new_long(x % y);
}

kval *shift(tok op, const kval *a, const kval *b) {
  kovo_long x = to_long(a), n = to_long(b);
  if (n < 0) {
    kovo_error(E_WARNING, "Bit shift by negative number");
    return new_bool(false);
  }
  // C++ leaves a shift by the full width or more undefined, so the result is spelled out: left
  // shifts run out to 0, right shifts to the sign, so -8 >> 40 is -1.
  if (n >= 32) return new_long(op == tok::shl ? 0 : (x < 0 ? -1 : 0));
  // Shifting the unsigned form keeps bits that reach the sign position well defined: 1 << 31
  // becomes -2147483648.
  if (op == tok::shl) return new_long(static_cast<kovo_long>(static_cast<uint32_t>(x) << n));
  return new_long(x >> n);
}

kval *concat(const kval *a, const kval *b) {
  std::string sa, sb;
  std::string_view x = to_string(a, &sa), y = to_string(b, &sb);
  char *buf = static_cast<char *>(_emalloc(x.size() + y.size() + 1));
  // An empty view may have a null data pointer, as null converts to one, and memcpy must not be
  // given that even for zero bytes.
  if (!x.empty()) std::memcpy(buf, x.data(), x.size());
  if (!y.empty()) std::memcpy(buf + x.size(), y.data(), y.size());
  buf[x.size() + y.size()] = '\0';
  // The buffer is handed over to the new cell, so it is not freed here.
  return new_string_owned(buf, x.size() + y.size());
}

// a + b on two arrays: a's entries, then b's entries whose keys a lacks.
kval *array_union(const kval *a, const kval *b) {
  kval *r = kovo_new_kval();
  _array_init(r);
  HashTable *dst = K_ARRVAL_P(r);
  for (const kval *side : {a, b}) {
    HashTable *src = K_ARRVAL_P(side);
    HashPosition pos;
    kovo_hash_internal_pointer_reset_ex(src, &pos);
    void *data;
    while (kovo_hash_get_current_data_ex(src, &data, &pos) == SUCCESS) {
      const array_key key = key_at(src, &pos);
      // The lookup comes before share(), so a count is taken just for entries that are stored.
      // With [1, 2] + [5, 6, 7] the keys 0 and 1 are already present and only 7 is added, giving
      // [1, 2, 7].
      if (!find_key(dst, key)) store_key(dst, key, share(*static_cast<kval **>(data)));
      kovo_hash_move_forward_ex(src, &pos);
    }
  }
  return r;
}

int sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

int compare_numbers(const number &x, const number &y) {
  // Integers are compared directly, since subtracting them could overflow.
  if (!x.is_double && !y.is_double) return x.l < y.l ? -1 : (x.l > y.l ? 1 : 0);
  return sign(x.as_double() - y.as_double());
}

int compare_strings(const kval *a, const kval *b) {
  std::string_view x = text_of(a), y = text_of(b);
  kovo_long l1, l2;
  double d1, d2;
  // The second string is parsed only if the first is numeric, because one plain string already
  // decides for a byte comparison. "10" and "1e1" are both numeric and compare equal; "10" and
  // "1e1x" are compared as text.
  int k1 = numeric_string(x, &l1, &d1), k2 = k1 ? numeric_string(y, &l2, &d2) : 0;
  if (k1 && k2) return compare_numbers({k1 == 2, l1, d1}, {k2 == 2, l2, d2});
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A smaller table is less whatever it holds. With equal sizes, x's entries are looked up in y by
// key, so order does not matter, and the first differing entry decides. A key missing from y gives
// 1 whichever table is passed first.
int compare_tables(HashTable *x, HashTable *y) {
  kovo_uint nx = kovo_hash_num_elements(x), ny = kovo_hash_num_elements(y);
  if (nx != ny) return nx < ny ? -1 : 1;
  // Held during the whole walk, because loose_compare comes back here for nested tables.
  value_nesting level;
  if (level.refused()) return 0;
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(x, &pos);
  void *data;
  while (kovo_hash_get_current_data_ex(x, &data, &pos) == SUCCESS) {
    kval **other = find_key(y, key_at(x, &pos));
    if (other == nullptr) return 1;
    int c = loose_compare(*static_cast<kval **>(data), *other);
    if (c || stopped()) return c;
    kovo_hash_move_forward_ex(x, &pos);
  }
  return 0;
}

}  // namespace

// The order of the tests carries the rules: two strings first, then truth for booleans and null,
// then tables, and numbers for what is left. Null against a string must miss the truth test, or
// null would equal "0" if that counts as false; as "" against "0" it is compared as text and
// differs.
int loose_compare(const kval *a, const kval *b) {
  int ta = K_TYPE_P(a), tb = K_TYPE_P(b);
  if (ta == IS_STRING && tb == IS_STRING) return compare_strings(a, b);
  if (ta == IS_BOOL || tb == IS_BOOL || (ta == IS_NULL && tb != IS_STRING) ||
      (tb == IS_NULL && ta != IS_STRING))
    return static_cast<int>(tarsk::truth(a)) - static_cast<int>(tarsk::truth(b));
  if (ta == IS_NULL || tb == IS_NULL) {  // null against a string: "" against it
    kval empty{};
    // This stack cell borrows a literal and is never released, so no destructor may run on it.
    KVAL_STRINGL_OWNED(&empty, const_cast<char *>(""), 0);
    return ta == IS_NULL ? compare_strings(&empty, b) : compare_strings(a, &empty);
  }
  if ((ta == IS_ARRAY || ta == IS_OBJECT) && (tb == IS_ARRAY || tb == IS_OBJECT)) {
    if (ta != tb) return ta == IS_ARRAY ? -1 : 1;
    // The same object equals itself without walking its properties.
    if (ta == IS_OBJECT && K_OBJ_P(a) == K_OBJ_P(b)) return 0;
    HashTable *x = table_of(const_cast<kval *>(a)), *y = table_of(const_cast<kval *>(b));
    if (!x || !y) return x == y ? 0 : (x ? 1 : -1);
    return compare_tables(x, y);
  }
  if (ta == IS_ARRAY || ta == IS_OBJECT) return 1;
  if (tb == IS_ARRAY || tb == IS_OBJECT) return -1;
  // At most one side is a string here, and it counts by its leading number, so 5 equals "5abc".
  return compare_numbers(to_number(a), to_number(b));
}

bool loose_equal(const kval *a, const kval *b) { return loose_compare(a, b) == 0; }

// Types must match before values are looked at, so 1 and 1.0 differ. The switch settles everything
// but arrays, which are then walked side by side.
bool identical(const kval *a, const kval *b) {
  if (K_TYPE_P(a) != K_TYPE_P(b)) return false;
  switch (K_TYPE_P(a)) {
    case IS_NULL:
      return true;
    case IS_LONG:
    case IS_BOOL:
    case IS_RESOURCE:
      return K_LVAL_P(a) == K_LVAL_P(b);
    case IS_DOUBLE:
      return K_DVAL_P(a) == K_DVAL_P(b);
    case IS_STRING:
      return K_STRLEN_P(a) == K_STRLEN_P(b) &&
             std::memcmp(K_STRVAL_P(a), K_STRVAL_P(b), static_cast<size_t>(K_STRLEN_P(a))) == 0;
    case IS_OBJECT:
      return K_OBJ_P(a) == K_OBJ_P(b);
    default:
      break;
  }
  HashTable *x = K_ARRVAL_P(a), *y = K_ARRVAL_P(b);
  if (x == y) return true;
  if (kovo_hash_num_elements(x) != kovo_hash_num_elements(y)) return false;
  value_nesting level;
  if (level.refused()) return false;
  HashPosition px, py;
  kovo_hash_internal_pointer_reset_ex(x, &px);
  kovo_hash_internal_pointer_reset_ex(y, &py);
  void *dx, *dy;
  while (kovo_hash_get_current_data_ex(x, &dx, &px) == SUCCESS &&
         kovo_hash_get_current_data_ex(y, &dy, &py) == SUCCESS) {
    // Keys are compared position by position, so two arrays with the same entries in another order
    // are not identical, though loose_compare can call them equal.
    const array_key kx = key_at(x, &px), ky = key_at(y, &py);
    if (kx.is_long != ky.is_long || (kx.is_long ? kx.n != ky.n : kx.s != ky.s)) return false;
    // A stop raised during the nested comparison gives false, since the walk was not completed.
    if (!identical(*static_cast<kval **>(dx), *static_cast<kval **>(dy)) || stopped()) return false;
    kovo_hash_move_forward_ex(x, &px);
    kovo_hash_move_forward_ex(y, &py);
  }
  return true;
}

bool is_comparison(tok op) {
  switch (op) {
    case tok::eq:
    case tok::ne:
    case tok::identical:
    case tok::not_identical:
    case tok::lt:
    case tok::le:
    case tok::gt:
    case tok::ge:
      return true;
    default:
      return false;
  }
}

namespace {

// Two integers, the loop counter's usual case, compared without conversions
// (loosely or strictly: for two integers the two agree).
bool compare_longs(tok op, kovo_long x, kovo_long y) {
  switch (op) {
    case tok::eq:
    case tok::identical:
      return x == y;
    case tok::ne:
    case tok::not_identical:
      return x != y;
    case tok::lt:
      return x < y;
    case tok::le:
      return x <= y;
    case tok::gt:
      return x > y;
    // Stands for >=, so callers must pass a comparison token; another token would be treated as >=
    // too.
    default:
      return x >= y;
  }
}

}  // namespace

bool compare_values(tok op, const kval *a, const kval *b) {
  if (K_TYPE_P(a) == IS_LONG && K_TYPE_P(b) == IS_LONG)
    return compare_longs(op, K_LVAL_P(a), K_LVAL_P(b));
  switch (op) {
    case tok::eq:
      return loose_equal(a, b);
    case tok::ne:
      return !loose_equal(a, b);
    case tok::identical:
      return identical(a, b);
    case tok::not_identical:
      return !identical(a, b);
    case tok::lt:
      return loose_compare(a, b) < 0;
    case tok::le:
      return loose_compare(a, b) <= 0;
    case tok::gt:
      return loose_compare(a, b) > 0;
    default:
      return loose_compare(a, b) >= 0;
  }
}

bool combine_in_place(tok op, kval *target, const kval *rhs) {
  // A cell with other counts that is not a reference must stay as it is, or the other holders
  // would see the change.
  if (K_TYPE_P(target) != IS_LONG || K_TYPE_P(rhs) != IS_LONG || !changeable_in_place(target))
    return false;
  kovo_long r;
  switch (op) {
    case tok::plus:
      // The sum goes to r, so on overflow the target still has its old value and the caller can
      // compute a float from it.
      if (__builtin_add_overflow(K_LVAL_P(target), K_LVAL_P(rhs), &r)) return false;
      break;
    case tok::minus:
      if (__builtin_sub_overflow(K_LVAL_P(target), K_LVAL_P(rhs), &r)) return false;
      break;
    case tok::bar:
      r = K_LVAL_P(target) | K_LVAL_P(rhs);
      break;
    default:
      return false;
  }
  K_LVAL_P(target) = r;
  return true;
}

kval *binary_op(tok op, const kval *a, const kval *b) {
  switch (op) {
    case tok::plus:
      // Two arrays are joined here; an array paired with anything else falls through to the
      // operand check shared with - and *.
      if (K_TYPE_P(a) == IS_ARRAY && K_TYPE_P(b) == IS_ARRAY) return array_union(a, b);
      [[fallthrough]];
    case tok::minus:
    case tok::star:
      if (K_TYPE_P(a) == IS_ARRAY || K_TYPE_P(b) == IS_ARRAY) {
        kovo_error(E_WARNING, "Unsupported operand types");
        return new_null();
      }
      return arith(op, a, b);
    case tok::slash:
      return divide(a, b);
    case tok::percent:
      return modulo(a, b);
    case tok::dot:
      return concat(a, b);
    case tok::bar:
      return new_long(to_long(a) | to_long(b));
    case tok::caret:
      return new_long(to_long(a) ^ to_long(b));
    case tok::amp:
      return new_long(to_long(a) & to_long(b));
    case tok::shl:
    case tok::shr:
      return shift(op, a, b);
    default:
      // || and && have no case here and would give null. The parser puts them in a separate kind
      // of node.
      return is_comparison(op) ? new_bool(compare_values(op, a, b)) : new_null();
  }
}

kval *unary_op(tok op, const kval *a) {
  switch (op) {
    case tok::bang:
      return new_bool(!tarsk::truth(a));
    case tok::tilde:
      return new_long(~to_long(a));
    default: {
      kval zero{};
      KVAL_LONG(&zero, 0);
      // Negation is 0 - a, so it follows the subtraction rules: negating -2147483648 overflows
      // into a float, and an array gives the warning and null.
      return binary_op(tok::minus, &zero, a);
    }
  }
}

}  // namespace tarsk::lang
