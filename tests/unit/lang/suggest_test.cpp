// The names "did you mean" offers: one or two edits away (a swap of two
// neighbours is one), case ignored for functions only, nothing for a short
// name that two edits would turn into almost anything.
#include <gtest/gtest.h>

#include "frames.h"

namespace {

struct row {
  const char *typed;
  const char *function;  // closest_function's answer
  const char *constant;  // closest_constant's answer
};

const row rows[] = {
    {"fwrit", "fwrite", ""},
    {"sprnitf", "sprintf", ""},        // neighbours swapped
    {"jsn_encod", "json_encode", ""},  // two edits
    {"jsn_ecod", "", ""},              // three
    {"FWRIT", "fwrite", ""},           // functions ignore case
    {"lenn", "len", ""},
    {"ab", "", ""},  // too short for any edit
    {"STDOUTT", "", "STDOUT"},
    {"STDOUt", "", "STDOUT"},
    {"stdout", "", ""},  // constants keep their case
    {"JSON_PRETY_PRINT", "", "JSON_PRETTY_PRINT"},
};

TEST(Suggestions, OneOrTwoEditsAway) {
  tarsk::lang::register_builtins();
  for (const row &r : rows) {
    EXPECT_EQ(tarsk::lang::closest_function(r.typed), r.function) << r.typed;
    EXPECT_EQ(tarsk::lang::closest_constant(r.typed), r.constant) << r.typed;
  }
}

}  // namespace
