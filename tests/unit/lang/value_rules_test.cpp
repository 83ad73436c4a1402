// One table of strings through every place the language reads a number or a
// truth from a text: the int() and float() conversions, arithmetic, loose
// comparison, truthiness and array keys. A row that disagrees with itself
// across those places is the fault this guards against.
#include <gtest/gtest.h>

#include <string>

#include "cells.h"
#include "ops.h"
#include "request_test.h"

namespace {

using tarsk::lang::binary_op;
using tarsk::lang::tok;
using tarsk_test::owned;
using tarsk_test::string_cell;

struct row {
  const char *text;
  kovo_long as_int;      // int(text)
  double as_float;       // float(text)
  int sum_kind;          // kind of text + 1
  double sum;            // its value
  bool equals_one_text;  // text == "1"
  bool equals_one;       // text == 1
  bool truth;
  int key_kind;  // kind of the key text makes in an array
};

const row rows[] = {
    {"1", 1, 1.0, IS_LONG, 2, true, true, true, IS_LONG},
    {"1.", 1, 1.0, IS_DOUBLE, 2, true, true, true, IS_STRING},
    {"1.0", 1, 1.0, IS_DOUBLE, 2, true, true, true, IS_STRING},
    {"1.e1", 10, 10.0, IS_DOUBLE, 11, false, false, true, IS_STRING},
    {".5", 0, 0.5, IS_DOUBLE, 1.5, false, false, true, IS_STRING},
    {" 1", 1, 1.0, IS_LONG, 2, true, true, true, IS_STRING},
    {"1 ", 1, 1.0, IS_LONG, 2, false, true, true, IS_STRING},
    {"01", 1, 1.0, IS_LONG, 2, true, true, true, IS_STRING},
    {"+1", 1, 1.0, IS_LONG, 2, true, true, true, IS_STRING},
    {"1e3", 1000, 1000.0, IS_DOUBLE, 1001, false, false, true, IS_STRING},
    {"1e", 1, 1.0, IS_LONG, 2, false, true, true, IS_STRING},
    {"0", 0, 0.0, IS_LONG, 1, false, false, false, IS_LONG},
    {"-0", 0, 0.0, IS_LONG, 1, false, false, true, IS_STRING},
    {"0.0", 0, 0.0, IS_DOUBLE, 1, false, false, true, IS_STRING},
    {"", 0, 0.0, IS_LONG, 1, false, false, false, IS_STRING},
    {".", 0, 0.0, IS_LONG, 1, false, false, true, IS_STRING},
    {"abc", 0, 0.0, IS_LONG, 1, false, false, true, IS_STRING},
    {"0x1A", 0, 0.0, IS_LONG, 1, false, false, true, IS_STRING},
    {"-2147483648", INT32_MIN, -2147483648.0, IS_LONG, -2147483647, false, false, true, IS_LONG},
    {"2147483647", INT32_MAX, 2147483647.0, IS_DOUBLE, 2147483648.0, false, false, true, IS_LONG},
    {"2147483648", INT32_MIN, 2147483648.0, IS_DOUBLE, 2147483649.0, false, false, true, IS_STRING},
};

class ValueRules : public tarsk_test::request_test {};

// The number in a cell as a double, for both numeric kinds.
double number_of(const kval *v) {
  return K_TYPE_P(v) == IS_DOUBLE ? K_DVAL_P(v) : static_cast<double>(K_LVAL_P(v));
}

TEST_F(ValueRules, EveryPlaceReadsAStringAlike) {
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << '"' << r.text << '"');
    owned text(string_cell(r.text));

    owned as_int(string_cell(r.text));
    convert_to_long(as_int.cell);
    EXPECT_EQ(K_LVAL_P(as_int.cell), r.as_int);
    owned as_float(string_cell(r.text));
    convert_to_double(as_float.cell);
    EXPECT_EQ(K_DVAL_P(as_float.cell), r.as_float);
    EXPECT_EQ(tarsk::lang::to_double(text.cell), r.as_float);

    owned one(tarsk_test::long_cell(1));
    owned sum(binary_op(tok::plus, text.cell, one.cell));
    EXPECT_EQ(K_TYPE_P(sum.cell), r.sum_kind);
    EXPECT_EQ(number_of(sum.cell), r.sum);

    owned one_text(string_cell("1"));
    EXPECT_EQ(tarsk::lang::loose_equal(text.cell, one_text.cell), r.equals_one_text);
    EXPECT_EQ(tarsk::lang::loose_equal(one_text.cell, text.cell), r.equals_one_text);
    EXPECT_EQ(tarsk::lang::loose_equal(text.cell, one.cell), r.equals_one);
    EXPECT_EQ(tarsk::truth(text.cell), r.truth);

    owned array(tarsk_test::array_cell());
    tarsk::lang::array_key key;
    tarsk::lang::make_key(text.cell, &key);
    tarsk::lang::store_key(K_ARRVAL_P(array.cell), key, tarsk_test::null_cell());
    HashPosition pos;
    kovo_hash_internal_pointer_reset_ex(K_ARRVAL_P(array.cell), &pos);
    owned stored(tarsk::lang::current_key(K_ARRVAL_P(array.cell), &pos));
    EXPECT_EQ(K_TYPE_P(stored.cell), r.key_kind);
    if (r.key_kind == IS_LONG) {
      EXPECT_EQ(K_LVAL_P(stored.cell), r.as_int);
    } else {
      EXPECT_EQ(tarsk_test::str(stored.cell), r.text);
    }
  }
}

}  // namespace
