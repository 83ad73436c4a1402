// classify_numeric_string, the reader of the "max_redirects" context option:
// 0 not numeric, 1 a 32-bit integer (stored), 2 numeric but not such an
// integer (result untouched).
#include <gtest/gtest.h>

#include <cstring>

#include "stream.h"

namespace {

TEST(ClassifyNumericString, Table) {
  struct row {
    const char *text;
    int kind;
    int32_t value;  // when kind is 1
  };
  const row rows[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 0},
      {" \t\n\r\v\f", 0, 0},
      {"0x", 1, 0},
      {"00000000000000000042", 1, 42},
      {"2147483647", 1, 2147483647},
      {"0x7FFFFFFF", 1, 2147483647},
      {"0x7fffffff", 1, 2147483647},
      {"-2147483648", 1, INT32_MIN},
      {"-2147483649", 2, 0},
      {"2147483648", 2, 0},
      {"12345678901", 2, 0},
      {"0x80000000", 2, 0},
      {"0xA0000000", 2, 0},
      {"0x100000000", 2, 0},
      {"0x0000000010", 1, 16},  // leading zeros are not significant
      {".5", 2, 0},
      {"-.5", 2, 0},
      {".", 0, 0},
      {"5.", 2, 0},
      {"2.5", 2, 0},
      {"1e3", 2, 0},
      {"1E-3", 2, 0},
      {"1e", 1, 1},
      {"1e+", 1, 1},
      {"1234567890e+", 1, 1234567890},
      {" 7", 1, 7},
      {"\v\f7", 1, 7},
      {"7 hops", 1, 7},
      {"+7", 1, 7},
      {"0x07", 1, 7},
      {"0X10", 1, 16},
      {"0x1g", 1, 1},
      {"-0x10", 1, 0},  // a sign before 0x reads base 10: "-0"
      {"+0x10", 1, 0},
      {"2147483647abc", 1, 2147483647},
      {"2147483648abc", 2, 0},  // compared to the end of the string
      {"-2147483648 ", 2, 0},
  };
  for (const row &r : rows) {
    int32_t value = -99;
    const int kind =
        kcurl::classify_numeric_string(r.text, static_cast<int>(std::strlen(r.text)), &value);
    EXPECT_EQ(kind, r.kind) << '"' << r.text << '"';
    EXPECT_EQ(value, kind == 1 ? r.value : -99) << '"' << r.text << '"';
  }
}

// The length decides the hexadecimal reading: "0x1" needs more than two
// characters after the white space.
TEST(ClassifyNumericString, LengthLimitsTheHexPrefix) {
  int32_t value = 0;
  EXPECT_EQ(kcurl::classify_numeric_string("  0x1", 5, &value), 1);
  EXPECT_EQ(value, 1);
  value = 0;
  EXPECT_EQ(kcurl::classify_numeric_string("0x1", 2, &value), 1);  // base 10: "0"
  EXPECT_EQ(value, 0);
}

}  // namespace
