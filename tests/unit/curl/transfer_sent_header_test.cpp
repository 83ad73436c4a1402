// capture_sent_header keeps only the last outgoing header libcurl reports, a
// zero-length report leaves none, and reset_transfer_state drops it with the
// error fields while leaving a fresh record as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transfer.h"

namespace {

struct record {
  // Each record owns a fresh handle, and the destructor releases it even when a failed ASSERT
  // leaves the test early.
  kcurl::transfer_handle *ch = kcurl::new_transfer_handle();
  ~record() {
    kovo_rsrc_list_entry entry{ch, 0, 0};
    kcurl::release_transfer_handle(&entry);  // easy is null: nothing for libcurl
  }
};

// The stored length decides where the header ends, so the comparison does not depend on a
// terminating byte.
std::string sent(const kcurl::transfer_handle *ch) {
  return std::string(ch->sent_header, ch->sent_header_len);
}

TEST(SentHeader, KeepsTheLastOutgoingHeader) {
  record r;
  char first[] = "GET /a HTTP/1.1\r\n\r\n";
  char second[] = "GET /b HTTP/1.1\r\n\r\n";
  char text[] = "Connected to 127.0.0.1";
  kcurl::capture_sent_header(nullptr, CURLINFO_HEADER_OUT, first, std::strlen(first), r.ch);
  // Neither an informational text nor an incoming header may replace the outgoing one, so the
  // first request is still expected after these two reports.
  kcurl::capture_sent_header(nullptr, CURLINFO_TEXT, text, std::strlen(text), r.ch);
  kcurl::capture_sent_header(nullptr, CURLINFO_HEADER_IN, text, std::strlen(text), r.ch);
  EXPECT_EQ(sent(r.ch), first);
  kcurl::capture_sent_header(nullptr, CURLINFO_HEADER_OUT, second, std::strlen(second), r.ch);
  EXPECT_EQ(sent(r.ch), second);
  // The pointer still leads to the second request, but the length of 0 counts: the earlier header
  // must go, not stay behind as the last one.
  kcurl::capture_sent_header(nullptr, CURLINFO_HEADER_OUT, second, 0, r.ch);
  EXPECT_EQ(r.ch->sent_header_len, 0u);
}

TEST(ResetTransferState, ClearsResultsOnly) {
  // A handle that never ran has no header and no body to free, and the reset must cope with that.
  record fresh;
  kcurl::reset_transfer_state(fresh.ch);
  EXPECT_EQ(fresh.ch->sent_header_len, 0u);
  EXPECT_EQ(fresh.ch->routes->write->buffer.data, nullptr);
  EXPECT_EQ(fresh.ch->error_code, 0);

  record used;
  char header[] = "GET / HTTP/1.1\r\n\r\n";
  kcurl::capture_sent_header(nullptr, CURLINFO_HEADER_OUT, header, std::strlen(header), used.ch);
  ASSERT_TRUE(kcurl::append_return_buffer(&used.ch->routes->write->buffer, "body", 4));
  // Every byte is filled, the last one included, so the comparison with zeros below fails if the
  // reset clears only the start of the text.
  std::memset(used.ch->error_text, 'x', sizeof used.ch->error_text);
  used.ch->error_code = CURLE_PARTIAL_FILE;
  // The mode is a setting rather than a result of the transfer, so it has to survive the reset
  // that empties the buffer beside it.
  used.ch->routes->write->mode = kcurl::ROUTE_RETURN;
  kcurl::reset_transfer_state(used.ch);
  EXPECT_EQ(used.ch->sent_header_len, 0u);
  EXPECT_EQ(used.ch->routes->write->buffer.data, nullptr);
  EXPECT_EQ(used.ch->routes->write->buffer.length, 0u);
  EXPECT_EQ(used.ch->routes->write->buffer.capacity, 0u);
  EXPECT_EQ(used.ch->error_code, 0);
  const char zeros[sizeof used.ch->error_text] = {};
  EXPECT_EQ(std::memcmp(used.ch->error_text, zeros, sizeof zeros), 0);
  EXPECT_EQ(used.ch->routes->write->mode, kcurl::ROUTE_RETURN);
}

}  // namespace
