// find_bytes: the byte search that check_url_access uses to find a parsed
// path verbatim in the URL it came from.
#include <gtest/gtest.h>

#include <string_view>

#include "access.h"

namespace {

struct find_case {
  std::string_view haystack;
  std::string_view needle;
  size_t range;        // bytes of haystack searched
  ptrdiff_t expected;  // offset, or -1 for none
};

TEST(FindBytes, Cases) {
  using namespace std::string_view_literals;
  const find_case cases[] = {
      {"/tmp/a", "/tmp/a", 6, 0},           // the whole range
      {"file:///tmp/x", "/tmp/x", 13, 7},   // at the very end
      {"file:///tmp/x", "/tmp/x", 12, -1},  // one byte beyond the end
      {"aab", "ab", 3, 1},                  // resumes after a false start
      {"abxab", "ab", 5, 0},                // the first of two
      {"axxbab", "ab", 6, 4},               // first byte matches, last not
      {"abc", "d", 3, -1},                  // absent
      {"abc", "c", 3, 2},                   // one-byte needle at the end
      {"a\0b/p"sv, "/p", 5, 3},             // zero bytes in the range
      {"/p_q", "/p\0q"sv, 4, -1},           // zero byte in the needle
      {"abc", "abcd", 3, -1},               // longer than the range
      {"", "a", 0, -1},                     // empty range
  };
  for (const find_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "haystack '" << c.haystack << "' needle '" << c.needle
                                    << "' range " << c.range);
    const char *start = c.haystack.data();
    const char *found = kcurl::find_bytes(start, c.needle.data(), c.needle.size(), start + c.range);
    EXPECT_EQ(found == nullptr ? -1 : found - start, c.expected);
  }
}

}  // namespace
