// The information table held against libcurl and the registered constants:
// a row's kind must be the kind of answer libcurl gives for its code, and
// every CURLINFO_ constant a script has is answered or said not to be.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <map>
#include <set>
#include <string_view>

#include "constants.h"
#include "info.h"

namespace {

using kcurl::info_kind;

// libcurl writes the answer by the type bits of the code, so a row of
// another kind would read the wrong type.
int type_bits_of(info_kind kind) {
  switch (kind) {
    case info_kind::string:
      return CURLINFO_STRING;
    case info_kind::integer:
    case info_kind::retries:
      return CURLINFO_LONG;
    case info_kind::real:
      return CURLINFO_DOUBLE;
    case info_kind::large:
      return CURLINFO_OFF_T;
    case info_kind::string_list:
      return CURLINFO_SLIST;
    case info_kind::certificates:
      return CURLINFO_PTR;
  }
  return 0;
}

TEST(InfoTable, KindsAreLibcurlsTypes) {
  for (const kcurl::info_item &item : kcurl::info_table()) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(item.code & CURLINFO_TYPEMASK, type_bits_of(item.kind));
  }
}

TEST(InfoTable, RowsAndRegisteredCodesMatch) {
  std::map<std::string_view, kovo_long> info_constants;
  for (const kcurl::constant_row &c : kcurl::constant_table())
    if (c.name.starts_with("CURLINFO_")) info_constants.emplace(c.name, c.value);
  std::set<kovo_long> codes;
  for (const kcurl::info_item &item : kcurl::info_table()) {
    SCOPED_TRACE(item.name);
    const auto found = info_constants.find(item.name);
    ASSERT_NE(found, info_constants.end());
    EXPECT_EQ(found->second, item.code);
    EXPECT_TRUE(codes.insert(item.code).second) << "a second row for the code";
  }
  std::set<std::string_view> unanswered;
  for (const kcurl::unanswered_info &u : kcurl::unanswered_info_codes()) unanswered.insert(u.name);
  for (const auto &[name, value] : info_constants) {
    SCOPED_TRACE(name);
    // The debug callback's types (CURLINFO_TEXT to CURLINFO_SSL_DATA_OUT,
    // CURLINFO_HEADER_OUT among them) are no information codes.
    if (value < CURLINFO_END) continue;
    EXPECT_TRUE(codes.count(value) == 1 || unanswered.count(name) == 1);
  }
}

}  // namespace
