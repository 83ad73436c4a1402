// Value cells: sharing and separation, references, and the host's
// conversions between kinds.
#include "host_test.h"

#include <cmath>
#include <limits>

namespace {

using namespace host_test;
using value_test = request_test;

TEST_F(value_test, SeparationGivesTheSlotAPrivateCopyAndLeavesTheSharedCell) {
  kval *shared = string_cell("abc");
  kval *slot = shared;
  kval_add_ref(&slot);  // two holders now
  // With two counts and no reference flag, the slot receives a new cell and gives up its count on
  // the old one, leaving each at 1.
  SEPARATE_KVAL(&slot);
  ASSERT_NE(slot, shared);
  EXPECT_EQ(shared->refcount, 1u);
  EXPECT_EQ(slot->refcount, 1u);
  EXPECT_NE(K_STRVAL_P(slot), K_STRVAL_P(shared)) << "the copy must own its bytes";
  // "abc" has no leading number and converts to 0; the shared cell must keep its text, since only
  // the private copy changed.
  convert_to_long_ex(&slot);
  EXPECT_EQ(str(shared), "abc");
  EXPECT_EQ(K_LVAL_P(slot), 0);
  _kval_ptr_dtor(&slot);
  _kval_ptr_dtor(&shared);
}

TEST_F(value_test, SeparationLeavesSoleOwnersAndReferencesInPlace) {
  kval *only = long_cell(5);
  kval *slot = only;
  // A count of 1 means nobody else can see a change, so no copy is made.
  SEPARATE_KVAL(&slot);
  EXPECT_EQ(slot, only);

  kval *ref = long_cell(7);
  ref->is_ref = 1;
  kval *a = ref;
  kval *b = ref;
  kval_add_ref(&b);
  // The count is 2 here as in the previous test, but the reference flag suppresses the copy.
  SEPARATE_KVAL(&a);
  ASSERT_EQ(a, ref) << "a reference is shared on purpose";
  // Converts the cell in place for the same reason, so b, pointing to the same cell, turns from 7
  // into "7".
  convert_to_string_ex(&a);
  EXPECT_EQ(str(b), "7") << "every holder of a reference sees the change";
  _kval_ptr_dtor(&a);
  EXPECT_EQ(b->is_ref, 0) << "a reference held once is a plain value again";
  _kval_ptr_dtor(&b);
  _kval_ptr_dtor(&only);
}

TEST_F(value_test, CopyingAnArrayCellSharesItsElements) {
  kval *a = array_cell();
  add_next_index_long(a, 1);
  // The plain assignment copies just the cell, so both point to one table until the copy
  // constructor gives the copy its own. That new table still points to the same element cells,
  // raising each count to 2.
  kval copy = *a;
  _kval_copy_ctor_func(&copy);
  ASSERT_NE(K_ARRVAL_P(&copy), K_ARRVAL_P(a));
  void *p1, *p2;
  ASSERT_EQ(kovo_hash_index_find(K_ARRVAL_P(a), 0, &p1), SUCCESS);
  ASSERT_EQ(kovo_hash_index_find(K_ARRVAL_P(&copy), 0, &p2), SUCCESS);
  EXPECT_EQ(*static_cast<kval **>(p1), *static_cast<kval **>(p2));
  EXPECT_EQ((*static_cast<kval **>(p1))->refcount, 2u);
  // Releases the copy's table but not the cell itself, which lives on the stack.
  _kval_dtor_func(&copy);
  EXPECT_EQ((*static_cast<kval **>(p1))->refcount, 1u);
  _kval_ptr_dtor(&a);
}

TEST_F(value_test, DoublesToString) {
  struct row {
    double value;
    const char *text;
  };
  // Fourteen significant digits are kept, which is why 0.1 + 0.2 prints as 0.3. 99999999999999
  // still fits plainly, while 1e14 needs fifteen digits and switches to an exponent; on the small
  // side the switch falls between 0.0001 and 0.00001.
  const row rows[] = {
      {12.0, "12"},
      {0.5, "0.5"},
      {-1.25, "-1.25"},
      {1e25, "1.0E+25"},
      {1.5e25, "1.5E+25"},
      {1e14, "1.0E+14"},
      {99999999999999.0, "99999999999999"},
      {0.0001, "0.0001"},
      {0.00001, "1.0E-5"},
      {1.0 / 3, "0.33333333333333"},
      {2.0 / 3, "0.66666666666667"},
      {123456789012345678.0, "1.2345678901235E+17"},
      {0.1 + 0.2, "0.3"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e-300, "1.0E-300"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const row &r : rows) {
    kval v;
    KVAL_DOUBLE(&v, r.value);
    _convert_to_string(&v);
    EXPECT_EQ(str(&v), r.text) << "for " << r.value;
    _kval_dtor_func(&v);
  }
}

TEST_F(value_test, ScalarsToStringAndInteger) {
  struct row {
    // A maker rather than a ready cell, because conversion overwrites the cell: each row needs one
    // fresh cell for the string and another for the integer.
    kval *(*make)();
    const char *text;
    kovo_long number;
  };
  // Doubles drop their fraction and wrap modulo 2^32: 4294967298.5 becomes 4294967298, less
  // 4294967296 leaves 2. Strings give their leading number, so "1e3" is 1000 and "-0x1A" stops at
  // the 'x' with 0.
  const row rows[] = {
      {[] { return kovo_new_kval(); }, "", 0},
      {[] { return bool_cell(false); }, "", 0},
      {[] { return bool_cell(true); }, "1", 1},
      {[] { return long_cell(-42); }, "-42", -42},
      {[] { return double_cell(-3.9); }, "-3.9", -3},
      {[] { return double_cell(4294967298.5); }, "4294967298.5", 2},
      {[] { return double_cell(2147483648.0); }, "2147483648", INT32_MIN},
      {[] { return double_cell(-1e19); }, "-1.0E+19", 1981284352},
      {[] { return double_cell(std::nan("")); }, "NAN", 0},
      {[] { return string_cell("  12abc"); }, "  12abc", 12},
      {[] { return string_cell("1e3"); }, "1e3", 1000},
      {[] { return string_cell("-0x1A"); }, "-0x1A", 0},
      {[] { return string_cell(" -7.9xyz"); }, " -7.9xyz", -7},
      {[] { return string_cell("abc"); }, "abc", 0},
  };
  for (const row &r : rows) {
    kval *s = r.make();
    kval *l = r.make();
    _convert_to_string(s);
    convert_to_long(l);
    EXPECT_EQ(str(s), r.text);
    EXPECT_EQ(K_LVAL_P(l), r.number) << "for " << r.text;
    _kval_ptr_dtor(&s);
    _kval_ptr_dtor(&l);
  }
}

// The one reading of a double as the host's integer, as a 64-bit figure, and
// of a 64-bit figure as a value, at the edges of each range.
TEST_F(value_test, DoublesAsIntegersAtTheEdges) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double two31 = 2147483648.0;
  // A power of two, so exact as a double. INT64_MAX is not, which makes this the first double
  // above the 64-bit range.
  constexpr double two63 = 9223372036854775808.0;
  struct row {
    double value;
    kovo_long host;
    int64_t wide;
  };
  // The two readings differ out of range: the host integer wraps, the 64-bit one clamps. For -2^31
  // - 1, adding 2^32 gives 2147483647, while the wide figure stays exact. Infinities give 0 and
  // the nearest 64-bit limit; NaN gives 0 in both.
  const row rows[] = {
      {two31 - 1, INT32_MAX, INT32_MAX},
      {two31, INT32_MIN, 2147483648},
      {-two31, INT32_MIN, -2147483648},
      {-two31 - 1, INT32_MAX, -2147483649},
      {-2.9, -2, -2},
      {two63, 0, INT64_MAX},
      {-two63, 0, INT64_MIN},
      {9.2e18, -1650982912, 9200000000000000000},
      {1e19, -1981284352, INT64_MAX},
      {-1e19, 1981284352, INT64_MIN},
      {std::nan(""), 0, 0},
      {inf, 0, INT64_MAX},
      {-inf, 0, INT64_MIN},
  };
  for (const row &r : rows) {
    EXPECT_EQ(tarsk_double_to_long(r.value), r.host) << r.value;
    EXPECT_EQ(tarsk_double_to_int64(r.value), r.wide) << r.value;
    kval *cell = double_cell(r.value);
    convert_to_long(cell);
    EXPECT_EQ(K_LVAL_P(cell), r.host) << "convert_to_long agrees for " << r.value;
    _kval_ptr_dtor(&cell);
  }

  struct figure {
    int64_t value;
    bool integer;
  };
  // One step past either 32-bit limit is enough to turn the value into a double.
  const figure figures[] = {
      {INT32_MAX, true},
      {INT32_MIN, true},
      {int64_t{INT32_MAX} + 1, false},
      {int64_t{INT32_MIN} - 1, false},
      {INT64_MAX, false},
      {0, true},
  };
  for (const figure &f : figures) {
    kval *cell = kovo_new_kval();
    tarsk_set_int64(cell, f.value);
    if (f.integer) {
      ASSERT_EQ(K_TYPE_P(cell), IS_LONG) << f.value;
      EXPECT_EQ(K_LVAL_P(cell), f.value);
    } else {
      ASSERT_EQ(K_TYPE_P(cell), IS_DOUBLE) << f.value;
      // INT64_MAX rounds to 2^63 as a double, so the expected value goes through the same cast.
      EXPECT_EQ(K_DVAL_P(cell), static_cast<double>(f.value));
    }
    _kval_ptr_dtor(&cell);
  }
}

TEST_F(value_test, ArraysConvertByTheirSizeAndToStringWithANotice) {
  kval *empty = array_cell();
  kval *full = array_cell();
  add_next_index_long(full, 3);
  kval *text = array_cell();
  convert_to_long(empty);
  // The array holds a 3 but converts to 1: the element's value plays no part.
  convert_to_long(full);
  EXPECT_EQ(K_LVAL_P(empty), 0);
  EXPECT_EQ(K_LVAL_P(full), 1);
  // Starts after the integer conversions, so the text compared belongs to the string conversion
  // alone.
  capture err;
  _convert_to_string(text);
  EXPECT_EQ(err.text(), "tarsk: notice: Array to string conversion\n");
  EXPECT_EQ(str(text), "Array");
  for (kval *v : {empty, full, text}) _kval_ptr_dtor(&v);
}

TEST_F(value_test, TruthOfEachKind) {
  struct row {
    kval *(*make)();
    bool truth;
  };
  // Strings are judged by their text, not their number: "0" is false, yet "0.0" is true.
  const row rows[] = {
      {[] { return kovo_new_kval(); }, false},   {[] { return long_cell(0); }, false},
      {[] { return double_cell(0.0); }, false},  {[] { return string_cell(""); }, false},
      {[] { return string_cell("0"); }, false},  {[] { return array_cell(); }, false},
      {[] { return string_cell("0.0"); }, true}, {[] { return double_cell(0.1); }, true},
      {[] { return long_cell(-1); }, true},
  };
  for (const row &r : rows) {
    kval *v = r.make();
    convert_to_boolean(v);
    EXPECT_EQ(K_BVAL_P(v), r.truth);
    _kval_ptr_dtor(&v);
  }
}

TEST_F(value_test, ScalarToArrayAndObjectsShareTheirHandle) {
  kval *v = string_cell("x");
  convert_to_array(v);
  ASSERT_EQ(K_TYPE_P(v), IS_ARRAY);
  void *p;
  ASSERT_EQ(kovo_hash_index_find(K_ARRVAL_P(v), 0, &p), SUCCESS);
  EXPECT_EQ(str(*static_cast<kval **>(p)), "x");

  kval *obj = kovo_new_kval();
  tarsk::make_object(obj, K_ARRVAL_P(v));
  kval copy = *obj;
  // Copying an object cell adds a count to the same object instead of duplicating its properties,
  // unlike the array copy tested above.
  kval_copy_ctor(&copy);
  EXPECT_EQ(K_OBJ_P(&copy), K_OBJ_P(obj));
  EXPECT_EQ(K_OBJ_P(obj)->refcount, 2u);
  EXPECT_EQ(kovo_hash_num_elements(kovo_object_get_properties(obj)), 1u);
  // Replacing the copy's value with text gives its count back, so the object returns to 1 and obj
  // remains usable.
  _convert_to_string(&copy);
  EXPECT_EQ(str(&copy), "Object");
  EXPECT_EQ(K_OBJ_P(obj)->refcount, 1u);
  kval_dtor(&copy);
  convert_to_array(obj);
  EXPECT_EQ(kovo_hash_num_elements(K_ARRVAL_P(obj)), 1u);
  _kval_ptr_dtor(&obj);
  _kval_ptr_dtor(&v);
}

}  // namespace
