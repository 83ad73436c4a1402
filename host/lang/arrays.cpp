// The built-in functions of arrays: sorting, values, searching, pushing and
// popping, slicing, merging and ranges. Comparisons are the language's
// (loose_compare, loose_equal, identical); a result is a new array whose
// elements share the argument's cells.
#include <algorithm>
#include <cmath>
#include <vector>

#include "builtins.h"

namespace tarsk::lang {
namespace {

// The entries of t in order: key and cell (borrowed).
struct entry {
  array_key key;
  kval *value;
};

// Walks the table once with an external position. Cells are not counted, so the snapshot is good
// only while the array still holds them. The table stores kval pointers, which is why data is read
// as a kval **.
std::vector<entry> entries_of(HashTable *t) {
  std::vector<entry> out;
  out.reserve(kovo_hash_num_elements(t));
  HashPosition pos;
  void *data;
  kovo_hash_internal_pointer_reset_ex(t, &pos);
  for (; kovo_hash_get_current_data_ex(t, &data, &pos) == SUCCESS;
       kovo_hash_move_forward_ex(t, &pos))
    out.push_back(entry{key_at(t, &pos), *static_cast<kval **>(data)});
  return out;
}

// Appends a by-value copy of v (its cell shared) to the array in rv.
void append_shared(kval *rv, kval *v) { append_value(K_ARRVAL_P(rv), share(v)); }

BUILTIN(sort) {
  kval *arr;
  // A failed parse has already warned, and return_value is null on entry, so a plain return gives
  // null. The other functions here rely on the same.
  if (kovo_parse_parameters(ht, "a", &arr) == FAILURE) return;
  std::vector<entry> items = entries_of(K_ARRVAL_P(arr));
  // Once stopped() is true the comparison always answers "not less" and loose_compare is not
  // called again, so the sort just runs out; the order of the result then means nothing.
  std::stable_sort(items.begin(), items.end(), [](const entry &a, const entry &b) {
    return !stopped() && loose_compare(a.value, b.value) < 0;
  });
  _array_init(return_value);
  for (const entry &e : items) append_shared(return_value, e.value);
}

BUILTIN(array_values) {
  kval *arr;
  if (kovo_parse_parameters(ht, "a", &arr) == FAILURE) return;
  _array_init(return_value);
  for (const entry &e : entries_of(K_ARRVAL_P(arr))) append_shared(return_value, e.value);
}

// The first entry of t whose value equals needle (strictly: identical).
const entry *first_equal(const std::vector<entry> &items, const kval *needle, bool strict) {
  // The result points into items, so the caller's vector must outlive its use of the pointer.
  for (const entry &e : items)
    if (strict ? identical(e.value, needle) : loose_equal(e.value, needle)) return &e;
  return nullptr;
}

BUILTIN(in_array) {
  kval *needle, *arr;
  kovo_bool strict = 0;
  if (kovo_parse_parameters(ht, "za|b", &needle, &arr, &strict) == FAILURE) return;
  // The temporary vector lives until the end of this expression, which is enough because the
  // pointer is only tested against null.
  return_bool(return_value, first_equal(entries_of(K_ARRVAL_P(arr)), needle, strict) != nullptr);
}

BUILTIN(search) {
  kval *arr, *needle;
  kovo_bool strict = 0;
  if (kovo_parse_parameters(ht, "az|b", &arr, &needle, &strict) == FAILURE) return;
  // Kept in a named vector because hit points into it and its key is read below.
  const std::vector<entry> items = entries_of(K_ARRVAL_P(arr));
  const entry *hit = first_equal(items, needle, strict);
  if (hit == nullptr) {
    RETVAL_FALSE;
  } else if (hit->key.is_long) {
    // A hit at integer key 0 gives the integer 0, a different kind from the false of a miss.
    RETVAL_LONG(hit->key.n);
  } else {
    return_string(return_value, hit->key.s);
  }
}

// The caller's array behind a by-reference argument, made ready for
// writing (null and unset become an empty array); null after a warning.
HashTable *array_argument(int ht, const char *what) {
  if (ht < 1) {
    kovo_error(E_WARNING, "expects at least 1 parameter, 0 given");
    return nullptr;
  }
  kval **slot = &current_native_frame()->args[0];
  // Only a reference cell is shared with the caller's variable; a change to any other cell would
  // not reach it.
  kval *target = (*slot)->is_ref ? *slot : nullptr;
  if (target == nullptr || (K_TYPE_P(target) != IS_ARRAY && K_TYPE_P(target) != IS_NULL)) {
    kovo_error(E_WARNING, "%s a variable holding an array", what);
    return nullptr;
  }
  // Done in place, so the caller's variable itself becomes the array, even when pop then finds
  // nothing to remove. The old null owns nothing that would need destroying first.
  if (K_TYPE_P(target) == IS_NULL) _array_init(target);
  return K_ARRVAL_P(target);
}

BUILTIN(push) {
  // The text becomes the start of the warning: "push(&a, v, ...) needs a variable holding an
  // array".
  HashTable *t = array_argument(ht, "push(&a, v, ...) needs");
  if (t == nullptr) return;
  kval **args = current_native_frame()->args;
  for (int i = 1; i < ht; ++i) {
    // Values appended before the failing one stay in the array, though the result is then false
    // instead of a count.
    if (append_value(t, share(args[i])) == nullptr) {
      kovo_error(E_WARNING, "the next integer key is already in use");
      RETVAL_FALSE;
      return;
    }
  }
  RETVAL_LONG(static_cast<kovo_long>(kovo_hash_num_elements(t)));
}

BUILTIN(pop) {
  HashTable *t = array_argument(ht, "pop(&a) needs");
  if (t == nullptr || kovo_hash_num_elements(t) == 0) return;
  const std::vector<entry> items = entries_of(t);
  const entry &last = items.back();
  // The value is taken before the delete, which may drop the last count on the borrowed cell.
  return_cell(return_value, copy_cell(last.value));
  delete_key(t, last.key);
}

// The start and count that substr's rule gives for offset and length
// (negative: from the end) over n entries.
void clamp_range(kovo_long n, kovo_long offset, bool has_length, kovo_long length, kovo_long *start,
                 kovo_long *count) {
  // With n = 5, offset -2 becomes 3 and -9 becomes 0; the next line pulls 8 back to 5, which
  // leaves nothing to take.
  if (offset < 0) offset = std::max<kovo_long>(0, n + offset);
  offset = std::min(offset, n);
  // Capping length at n before adding keeps a huge length from overflowing the sum. With n = 5 and
  // offset 1, length -1 gives end 4 and so 3 entries.
  kovo_long end = !has_length ? n : length < 0 ? n + length : offset + std::min(length, n);
  // With n = 5, offset 3 and length -4, end is 1 and is raised to 3, so count is 0 and never
  // negative. The bounds are in order because offset is already at most n.
  end = std::clamp<kovo_long>(end, offset, n);
  *start = offset;
  *count = end - offset;
}

// Adds e to rv: integer keys are numbered anew, string keys kept (a later
// one replaces an earlier one).
void add_entry(kval *rv, const entry &e) {
  // Merging {0: a, x: b} with {0: c, x: d} gives a at 0, c at 1 and d under x.
  if (e.key.is_long)
    append_shared(rv, e.value);
  else
    store_key(K_ARRVAL_P(rv), e.key, share(e.value));
}

BUILTIN(slice) {
  kval *arr, *length_arg = nullptr;
  kovo_long offset;
  if (kovo_parse_parameters(ht, "al|z", &arr, &offset, &length_arg) == FAILURE) return;
  const std::vector<entry> items = entries_of(K_ARRVAL_P(arr));
  // Length is parsed as any value so that an explicit null can mean the same as leaving it out.
  const bool has_length = length_arg != nullptr && K_TYPE_P(length_arg) != IS_NULL;
  kovo_long start, count;
  clamp_range(static_cast<kovo_long>(items.size()), offset, has_length,
              has_length ? to_long(length_arg) : 0, &start, &count);
  _array_init(return_value);
  for (kovo_long i = start; i < start + count; ++i)
    add_entry(return_value, items[static_cast<size_t>(i)]);
}

BUILTIN(merge) {
  kval **args = current_native_frame()->args;
  // All arguments are checked before the result is made, so a bad one leaves the result null and
  // not a partial array.
  for (int i = 0; i < ht; ++i) {
    if (K_TYPE_P(args[i]) != IS_ARRAY) {
      kovo_error(E_WARNING, "argument %d is not an array", i + 1);
      return;
    }
  }
  _array_init(return_value);
  for (int i = 0; i < ht; ++i)
    for (const entry &e : entries_of(K_ARRVAL_P(args[i]))) add_entry(return_value, e);
}

// Ranges longer than this are refused rather than allocated.
constexpr double most_range = 1e7;

BUILTIN(range) {
  kval *from, *to, *step_arg = nullptr;
  if (kovo_parse_parameters(ht, "zz|z", &from, &to, &step_arg) == FAILURE) return;
  const bool floats = K_TYPE_P(from) == IS_DOUBLE || K_TYPE_P(to) == IS_DOUBLE ||
                      (step_arg != nullptr && K_TYPE_P(step_arg) == IS_DOUBLE);
  const double a = to_double(from), b = to_double(to);
  // The sign of the step is dropped; the direction comes from the end points alone.
  double step = step_arg != nullptr ? std::fabs(to_double(step_arg)) : 1.0;
  // Written as !(step > 0) so that NaN is refused along with 0.
  if (!(step > 0) || std::isinf(step) || !std::isfinite(a) || !std::isfinite(b)) {
    kovo_error(E_WARNING, "the step must be a finite number other than 0");
    RETVAL_FALSE;
    return;
  }
  // From 1 to 10 by 4 this is floor(9 / 4) + 1 = 3 elements: 1, 5, 9. If the difference or the
  // quotient overflows to infinity, the limit below refuses it.
  const double count = std::floor(std::fabs(b - a) / step) + 1;
  if (count > most_range) {
    kovo_error(E_WARNING, "a range of more than %.0f elements", most_range);
    RETVAL_FALSE;
    return;
  }
  // For range(5, 1, 2) the step becomes -2 and the list is 5, 3, 1.
  if (b < a) step = -step;
  _array_init(return_value);
  for (double i = 0; i < count; ++i) {
    // Multiplying from the start each time keeps rounding errors from adding up as a running sum
    // would.
    const double v = a + i * step;
    if (floats)
      append_value(K_ARRVAL_P(return_value), new_double(v));
    else
      add_next_index_long(return_value, static_cast<kovo_long>(v));
  }
}

// The push and pop rows carry first_by_reference because array_argument accepts only a reference
// cell as the first argument.
const builtin_row array_rows[] = {
    {"sort", builtin_sort, nullptr, 0, "sort(a)",
     "a new list of a's values in ascending order (as < compares them); equal values keep "
     "their order"},
    {"array_values", builtin_array_values, nullptr, 0, "array_values(a)",
     "a list of a's values, in order"},
    {"in_array", builtin_in_array, nullptr, 0, "in_array(needle, a[, strict])",
     "whether a value of a equals needle (== ; === when strict is true)"},
    {"search", builtin_search, nullptr, 0, "search(a, needle[, strict])",
     "the key of the first value of a that equals needle (== ; === when strict), or false"},
    {"push", builtin_push, first_by_reference, 1, "push(&a, v, ...)",
     "appends each v to the array variable a; its new number of entries"},
    {"pop", builtin_pop, first_by_reference, 1, "pop(&a)",
     "removes the last entry of the array variable a and gives its value (null when empty)"},
    {"slice", builtin_slice, nullptr, 0, "slice(a, offset[, length])",
     "length entries of a from offset (negative: from the end), integer keys numbered anew"},
    {"merge", builtin_merge, nullptr, 0, "merge(a, b, ...)",
     "the entries of each array in turn: integer keys numbered anew, a later string key "
     "replaces an earlier one"},
    {"range", builtin_range, nullptr, 0, "range(from, to[, step])",
     "the list from, from + step, ... up to to (or down to it); floats when any argument is "
     "a float"},
};

}  // namespace

// The span refers to a table of static storage, so it stays valid for the whole run.
std::span<const builtin_row> array_builtins() { return array_rows; }

}  // namespace tarsk::lang
