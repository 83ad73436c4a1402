// route_seek on a CURLOPT_INFILE file: a rewind goes back to where this
// transfer's upload began, not to the file's start; a stream that cannot
// seek, a read function's source and a bad offset say so to libcurl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "transfer.h"

namespace {

struct record {
  kcurl::transfer_handle *ch = kcurl::new_transfer_handle();
  record() { ch->routes->read->mode = kcurl::ROUTE_DIRECT; }
  ~record() {
    ch->routes->read->file = nullptr;  // the test's own stream
    kovo_rsrc_list_entry entry{ch, 0, 0};
    kcurl::release_transfer_handle(&entry);  // easy is null: nothing for libcurl
  }
};

TEST(SeekRoute, RewindsToWhereTheUploadBegan) {
  record r;
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("skipped|sent", file);
  std::fseek(file, 8, SEEK_SET);  // the script read "skipped|" before the upload
  r.ch->routes->read->file = file;
  char buffer[16] = {};
  ASSERT_EQ(kcurl::route_upload(buffer, 1, sizeof buffer, r.ch), 4u);
  EXPECT_EQ(kcurl::route_seek(r.ch, 0, SEEK_SET), CURL_SEEKFUNC_OK);
  EXPECT_EQ(kcurl::route_upload(buffer, 1, sizeof buffer, r.ch), 4u);
  EXPECT_EQ(std::string(buffer, 4), "sent");
  EXPECT_EQ(kcurl::route_seek(r.ch, 2, SEEK_SET), CURL_SEEKFUNC_OK);
  EXPECT_EQ(std::ftell(file), 10);
  EXPECT_EQ(kcurl::route_seek(r.ch, -1, SEEK_SET), CURL_SEEKFUNC_FAIL);
  EXPECT_EQ(kcurl::route_seek(r.ch, INT64_MAX, SEEK_SET), CURL_SEEKFUNC_FAIL);
  std::fclose(file);
}

TEST(SeekRoute, SaysWhenItCannotSeek) {
  record r;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE *pipe_end = fdopen(ends[0], "r");
  r.ch->routes->read->file = pipe_end;
  EXPECT_EQ(kcurl::route_seek(r.ch, 0, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
  std::fclose(pipe_end);
  close(ends[1]);

  record no_file;
  EXPECT_EQ(kcurl::route_seek(no_file.ch, 0, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
  record function_source;
  FILE *file = std::tmpfile();
  function_source.ch->routes->read->file = file;
  function_source.ch->routes->read->mode = kcurl::ROUTE_USER;
  EXPECT_EQ(kcurl::route_seek(function_source.ch, 0, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
  std::fclose(file);
}

}  // namespace
