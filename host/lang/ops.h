// Value helpers of the language: fresh cells, the host's conversions seen
// from the evaluator, array keys, and the operators. + - * on two integers
// give an integer unless the result leaves 32 bits, then a float; / gives an
// integer only when it divides exactly. == compares two numeric strings as
// numbers and other strings byte by byte, anything with a bool or null by
// truth (null against a string as ""), arrays and objects by size and then
// entry by entry, and a number with a string by the string's leading
// number; an array or object is greater than any scalar.
#pragma once

#include <tarsk/tarsk.h>

#include <string>
#include <string_view>

#include "lexer.h"
#include "runtime.h"

namespace tarsk::lang {

// The runtime's cell builders.
using tarsk::new_bool;
using tarsk::new_double;
using tarsk::new_long;
using tarsk::new_null;
using tarsk::new_string;
using tarsk::new_string_owned;

inline void drop(kval *v) { _kval_ptr_dtor(&v); }
// A private copy of v's value in a fresh cell.
kval *copy_cell(const kval *v);
// v for a by-value use: the same cell with one more count, or a copy when v
// is a reference (a reference cell is never shared by value).
inline kval *share(kval *v) {
  if (v->is_ref) return copy_cell(v);
  ++v->refcount;
  return v;
}

kovo_long to_long(const kval *v);
double to_double(const kval *v);
// The string conversion; the view points into v or into scratch.
std::string_view to_string(const kval *v, std::string *scratch);

// Whole-string numeric test (leading whitespace allowed, the runtime's
// leading-number rule): 1 integer, 2 float, 0 not numeric. *l / *d receive
// the number.
int numeric_string(std::string_view s, kovo_long *l, double *d);

// An array key made from a value.
struct array_key {
  bool is_long = true;
  kovo_long n = 0;
  std::string_view s;  // without the NUL; valid as long as the source value
  std::string scratch;
  bool valid = true;  // false for arrays and objects ("Illegal offset type")
  // The key as text: a string key as it is, an integer in decimal.
  std::string text() const { return is_long ? std::to_string(n) : std::string(s); }
};
void make_key(const kval *v, array_key *key);
// The key a string names: an integer for canonical decimals ("12"), else
// the string (the view is s).
void make_string_key(std::string_view s, array_key *key);
// Cell slot of key in ht, or null.
kval **find_key(HashTable *ht, const array_key &key);
// Stores v (one count handed over) under key; returns the slot.
kval **store_key(HashTable *ht, const array_key &key, kval *v);
kval **append_value(HashTable *ht, kval *v);
void delete_key(HashTable *ht, const array_key &key);
// The key at pos; a string key's view points into the table (without its
// NUL) and lasts while the entry does.
array_key key_at(HashTable *ht, HashPosition *pos);
// The key at pos as a fresh cell.
kval *current_key(HashTable *ht, HashPosition *pos);

// Binary operators (+ - * / % . | ^ & << >> and comparisons), operands
// borrowed, result owned.
kval *binary_op(tok op, const kval *a, const kval *b);
kval *unary_op(tok op, const kval *a);
// A comparison operator (== != === !== < <= > >=) applied to a and b.
bool compare_values(tok op, const kval *a, const kval *b);
bool is_comparison(tok op);
// Whether c's value may be changed where it is: no other slot shares it
// (one count), or it is a reference, which every holder means to change.
inline bool changeable_in_place(const kval *c) { return c->refcount == 1 || c->is_ref; }
// target op= rhs done in the target cell when it is changeable in place,
// both are integers and the result fits (+, -, |); false when the caller
// must compute a new value.
bool combine_in_place(tok op, kval *target, const kval *rhs);
bool loose_equal(const kval *a, const kval *b);
bool identical(const kval *a, const kval *b);
// -1, 0 or 1.
int loose_compare(const kval *a, const kval *b);

// The table behind an array cell, or an object's properties; null otherwise.
HashTable *table_of(kval *v);

}  // namespace tarsk::lang
