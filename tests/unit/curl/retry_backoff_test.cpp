// The wait before a retry: doubled per retry from the first delay, capped at
// 60 s however large the delay or the count, and the jitter's share of it.
// The module's own option and information numbers are unknown to libcurl.
#include <gtest/gtest.h>

#include <climits>

#include "info.h"
#include "options.h"
#include "retry.h"

namespace {

TEST(RetryBackoff, DoublesUpToTheCap) {
  struct case_row {
    kovo_long delay_ms;
    int32_t count;
    double jitter;
    int64_t expected;
  };
  constexpr case_row cases[] = {
      {1000, 0, 1.0, 1000},      {1000, 1, 1.0, 2000},     {1000, 5, 1.0, 32000},
      {1000, 6, 1.0, 60000},     {1000, 1000, 1.0, 60000}, {INT_MAX, 0, 1.0, 60000},
      {INT_MAX, 40, 1.0, 60000}, {1000, 2, 0.5, 2000},     {1000, 3, 0.0, 0},
      {0, 10, 1.0, 0},           {1, 62, 1.0, 60000},
  };
  for (const case_row &c : cases) {
    SCOPED_TRACE(testing::Message() << c.delay_ms << " ms, retry " << c.count);
    EXPECT_EQ(kcurl::backoff_ms(c.delay_ms, c.count, c.jitter), c.expected);
  }
}

TEST(RetryOptions, NumbersLibcurlDoesNotUse) {
  for (int32_t number = kcurl::first_own_option; number <= kcurl::last_own_option; ++number)
    EXPECT_EQ(curl_easy_option_by_id(static_cast<CURLoption>(number)), nullptr) << number;
  CURL *easy = curl_easy_init();
  long answer = 0;
  EXPECT_EQ(curl_easy_getinfo(easy, static_cast<CURLINFO>(kcurl::CURLINFO_RETRY_COUNT), &answer),
            CURLE_UNKNOWN_OPTION);
  curl_easy_cleanup(easy);
}

}  // namespace
