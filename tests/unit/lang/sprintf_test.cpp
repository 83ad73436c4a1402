// sprintf against C's printf: each row's format is given to the built-in
// with a script value and to snprintf with the C value of the same kind;
// the texts must be equal. Then what C cannot show: NUL bytes in %s and %c,
// conversions of other kinds, and the refused formats.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "cells.h"
#include "interp.h"
#include "native_call.h"
#include "request_test.h"

namespace {

using tarsk_test::call;
using tarsk_test::owned;

// The comma expression makes register_builtins run once, on the first call, because a static local
// is initialised a single time. It has to come before the lookup, whose result is dereferenced
// without a null check.
kovo_handler sprintf_handler() {
  static const bool registered = (tarsk::lang::register_builtins(), true);
  (void)registered;
  return tarsk::find_native("sprintf")->handler;
}

// The format becomes argument 0, ahead of the values. Each cell in args is released here once the
// handler has returned, so callers pass fresh cells and must not touch them afterwards.
owned format(const char *f, std::vector<kval *> args) {
  args.insert(args.begin(), tarsk::new_string(f));
  owned r = call("sprintf", sprintf_handler(), args);
  for (kval *&a : args) _kval_ptr_dtor(&a);
  return r;
}

class Sprintf : public tarsk_test::request_test {};

struct int_row {
  const char *format;
  kovo_long value;
};
// Each row holds a single conversion, since both sides get one value. For example "%05d" of -42
// gives "-0042", "%.3d" of 7 gives "007" and "[%%%d%%]" of 7 gives "[%7%]".
const int_row int_rows[] = {
    {"%d", 0},       {"%d", INT_MIN}, {"%5d|", 42},   {"%-5d|", -42},  {"%05d", -42},
    {"%+d", 5},      {"% d", 5},      {"%3d", 12345}, {"%x", 255},     {"%X", 3054},
    {"%08x", 48879}, {"%-6x|", 10},   {"%o", 8},      {"%c", 65},      {"%3c|", 66},
    {"%-3c|", 67},   {"[%%%d%%]", 7}, {"%.3d", 7},    {"%10.4d|", -7},
};

TEST_F(Sprintf, IntegersAsCPrintsThem) {
  for (const int_row &r : int_rows) {
    char want[64];
    // None of the formats has a length modifier, so the variadic argument must be exactly an int.
    std::snprintf(want, sizeof want, r.format, static_cast<int>(r.value));
    owned got = format(r.format, {tarsk::new_long(r.value)});
    // A refused format yields a bool, so the kind is settled before the text is read.
    ASSERT_EQ(K_TYPE_P(got.cell), IS_STRING) << r.format;
    EXPECT_EQ(tarsk_test::str(got.cell), want) << r.format;
  }
}

TEST_F(Sprintf, UnsignedConversionsTakeThe32Bits) {
  const kovo_long values[] = {-1, INT_MIN, 1};
  for (const char *f : {"%u", "%x", "%X", "%o", "%12u|"}) {
    for (kovo_long v : values) {
      char want[64];
      // The cast wraps modulo 2 to the 32: -1 becomes 4294967295 under %u and ffffffff under %x.
      std::snprintf(want, sizeof want, f, static_cast<unsigned>(v));
      EXPECT_EQ(tarsk_test::str(format(f, {tarsk::new_long(v)}).cell), want) << f << " " << v;
    }
  }
}

struct float_row {
  const char *format;
  double value;
};
// Ties and signs matter here: under round-to-even, "%.0f" gives "2" for 2.5 and "4" for 3.5, and
// -0.0 keeps its minus sign.
const float_row float_rows[] = {
    {"%f", 3.14159},       {"%.0f", 2.5},      {"%.0f", 3.5},      {"%.3f", -0.0005},
    {"%10.2f|", 3.14159},  {"%-10.2f|", 3.14}, {"%010.2f", -3.5},  {"%.2f", 1e15},
    {"%f", -0.0},          {"%e", 12345.678},  {"%.2e", 0.000123}, {"%E", 1e-300},
    {"%12.3e|", -1.5e100}, {"%+.1f", 2.25},    {"%.10f", 1.0 / 3}, {"%5.1f", 99.95},
};

TEST_F(Sprintf, FloatsAsCPrintsThem) {
  for (const float_row &r : float_rows) {
    char want[128];
    std::snprintf(want, sizeof want, r.format, r.value);
    EXPECT_EQ(tarsk_test::str(format(r.format, {tarsk::new_double(r.value)}).cell), want)
        << r.format << " " << r.value;
  }
}

struct string_row {
  const char *format;
  const char *value;
};
// A precision cuts and a width only pads: "%5.1s|" of "xyz" is four spaces and "x|", while "%1s"
// leaves "long" whole. The "a%d" row shows that a value is not scanned for conversions.
const string_row string_rows[] = {
    {"%s", "abc"},     {"%5s|", "ab"}, {"%-5s|", "ab"}, {"%.2s", "abc"},
    {"%5.1s|", "xyz"}, {"%s", ""},     {"%1s", "long"}, {"<%s>", "a%d"},
};

TEST_F(Sprintf, StringsAsCPrintsThem) {
  for (const string_row &r : string_rows) {
    char want[64];
    std::snprintf(want, sizeof want, r.format, r.value);
    EXPECT_EQ(tarsk_test::str(format(r.format, {tarsk::new_string(r.value)}).cell), want)
        << r.format;
  }
}

// Where the script differs from C by design: bytes are bytes, and every
// argument goes through the language's conversions.
TEST_F(Sprintf, ScriptValuesGoThroughTheConversions) {
  // The explicit lengths keep the NUL bytes, which a plain literal would end at. The result is six
  // bytes: a, NUL, b, bar, NUL, bar.
  EXPECT_EQ(
      tarsk_test::str(
          format("%s|%c|", {tarsk::new_string(std::string("a\0b", 3)), tarsk::new_long(0)}).cell),
      std::string("a\0b|\0|", 6));
  EXPECT_EQ(tarsk_test::str(
                format("%d %d %.1f %s %s", {tarsk::new_string("12abc"), tarsk::new_double(-7.9),
                                            tarsk::new_string("2.25"), tarsk::new_bool(true),
                                            tarsk::new_double(0.1 + 0.2)})
                    .cell),
            "12 -7 2.2 1 0.3");
  // A surplus argument is ignored, whereas a missing one is refused below.
  EXPECT_EQ(tarsk_test::str(format("no conversions", {tarsk::new_long(1)}).cell), "no conversions");
}

TEST_F(Sprintf, MalformedFormatsGiveFalse) {
  // With one value given, "%d %d" runs out of arguments. The others have an unknown letter, end
  // before their letter, or ask for a huge width or precision.
  for (const char *f : {"%d %d", "%q", "%", "%5", "%.", "%99999999d", "%.2000000f"}) {
    owned got = format(f, {tarsk::new_long(1)});
    EXPECT_TRUE(K_TYPE_P(got.cell) == IS_BOOL && K_LVAL_P(got.cell) == 0) << f;
  }
}

}  // namespace
