// A stream notifier for tests that records every notification it is sent,
// checking the fields the URL stream always passes as zero or null.
#pragma once

#include <gtest/gtest.h>
#include <tarsk/tarsk.h>

#include <string>
#include <vector>

namespace notice_recorder {

struct notice {
  int code;
  bool has_message;
  std::string message;
  size_t sofar;
  size_t max;
  bool progress_reset = false;  // notifier's counters 0 and progress bit set when called
};

inline std::vector<notice> notices;

inline void record_notice(tarsk_stream_context *context, int code, int severity, char *message,
                          int message_code, size_t sofar, size_t max, void *ptr) {
  EXPECT_EQ(severity, 0);
  EXPECT_EQ(message_code, 0);
  EXPECT_EQ(ptr, nullptr);
  const tarsk_stream_notifier *n = context->notifier;
  notices.push_back({code, message != nullptr, message != nullptr ? message : "", sofar, max,
                     n->progress == 0 && n->progress_max == 0 &&
                         (n->mask & TARSK_STREAM_NOTIFIER_PROGRESS) != 0});
}

}  // namespace notice_recorder
