// The select timeout of curl_multi_select: microseconds truncated, split
// into seconds and microseconds; negative waits none, long waits are capped.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "multi.h"

namespace {

TEST(MultiSelectTimeout, SecondsToTimeval) {
  struct row {
    double seconds;
    long sec;
    long usec;
  };
  const row rows[] = {
      {1.0, 1, 0},
      {0.25, 0, 250000},
      {2.5, 2, 500000},
      {0.0000015, 0, 1},  // 1.5 microseconds truncate to 1
      {0.0, 0, 0},
      {-1.0, 0, 0},  // no wait (the low 32 bits once made it 71 minutes)
      {-0.5, 0, 0},
      {5000.0, 5000, 0},  // past 2^32 microseconds, whole
      {4294.967296, 4294, 967296},
      {1e9, 2147483, 0},  // the longest wait libcurl's poll takes
  };
  for (const row &r : rows) {
    const timeval tv = kcurl::seconds_to_timeval(r.seconds);
    EXPECT_EQ(tv.tv_sec, r.sec) << r.seconds;
    EXPECT_EQ(tv.tv_usec, r.usec) << r.seconds;
  }
}

// Outside the 64-bit range the product has no defined reading; the result
// must still be a valid timeval (no undefined conversion).
TEST(MultiSelectTimeout, NonFiniteTimeoutsStayValid) {
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e300};
  for (double seconds : odd) {
    const timeval tv = kcurl::seconds_to_timeval(seconds);
    EXPECT_GE(tv.tv_usec, 0) << seconds;
    EXPECT_LT(tv.tv_usec, 1000000) << seconds;
    EXPECT_LE(tv.tv_sec, 2147483) << seconds;
  }
  EXPECT_EQ(kcurl::seconds_to_timeval(std::nan("")).tv_sec, 0);
}

// The wait handed to libcurl's poll: whole milliseconds, rounded down so it
// never outlasts the timeval, and the largest timeval still fits an int.
TEST(MultiSelectTimeout, PollMillisecondsRoundDown) {
  struct row {
    double seconds;
    int ms;
  };
  const row rows[] = {
      {1.0, 1000}, {2.5, 2500}, {0.0000015, 0},         {0.0009999, 0},
      {0.0015, 1}, {-1.0, 0},   {4294.967295, 4294967}, {1e300, 2147483000},
  };
  for (const row &r : rows) {
    EXPECT_EQ(kcurl::timeval_to_poll_ms(kcurl::seconds_to_timeval(r.seconds)), r.ms) << r.seconds;
  }
}

}  // namespace
