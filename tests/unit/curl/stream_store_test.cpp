// The URL stream's download store on its own, fed as libcurl feeds it: a
// store in memory that fills up holds the transfer, and the pieces come
// out in the order they went in.
#include <gtest/gtest.h>

#include <string>

#include "runtime.h"
#include "stream.h"

namespace {

// A stream whose transfer has ended, so reads only hand out stored bytes.
class DownloadStore : public ::testing::Test {
 protected:
  void SetUp() override {
    tarsk::request_startup();
    record_ = static_cast<kcurl::url_stream *>(_ecalloc(1, sizeof(kcurl::url_stream)));
    char mode[] = "rb";
    stream_ = _tarsk_stream_alloc(&kcurl::url_stream_ops, record_, nullptr, mode);
  }

  void TearDown() override {
    _tarsk_stream_free(stream_, TARSK_STREAM_FREE_CLOSE);
    EXPECT_EQ(tarsk::request_shutdown(), 0u) << "request memory leaked";
  }

  // libcurl's pieces are at most CURL_MAX_WRITE_SIZE; each is marked by its number.
  static std::string piece(int number) {
    return std::string(CURL_MAX_WRITE_SIZE, static_cast<char>('a' + number % 26));
  }

  size_t offer(std::string data) {
    return kcurl::deliver_body(data.data(), 1, data.size(), stream_);
  }

  std::string read(size_t count) {
    std::string out(count, '\0');
    out.resize(kcurl::url_stream_read(stream_, out.data(), count));
    return out;
  }

  kcurl::url_stream *record_ = nullptr;
  tarsk_stream *stream_ = nullptr;
};

// However fast libcurl delivers, the store takes about store_pause_limit
// and then holds the transfer; once drained, the held piece is taken.
TEST_F(DownloadStore, AFullStoreHoldsTheTransfer) {
  std::string sent;
  int n = 0;
  for (; n < 1000; ++n) {
    const size_t taken = offer(piece(n));
    if (taken == CURL_WRITEFUNC_PAUSE) break;
    ASSERT_EQ(taken, size_t{CURL_MAX_WRITE_SIZE});
    sent += piece(n);
  }
  EXPECT_TRUE(record_->paused);
  EXPECT_GE(sent.size(), kcurl::store_pause_limit);
  EXPECT_LE(sent.size(), kcurl::store_capacity);
  EXPECT_TRUE(read(sent.size() + 1) == sent);
  EXPECT_EQ(offer(piece(n)), size_t{CURL_MAX_WRITE_SIZE});
  EXPECT_EQ(read(CURL_MAX_WRITE_SIZE + 1), piece(n));
  EXPECT_TRUE(stream_->eof);
}

// A read under way takes the first bytes into its own buffer; the rest is
// stored and read after them.
TEST_F(DownloadStore, AReadsBufferComesFirst) {
  std::string direct(100, '\0');
  record_->target = direct.data();
  record_->target_room = direct.size();
  const std::string data = piece(0).substr(0, 60) + piece(1).substr(0, 90);
  ASSERT_EQ(offer(data), data.size());
  EXPECT_EQ(record_->target_filled, direct.size());
  record_->target = nullptr;
  record_->target_room = 0;
  EXPECT_EQ(direct + read(1000), data);
  EXPECT_EQ(record_->download.read_pos, static_cast<int64_t>(data.size()));
}

}  // namespace
