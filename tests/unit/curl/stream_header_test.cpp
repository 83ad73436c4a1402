// deliver_header on its own: which header lines are kept and how their
// endings are cut, and the notifications each line prefix sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cells.h"
#include "notice_recorder.h"
#include "runtime.h"
#include "stream.h"

namespace {

using notice_recorder::notice;
using notice_recorder::notices;
using notice_recorder::record_notice;

// A stream record with only a headers array, as deliver_header needs it.
class DeliverHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    tarsk::request_startup();
    // Zeroed memory leaves every field but headers null or 0, so deliver_header works on a known
    // record without a transfer behind it.
    record_ = static_cast<kcurl::url_stream *>(_ecalloc(1, sizeof(kcurl::url_stream)));
    record_->headers = kovo_new_kval();
    _array_init(record_->headers);
    char mode[] = "rb";
    stream_ = _tarsk_stream_alloc(&kcurl::url_stream_ops, record_, nullptr, mode);
    notices.clear();
  }

  void TearDown() override {
    // The headers array was made by the fixture and is released by it. The record was handed to
    // the stream on allocation, so it gets no separate release here.
    _kval_ptr_dtor(&record_->headers);
    _tarsk_stream_free(stream_, TARSK_STREAM_FREE_CLOSE);
    EXPECT_EQ(tarsk::request_shutdown(), 0u) << "request memory leaked";
  }

  // Returns a notifier owned by the stream's context; the pointer is good only until TearDown
  // frees the stream.
  tarsk_stream_notifier *attach_notifier() {
    tarsk_stream_context *context = tarsk_stream_context_alloc();
    tarsk_stream_notifier *notifier = tarsk_stream_notification_alloc();
    notifier->func = record_notice;
    context->notifier = notifier;
    tarsk_stream_context_set(stream_, context);
    tarsk_stream_context_free(context);  // the stream holds its own count
    return notifier;
  }

  // Feeds one line and checks that deliver_header accepts all of it.
  void deliver(const std::string &line) {
    // deliver_header takes a writable buffer, as libcurl's header callback does, so it gets a
    // copy. The size and count arguments follow that callback too, and libcurl aborts a transfer
    // when the return value differs from their product.
    std::string copy = line;
    EXPECT_EQ(kcurl::deliver_header(copy.data(), 1, copy.size(), stream_), copy.size());
  }

  std::vector<std::string> stored() const { return tarsk_test::strings_of(record_->headers); }

  kcurl::url_stream *record_ = nullptr;
  tarsk_stream *stream_ = nullptr;
};

TEST_F(DeliverHeader, LineEndings) {
  struct row {
    std::string line;
    std::vector<std::string> kept;
  };
  // The cut takes one final line feed and then at most one carriage return before it: "\r\r\n"
  // keeps "\r", while "\n\n" keeps "\n". Lines with nothing left are not stored. The row with a
  // zero byte gives its length, 6, because a plain literal would end at the zero.
  const row rows[] = {
      {"\n", {}},
      {"\r\n", {}},
      {"X", {}},  // below two bytes
      {"A: 1\r\n", {"A: 1"}},
      {"A: 1\n", {"A: 1"}},
      {"A: 1", {"A: 1"}},
      {"A: 1\r", {"A: 1\r"}},      // no line feed: kept whole
      {"A: 1\n\r", {"A: 1\n\r"}},  // only a final line feed is cut
      {"\r\r\n", {"\r"}},
      {"\n\n", {"\n"}},
      {std::string("A:\0B\r\n", 6), {std::string("A:\0B", 4)}},
      {std::string(200000, 'h') + "\r\n", {std::string(200000, 'h')}},
  };
  for (const row &r : rows) {
    // Only 16 characters go into the trace, so the 200000-character row does not flood a failure
    // message.
    SCOPED_TRACE(testing::PrintToString(r.line.substr(0, 16)));
    // A new array for each row, so stored() shows the outcome of that row's line alone.
    _kval_ptr_dtor(&record_->headers);
    record_->headers = kovo_new_kval();
    _array_init(record_->headers);
    deliver(r.line);
    EXPECT_EQ(stored(), r.kept);
  }
}

// Without a context, or with one that has no notifier, lines are collected
// and nothing is sent.
TEST_F(DeliverHeader, NoNotifierNoNotifications) {
  // The first line arrives with no context at all, the second with a context whose notifier was
  // not set.
  deliver("Content-Length: 5\r\n");
  tarsk_stream_context *context = tarsk_stream_context_alloc();
  tarsk_stream_context_set(stream_, context);
  tarsk_stream_context_free(context);
  deliver("Location: /x\r\n");
  EXPECT_EQ(stored(), (std::vector<std::string>{"Content-Length: 5", "Location: /x"}));
  EXPECT_TRUE(notices.empty());
}

TEST_F(DeliverHeader, NotificationsByPrefix) {
  struct expected {
    int code;
    bool has_message;
    std::string message;
    size_t max;
  };
  struct row {
    std::string line;
    std::vector<expected> sent;
  };
  // Prefixes match in any case but need the space after the colon, so "Content-Length:1234" sends
  // nothing. Redirect and type messages hold the text after the prefix, line ending included. A
  // size message holds the whole line, with the number in max, and is followed by a progress
  // notice with no message and zero figures.
  const row rows[] = {
      {"location: /next\r\n", {{TARSK_STREAM_NOTIFY_REDIRECTED, true, "/next\r\n", 0}}},
      {"LOCATION: /a b\n", {{TARSK_STREAM_NOTIFY_REDIRECTED, true, "/a b\n", 0}}},
      {"Content-Type: text/html; charset=utf-8\r\n",
       {{TARSK_STREAM_NOTIFY_MIME_TYPE_IS, true, "text/html; charset=utf-8\r\n", 0}}},
      {"Content-Length: 1234\r\n",
       {{TARSK_STREAM_NOTIFY_FILE_SIZE_IS, true, "Content-Length: 1234\r\n", 1234},
        {TARSK_STREAM_NOTIFY_PROGRESS, false, "", 0}}},
      {"content-length:  +77abc\r\n",
       {{TARSK_STREAM_NOTIFY_FILE_SIZE_IS, true, "content-length:  +77abc\r\n", 77},
        {TARSK_STREAM_NOTIFY_PROGRESS, false, "", 0}}},
      {"Content-Length: none\r\n",
       {{TARSK_STREAM_NOTIFY_FILE_SIZE_IS, true, "Content-Length: none\r\n", 0},
        {TARSK_STREAM_NOTIFY_PROGRESS, false, "", 0}}},
      // 2^32 + 5 wraps as the C library's atoi does on this platform.
      {"Content-Length: 4294967301\r\n",
       {{TARSK_STREAM_NOTIFY_FILE_SIZE_IS, true, "Content-Length: 4294967301\r\n", 5},
        {TARSK_STREAM_NOTIFY_PROGRESS, false, "", 0}}},
      {"Content-Length:1234\r\n", {}},
      {"Location:", {}},
      {"Content-Type: ", {{TARSK_STREAM_NOTIFY_MIME_TYPE_IS, true, "", 0}}},
      {"X-Location: /x\r\n", {}},
  };
  tarsk_stream_notifier *notifier = attach_notifier();
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    notices.clear();
    // Starting values that no line produces, so the checks below can tell a reset from an
    // untouched notifier.
    notifier->progress = 5;
    notifier->progress_max = 9;
    notifier->mask = 0;
    deliver(r.line);
    // Stops the test on a wrong count, since the loop below indexes notices by the expected rows.
    ASSERT_EQ(notices.size(), r.sent.size());
    for (size_t i = 0; i < r.sent.size(); ++i) {
      EXPECT_EQ(notices[i].code, r.sent[i].code);
      EXPECT_EQ(notices[i].has_message, r.sent[i].has_message);
      EXPECT_EQ(notices[i].message, r.sent[i].message);
      EXPECT_EQ(notices[i].sofar, 0u);
      EXPECT_EQ(notices[i].max, r.sent[i].max);
    }
    // Only a size line sets both figures to 0 and turns the progress mask on; after any other line
    // they must still be 5, 9 and 0.
    const bool sized = !r.sent.empty() && r.sent[0].code == TARSK_STREAM_NOTIFY_FILE_SIZE_IS;
    EXPECT_EQ(notifier->progress, sized ? 0u : 5u);
    EXPECT_EQ(notifier->progress_max, sized ? 0u : 9u);
    EXPECT_EQ(notifier->mask, sized ? TARSK_STREAM_NOTIFIER_PROGRESS : 0);
  }
}

}  // namespace
