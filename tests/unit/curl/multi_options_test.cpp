// The group option table: every row's name is a registered constant that
// carries the row's number, and no number has two rows.
#include <gtest/gtest.h>

#include <set>

#include "constants.h"
#include "multi.h"

namespace {

TEST(MultiOptionTable, RowsAreRegisteredConstants) {
  std::set<int32_t> numbers;
  for (const kcurl::multi_option_row &row : kcurl::multi_option_table) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(numbers.insert(row.number).second);
    EXPECT_FALSE(row.note.empty());
    EXPECT_NE(row.apply, nullptr);
    bool registered = false;
    for (const kcurl::constant_row &c : kcurl::constant_table())
      registered = registered || (c.name == row.name && c.value == row.number);
    EXPECT_TRUE(registered);
  }
}

}  // namespace
