// json_decode and json_encode. The accept and reject tables follow the
// published JSON parsing test suite's three kinds of case: texts every
// parser must accept (y_), texts every parser must reject (n_), and texts
// where RFC 8259 leaves the choice to the parser (i_), with the choice made
// here. Then the values decoding gives and the texts encoding writes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cells.h"
#include "interp.h"
#include "native_call.h"
#include "ops.h"
#include "request_test.h"

namespace {

using namespace std::literals;
using tarsk_test::call;
using tarsk_test::owned;

kovo_handler handler(const char *name) {
  static const bool registered = (tarsk::lang::register_builtins(), true);
  (void)registered;
  return tarsk::find_native(name)->handler;
}

owned decode(std::string_view text, bool assoc = true) {
  owned s(tarsk::new_string(text)), a(tarsk::new_bool(assoc));
  return call("json_decode", handler("json_decode"), {s.cell, a.cell});
}

owned encode(kval *v, kovo_long flags = 0) {
  owned f(tarsk::new_long(flags));
  return call("json_encode", handler("json_encode"), {v, f.cell});
}

bool is_false(const kval *v) { return K_TYPE_P(v) == IS_BOOL && K_LVAL_P(v) == 0; }

class Json : public tarsk_test::request_test {};

// Must accept: the structures, literals, numbers, escapes and white space
// of RFC 8259.
const char *const accepted[] = {
    "[]",
    "{}",
    "[[]   ]",
    "[1,null,true,false]",
    "null",
    "true",
    "\"\"",
    "-0",
    "0",
    "123",
    "-123",
    "1E22",
    "1e-2",
    "1E+2",
    "0.5",
    "-0.0e0",
    "123.456e78",
    "[1e1]",
    "[0e1]",
    "{\"a\":\"b\",\"a\":\"c\"}",  // duplicate keys
    "{\"\":0}",
    "{\"\\u0000\":1}",
    "\"\\u0061\\u30af\\u30EA\\u30b9\"",  // escapes
    "\"\\ud83d\\ude00\"",                // a surrogate pair
    "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
    "\"\xe2\x82\xac\xf0\x9d\x84\x9e\"",  // UTF-8 as is
    "\"\\u2028\\u2029\"",
    "\"\x7f\"",
    " \t\n\r[1] \t\n\r",
    "[\"a\",\n\"b\"]",
    "{\"a\":[{\"b\":{}}]}",
};

// Must reject: what the grammar leaves out.
const std::string_view rejected[] = {
    ""sv,
    " "sv,
    "["sv,
    "]"sv,
    "[1,]"sv,
    "[,1]"sv,
    "[1,,2]"sv,
    "{\"a\":1,}"sv,
    "{,}"sv,
    "{\"a\"}"sv,
    "{\"a\" 1}"sv,
    "{a:1}"sv,
    "{'a':1}"sv,
    "{1:1}"sv,
    "['a']"sv,
    "[1]x"sv,
    "[1] [2]"sv,
    "01"sv,
    "-"sv,
    "+1"sv,
    "1."sv,
    ".1"sv,
    "1e"sv,
    "1e+"sv,
    "0x10"sv,
    "Infinity"sv,
    "NaN"sv,
    "-Infinity"sv,
    "[True]"sv,
    "nul"sv,
    "truth"sv,
    "\"abc"sv,
    "\"\\x41\""sv,
    "\"\\u12\""sv,
    "\"\\\""sv,
    "\"a\tb\""sv,  // a raw tab in a string
    "\"\x01\""sv,
    "[1]\x00"sv,
    "/* c */ []"sv,
    "[] // c"sv,
    "\"\xff\""sv,
    "\"\xc3\x28\""sv,
    "\"\xe2\x82\""sv,
    "\"\xc0\xaf\""sv,      // invalid UTF-8
    "\"\xed\xa0\x80\""sv,  // a surrogate in UTF-8
};

TEST_F(Json, AcceptsWhatTheGrammarAllows) {
  for (const char *text : accepted) {
    owned v = decode(text);
    EXPECT_FALSE(is_false(v.cell)) << text;
  }
}

TEST_F(Json, RejectsWhatTheGrammarLeavesOut) {
  for (std::string_view text : rejected) {
    owned v = decode(text);
    EXPECT_TRUE(is_false(v.cell)) << text;
  }
}

// The choices left to a parser: big numbers become floats, a number beyond
// a double is refused, an escaped lone surrogate is refused (it is no
// character, and the result must be UTF-8), a byte order mark is skipped,
// nesting stops at 1000 levels.
TEST_F(Json, ImplementationDefinedCases) {
  EXPECT_FALSE(is_false(decode("\xef\xbb\xbf[]").cell));
  owned big = decode("123456789012345678901234567890");
  ASSERT_EQ(K_TYPE_P(big.cell), IS_DOUBLE);
  EXPECT_DOUBLE_EQ(K_DVAL_P(big.cell), 1.2345678901234568e29);
  owned negative = decode("-237462374673276894279832749832423479823246327846");
  ASSERT_EQ(K_TYPE_P(negative.cell), IS_DOUBLE);
  EXPECT_LT(K_DVAL_P(negative.cell), -2e47);
  EXPECT_TRUE(is_false(decode("1e400").cell));
  EXPECT_TRUE(is_false(decode("\"\\ud800\"").cell));
  EXPECT_TRUE(is_false(decode("\"\\udc00\\ud800\"").cell));
  EXPECT_FALSE(is_false(decode(std::string(1000, '[') + std::string(1000, ']')).cell));
  EXPECT_TRUE(is_false(decode(std::string(1001, '[') + std::string(1001, ']')).cell));
  EXPECT_TRUE(is_false(decode(std::string(100000, '[')).cell));
}

TEST_F(Json, NumbersKeepTheHostsIntegersAndFloats) {
  struct row {
    const char *text;
    int kind;
    double value;
  } rows[] = {
      {"2147483647", IS_LONG, 2147483647},
      {"-2147483648", IS_LONG, -2147483648.0},
      {"2147483648", IS_DOUBLE, 2147483648},
      {"-2147483649", IS_DOUBLE, -2147483649.0},
      {"18446744073709551615", IS_DOUBLE, 18446744073709551615.0},
      {"1E2", IS_DOUBLE, 100},
      {"-0", IS_LONG, 0},
      {"1.5", IS_DOUBLE, 1.5},
  };
  for (const row &r : rows) {
    owned v = decode(r.text);
    ASSERT_EQ(K_TYPE_P(v.cell), r.kind) << r.text;
    const double got = r.kind == IS_LONG ? K_LVAL_P(v.cell) : K_DVAL_P(v.cell);
    EXPECT_EQ(got, r.value) << r.text;
  }
}

TEST_F(Json, StringsComeOutAsUtf8) {
  owned v = decode("\"\\ud83d\\ude00 \\u00e9 \\u0000 \\/\"");
  ASSERT_EQ(K_TYPE_P(v.cell), IS_STRING);
  EXPECT_EQ(tarsk_test::str(v.cell), std::string("\xf0\x9f\x98\x80 \xc3\xa9 \0 /", 11));
}

TEST_F(Json, ObjectsBecomeArraysOrObjects) {
  owned a = decode("{\"12\":1,\"012\":2,\"x\":3,\"x\":4}", true);
  ASSERT_EQ(K_TYPE_P(a.cell), IS_ARRAY);
  HashTable *t = K_ARRVAL_P(a.cell);
  EXPECT_EQ(kovo_hash_num_elements(t), 3u);
  tarsk::lang::array_key k;
  tarsk::lang::make_string_key("12", &k);
  EXPECT_TRUE(k.is_long);  // the runtime's key rule: "12" is the integer 12
  kval **twelve = tarsk::lang::find_key(t, k);
  ASSERT_NE(twelve, nullptr);
  tarsk::lang::make_string_key("x", &k);
  EXPECT_EQ(K_LVAL_P(*tarsk::lang::find_key(t, k)), 4);  // the last one wins
  owned o = decode("{\"a\":{\"b\":[]}}", false);
  ASSERT_EQ(K_TYPE_P(o.cell), IS_OBJECT);
  kval **inner = tarsk::lang::find_key(tarsk::lang::table_of(o.cell), [] {
    tarsk::lang::array_key key;
    tarsk::lang::make_string_key("a", &key);
    return key;
  }());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(K_TYPE_P(*inner), IS_OBJECT);
}

// Encoding: a decoded text printed again, compact or pretty.
TEST_F(Json, EncodesValuesAsJsonText) {
  struct row {
    const char *decoded;  // decoded with assoc true, then encoded
    kovo_long flags;
    const char *text;
  } rows[] = {
      {"[1,2,3]", 0, "[1,2,3]"},
      {"{\"0\":\"a\",\"1\":\"b\"}", 0, "[\"a\",\"b\"]"},              // a list array
      {"{\"1\":\"a\"}", 0, "{\"1\":\"a\"}"},                          // keys not from 0
      {"{\"1\":\"a\",\"0\":\"b\"}", 0, "{\"1\":\"a\",\"0\":\"b\"}"},  // not in order
      {"[]", 0, "[]"},
      {"{}", 0, "[]"},  // an empty array is an empty list
      {"\"a/b\"", 0, "\"a\\/b\""},
      {"\"a/b\"", 64, "\"a/b\""},
      {"\"\\u001f\\u00e9\\\"\"", 0, "\"\\u001f\xc3\xa9\\\"\""},
      {"[0.1,1.0,-0.0,1e25,2147483648]", 0, "[0.1,1.0,-0.0,1e+25,2147483648.0]"},
      {"{\"a\":[1,{\"b\":null}],\"c\":{}}", 128,
       "{\n    \"a\": [\n        1,\n        {\n            \"b\": null\n        }\n    ],\n"
       "    \"c\": []\n}"},
  };
  for (const row &r : rows) {
    owned v = decode(r.decoded);
    owned text = encode(v.cell, r.flags);
    ASSERT_EQ(K_TYPE_P(text.cell), IS_STRING) << r.decoded;
    EXPECT_EQ(tarsk_test::str(text.cell), r.text) << r.decoded;
  }
  owned obj = decode("{}", false);
  EXPECT_EQ(tarsk_test::str(encode(obj.cell).cell), "{}");
}

TEST_F(Json, RefusesWhatJsonCannotHold) {
  owned bad_utf8(tarsk::new_string("\xff"));
  owned bad_key = tarsk_test::owned(tarsk_test::array_cell());
  add_assoc_long_ex(bad_key.cell, "\xc3", 2, 1);
  owned nan(tarsk::new_double(std::nan(""))), inf(tarsk::new_double(HUGE_VAL));
  for (kval *v : {bad_utf8.cell, bad_key.cell, nan.cell, inf.cell})
    EXPECT_TRUE(is_false(encode(v).cell));
  // Deeper than 1000 levels.
  owned deep = decode(std::string(1000, '[') + std::string(1000, ']'));
  owned outer(tarsk_test::array_cell());
  add_next_index_kval(outer.cell, deep.cell);
  ++deep.cell->refcount;
  EXPECT_TRUE(is_false(encode(outer.cell).cell));
  EXPECT_FALSE(is_false(encode(deep.cell).cell));
}

}  // namespace
