// The URL stream opener against the real test servers: bodies read back
// whole in any piece size, the context options as the servers see them,
// header capture, notifications, and the failure and stall paths.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cells.h"
#include "notice_recorder.h"
#include "runtime.h"
#include "server_env.h"
#include "stream.h"

namespace {

using tarsk_test::bool_cell;
using tarsk_test::double_cell;
using tarsk_test::long_cell;
using tarsk_test::server_env;
using tarsk_test::string_cell;
using tarsk_test::strings_of;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so
// tests that compare bodies check first that the expected bytes are not empty.
std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string static_file(const std::string &name) {
  return file_bytes(server_env("STATIC_DIR") + "/" + name);
}

// Drops the caller's reference once the option is stored, so a freshly made cell can be passed
// straight into the call without leaking.
void set_option(tarsk_stream_context *context, const char *wrapper, const char *name, kval *value) {
  tarsk_stream_context_set_option(context, wrapper, name, value);
  _kval_ptr_dtor(&value);
}

kval *find_key(HashTable *table, const char *key) {
  void *found = nullptr;
  // Keys are stored with their terminating zero, hence the + 1. The table holds pointers to
  // values, so found is the address of such a pointer. The result is borrowed from the table, and
  // null means the key is absent.
  if (kovo_hash_find(table, key, static_cast<kovo_uint>(std::strlen(key) + 1), &found) != SUCCESS)
    return nullptr;
  return *static_cast<kval **>(found);
}

// The opener keeps the lines in the stream's wrapperdata array. They are returned as copies, so
// the result outlives the stream, but the call itself must come before the stream is freed.
std::vector<std::string> header_lines(tarsk_stream *stream) {
  return strings_of(find_key(K_ARRVAL_P(stream->wrapperdata), "headers"));
}

// Each HTTP response starts with one status line, so the size of the result is the number of
// responses: redirects followed plus one.
std::vector<std::string> status_lines(tarsk_stream *stream) {
  std::vector<std::string> out;
  for (const std::string &line : header_lines(stream))
    if (line.rfind("HTTP/", 0) == 0) out.push_back(line);
  return out;
}

using notice_recorder::notice;
using notice_recorder::notices;
using notice_recorder::record_notice;

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class refusing_port {
 public:
  // The address is zeroed first, so bind asks for port 0 and the kernel picks a free one, which
  // getsockname reads back. Because listen is never called, a connection attempt is refused at
  // once.
  refusing_port() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // The socket stays bound until here, which keeps the port from being given to anyone else while
  // a test relies on it.
  ~refusing_port() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

class UrlStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any state is changed. When it fails, symbols_ is still null, which is how
    // TearDown knows there is nothing to undo.
    ASSERT_FALSE(server_env("STATIC_URL").empty()) << "the test servers are not running";
    tarsk::request_startup();
    // The opener publishes "http_response_header" in the active symbol table. A private table lets
    // the tests read and replace that variable without touching the host's own.
    saved_symbols_ = EG(active_symbol_table);
    symbols_ = kovo_hash_new(8);
    EG(active_symbol_table) = symbols_;
    // Whole copies of the settings, because tests change user_agent, safe_mode and open_basedir.
    // Some of these are pointed at arrays local to a test, so the restore in TearDown also removes
    // pointers to arrays that are gone by then.
    saved_core_ = core_globals;
    saved_file_ = file_globals;
    notices.clear();
  }

  void TearDown() override {
    // googletest runs TearDown even after a fatal failure in SetUp; without this check the steps
    // below would restore values that were never saved.
    if (symbols_ == nullptr) return;
    // Destroying the table releases the header array published in it, so it must come before
    // request_shutdown counts what is left.
    kovo_hash_destroy(symbols_);
    EG(active_symbol_table) = saved_symbols_;
    core_globals = saved_core_;
    file_globals = saved_file_;
    EXPECT_EQ(tarsk::request_shutdown(), 0u) << "request memory leaked";
  }

  static tarsk_stream *open(const std::string &url, int flags = 0,
                            tarsk_stream_context *context = nullptr) {
    // The opener takes writable strings, so URL and mode are copied. It is called directly through
    // the wrapper's table, and a failure shows as the null it returns.
    std::string copy = url;
    char mode[] = "rb";
    return kcurl::url_wrapper.wops->stream_opener(&kcurl::url_wrapper, copy.data(), mode, flags,
                                                  nullptr, context);
  }

  // Reads through the host until end of stream, `chunk` bytes at a time.
  static std::string read_all(tarsk_stream *stream, size_t chunk = 8192) {
    std::string body;
    std::vector<char> buffer(chunk);
    // Only the end-of-stream flag ends the loop. A read that returns 0 bytes without that flag
    // adds nothing and is tried again.
    while (!_tarsk_stream_eof(stream)) {
      const size_t n = _tarsk_stream_read(stream, buffer.data(), chunk);
      body.append(buffer.data(), n);
    }
    return body;
  }

  // Opens, reads everything and closes; the header lines and the body.
  struct fetched {
    std::vector<std::string> headers;
    std::string body;
  };
  static fetched fetch(const std::string &url, tarsk_stream_context *context = nullptr,
                       int flags = 0) {
    tarsk_stream *stream = open(url, flags, context);
    // Records the failure but does not leave the function, which an ASSERT could not do here
    // because it returns a value; the next line then returns an empty result.
    EXPECT_NE(stream, nullptr) << url;
    if (stream == nullptr) return {};
    fetched result;
    // The body is read first so that the transfer has run to its end when the header lines are
    // copied, and both are taken before the stream is freed.
    result.body = read_all(stream);
    result.headers = header_lines(stream);
    _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
    return result;
  }

  // Null until an open has published the variable. The pointer is borrowed from symbols_ and goes
  // stale when the variable is replaced.
  kval *response_header_variable() { return find_key(symbols_, "http_response_header"); }

  HashTable *symbols_ = nullptr;

 private:
  HashTable *saved_symbols_ = nullptr;
  tarsk_core_globals saved_core_{};
  tarsk_file_globals saved_file_{};
};

TEST_F(UrlStream, OpensWithoutContextAndPublishesTheHeaders) {
  tarsk_stream *stream = open(server_env("STATIC_URL") + "/hello.txt");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(read_all(stream), static_file("hello.txt"));

  const std::vector<std::string> headers = header_lines(stream);
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers.front(), "HTTP/1.1 200 OK");
  // Stored lines carry no line ending, wherever in the response they came from.
  for (const std::string &line : headers) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);

  // The body stays in memory: there is no file store to name.
  EXPECT_EQ(find_key(K_ARRVAL_P(stream->wrapperdata), "readbuf"), nullptr);

  kval *published = response_header_variable();
  ASSERT_NE(published, nullptr);
  ASSERT_EQ(K_TYPE_P(published), IS_ARRAY);
  // The script variable and the stream's own array must list the same lines, and still do once the
  // body has been read.
  EXPECT_EQ(strings_of(published), headers);
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
}

// Reads of any size give back exactly the server's bytes, also past the
// store's 2 MiB memory limit and from the synchronous path's file.
TEST_F(UrlStream, BodiesReadBackWhole) {
  struct row {
    const char *file;
    size_t chunk;
    int flags;
  };
  // The piece sizes cover single bytes, an odd size that does not line up with power-of-two
  // buffers, and pieces of up to 2 MiB. The last row takes the synchronous path with the large
  // file.
  const row rows[] = {
      {"1m.bin", 1, 0},
      {"1m.bin", 4093, 0},
      {"1m.bin", 1 << 21, 0},
      {"64m.bin", 1 << 16, 0},
      {"64m.bin", 1 << 20, TARSK_STREAM_MUST_SEEK},
  };
  for (const row &r : rows) {
    const std::string expected = static_file(r.file);
    ASSERT_FALSE(expected.empty()) << r.file;
    tarsk_stream *stream = open(server_env("STATIC_URL") + "/" + r.file, r.flags);
    ASSERT_NE(stream, nullptr);
    const std::string body = read_all(stream, r.chunk);
    EXPECT_EQ(body.size(), expected.size()) << r.file << " in pieces of " << r.chunk;
    // A plain comparison instead of EXPECT_EQ, which would print both bodies, megabytes of binary
    // data, on a mismatch.
    EXPECT_TRUE(body == expected) << r.file << " in pieces of " << r.chunk;
    _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
  }
}

// With the must-seek flag the body is complete in a temporary file when the
// opener returns; the cast hands that file on, and reading past its end
// ends the stream at once instead of waiting on the finished transfer.
TEST_F(UrlStream, SynchronousOpenHoldsTheWholeBody) {
  const std::string expected = static_file("1m.bin");
  tarsk_stream *stream = open(server_env("STATIC_URL") + "/1m.bin", TARSK_STREAM_MUST_SEEK);
  ASSERT_NE(stream, nullptr);
  // On this path wrapperdata names the store as a stream resource. The entry is absent for a body
  // kept in memory, as the first test checks.
  kval *readbuf = find_key(K_ARRVAL_P(stream->wrapperdata), "readbuf");
  ASSERT_NE(readbuf, nullptr);
  ASSERT_EQ(K_TYPE_P(readbuf), IS_RESOURCE);
  int type = 0;
  EXPECT_NE(kovo_list_find(K_RESVAL_P(readbuf), &type), nullptr);
  EXPECT_EQ(type, tarsk_file_le_stream());
  void *file = nullptr;
  ASSERT_EQ(kcurl::url_stream_cast(stream, TARSK_STREAM_AS_STDIO, &file), SUCCESS);
  struct stat st {};
  // The size is taken from the descriptor before anything is read, so it proves that the opener
  // itself brought the whole body to disk.
  ASSERT_EQ(fstat(fileno(static_cast<FILE *>(file)), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), expected.size());

  EXPECT_TRUE(read_all(stream, 1 << 20) == expected);
  char byte;
  // Calls the stream's read operation directly, past the host's buffering, so the 0 and the eof
  // flag come from the operation itself.
  EXPECT_EQ(kcurl::url_stream_read(stream, &byte, 1), 0u);
  EXPECT_TRUE(stream->eof);
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
}

// Writes are refused, flush succeeds, stat reports nothing, and a cast the
// store cannot serve fails: all without a message.
TEST_F(UrlStream, OperationsWithoutData) {
  tarsk_stream *stream = open(server_env("STATIC_URL") + "/hello.txt");
  ASSERT_NE(stream, nullptr);
  testing::internal::CaptureStderr();
  // Tried once on the operation itself and once through the host, since both must report that no
  // bytes were taken.
  EXPECT_EQ(kcurl::url_stream_write(stream, "abc", 3), 0u);
  EXPECT_EQ(_tarsk_stream_write(stream, "abc", 3), 0u);
  EXPECT_EQ(kcurl::url_stream_flush(stream), 0);
  EXPECT_EQ(kcurl::url_stream_stat(stream, nullptr), -1);
  void *file = nullptr;
  EXPECT_EQ(kcurl::url_stream_cast(stream, 42, &file), FAILURE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The store in memory moves to a file for a stdio cast; reading goes on.
  ASSERT_EQ(kcurl::url_stream_cast(stream, TARSK_STREAM_AS_STDIO, &file), SUCCESS);
  EXPECT_NE(file, nullptr);
  // The cast happened before any read, so getting the complete file shows that moving the store
  // loses no bytes and leaves the reading position at the start.
  EXPECT_EQ(read_all(stream), static_file("hello.txt"));
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
}

// Each row sets context options and names what httpbin must (and must not)
// have seen of the request.
TEST_F(UrlStream, ContextOptionsShapeTheRequest) {
  using setup = std::function<void(tarsk_stream_context *)>;
  // httpbin answers with JSON that describes the request it received, so searching the body for a
  // piece of text tests what was sent.
  struct row {
    const char *name;
    std::string url;
    setup options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::string httpbin = server_env("HTTPBIN_URL");
  const std::string scheme_upper = "HTTP" + httpbin.substr(4);
  auto array_of = [](std::vector<kval *> items) {
    kval *a = kovo_new_kval();
    _array_init(a);
    // The array takes over each item's reference, and set_option later releases the array, so no
    // cell needs a release of its own.
    for (kval *item : items) add_next_index_kval(a, item);
    return a;
  };
  const row rows[] = {
      {"user agent replaces the default",
       httpbin + "/user-agent",
       [](auto *c) { set_option(c, "http", "user_agent", string_cell("probe/1.0")); },
       {"\"user-agent\":\"probe/1.0\""},
       {"Tarsk"}},
      {"user agent of another kind is ignored",
       httpbin + "/user-agent",
       [](auto *c) { set_option(c, "http", "user_agent", long_cell(5)); },
       {"\"user-agent\":\"Tarsk/5.2.6\""},
       {}},
      {"scheme in capitals reads the http options",
       scheme_upper + "/user-agent",
       [](auto *c) { set_option(c, "http", "user_agent", string_cell("upper/1")); },
       {"\"user-agent\":\"upper/1\""},
       {}},
      {"options under another wrapper key are not read",
       httpbin + "/user-agent",
       [](auto *c) { set_option(c, "ftp", "user_agent", string_cell("ftp-agent")); },
       {"Tarsk/5.2.6"},
       {"ftp-agent"}},
      {"header list skips non-strings",
       httpbin + "/headers",
       [&](auto *c) {
         // The number stands between two strings, so finding X-Two shows that the reader goes on
         // past an item it skips.
         set_option(c, "http", "header",
                    array_of({string_cell("X-One: 1"), long_cell(7), string_cell("X-Two: 2")}));
       },
       {"\"X-One\":\"1\"", "\"X-Two\":\"2\""},
       {}},
      {"header as a single string sets no list",
       httpbin + "/headers",
       [](auto *c) { set_option(c, "http", "header", string_cell("X-One: 1")); },
       {},
       {"X-One"}},
      {"get sends no body",
       httpbin + "/anything",
       [](auto *c) {
         // The content is set as well, to show that GET drops it instead of turning into a request
         // with a body.
         set_option(c, "http", "method", string_cell("GET"));
         set_option(c, "http", "content", string_cell("a=1"));
       },
       {"\"method\":\"GET\""},
       {"\"a\":\"1\""}},
      {"content without method sends no body",
       httpbin + "/anything",
       [](auto *c) { set_option(c, "http", "content", string_cell("a=1")); },
       {"\"method\":\"GET\""},
       {"\"a\":\"1\""}},
      {"post without content sends an empty body",
       httpbin + "/anything",
       [](auto *c) { set_option(c, "http", "method", string_cell("post")); },
       {"\"method\":\"POST\"", "\"data\":\"\"", "\"Content-Length\":\"0\""},
       {}},
      {"post with content",
       httpbin + "/anything",
       [](auto *c) {
         // Mixed case still arrives as POST: the name is matched without regard to case and then
         // sent in its standard form.
         set_option(c, "http", "method", string_cell("Post"));
         set_option(c, "http", "content", string_cell("a=1&b=two"));
       },
       {"\"method\":\"POST\"", "\"a\":\"1\"", "\"b\":\"two\""},
       {}},
      {"custom method keeps its case and sends the content",
       httpbin + "/anything",
       [](auto *c) {
         // The server must see a Content-Length of 3, the size of "a=1", so the content goes along
         // with a custom method too.
         set_option(c, "http", "method", string_cell("PUT"));
         set_option(c, "http", "content", string_cell("a=1"));
       },
       {"\"method\":\"PUT\"", "\"a\":\"1\"", "\"Content-Length\":\"3\""},
       {}},
      {"content of another kind is ignored",
       httpbin + "/anything",
       [](auto *c) {
         set_option(c, "http", "method", string_cell("PATCH"));
         // A number is not turned into the text "12". The request goes out as if no content were
         // given, without a Content-Length.
         set_option(c, "http", "content", long_cell(12));
       },
       {"\"method\":\"PATCH\""},
       {"Content-Length"}},
      {"proxy receives the request for another host",
       "http://proxied.invalid/anything",
       [&](auto *c) { set_option(c, "http", "proxy", string_cell(httpbin)); },
       {"\"url\":\"http://proxied.invalid/anything\""},
       {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    tarsk_stream_context *context = tarsk_stream_context_alloc();
    r.options(context);
    // A failed open gives an empty body here: fetch records the failure, and the searches for
    // expected text then fail as well.
    const fetched got = fetch(r.url, context);
    for (const std::string &s : r.present)
      EXPECT_NE(got.body.find(s), std::string::npos) << s << "\n" << got.body;
    for (const std::string &s : r.absent)
      EXPECT_EQ(got.body.find(s), std::string::npos) << s << "\n" << got.body;
  }
}

// Other protocols go through the same stream; their control replies are
// kept as header lines.
TEST_F(UrlStream, ReadsOverFtp) {
  const std::string expected = file_bytes(server_env("FTP_PUB_DIR") + "/numbers.txt");
  ASSERT_FALSE(expected.empty());
  for (int flags : {0, TARSK_STREAM_MUST_SEEK}) {
    // The same file over both paths. With the flag set the body is stored in full before the first
    // read, and both must yield the same bytes and begin with the server's greeting.
    const fetched got = fetch(server_env("FTP_URL") + "/numbers.txt", nullptr, flags);
    EXPECT_EQ(got.body, expected);
    ASSERT_FALSE(got.headers.empty());
    EXPECT_EQ(got.headers.front().substr(0, 4), "220 ");
  }
}

TEST_F(UrlStream, UserAgentComesFromTheHostSettings) {
  char agent[] = "host-agent/2";
  // The setting is read when the stream is opened, so changing it here is enough. The array is
  // local to the test, and TearDown puts the old pointer back.
  file_globals.user_agent = agent;
  EXPECT_NE(fetch(server_env("HTTPBIN_URL") + "/user-agent").body.find("\"host-agent/2\""),
            std::string::npos);
}

TEST_F(UrlStream, HeadMethodSendsNoBody) {
  tarsk_stream_context *context = tarsk_stream_context_alloc();
  // "Head" in mixed case must act as HEAD. The content option is set to show that it neither adds
  // a body nor changes the method.
  set_option(context, "http", "method", string_cell("Head"));
  set_option(context, "http", "content", string_cell("ignored"));
  const fetched got = fetch(server_env("STATIC_URL") + "/hello.txt", context);
  EXPECT_EQ(got.body, "");
  ASSERT_FALSE(got.headers.empty());
  EXPECT_EQ(got.headers.front(), "HTTP/1.1 200 OK");
  // No body byte ever arrives for this request, so the variable has to be published without
  // waiting for one.
  kval *published = response_header_variable();
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(strings_of(published), got.headers);
}

// Following redirects over httpbin's three-step chain: followed means three
// 302 responses and then the 200 of /get; a limit of 2 stops on the third.
TEST_F(UrlStream, RedirectLimits) {
  // The three outcomes differ in the number of responses: not_followed sees one, too_many three,
  // and followed four.
  enum outcome { not_followed, followed, too_many };
  struct row {
    const char *name;
    std::function<kval *()> limit;  // null: option absent
    outcome expected;
  };
  // Limits of 1 or less turn following off, and 2 allows two hops. Strings are read as numbers
  // first: "0x02" is 2, while "-0x10" reads as 0 and so follows nothing. Values that give no
  // 32-bit integer, such as "abc", "2.5" or "2147483648", and cells of other types act like an
  // absent option, whose default is enough for three hops.
  const row rows[] = {
      {"absent", nullptr, followed},
      {"integer 5", [] { return long_cell(5); }, followed},
      {"string 5", [] { return string_cell("5"); }, followed},
      {"integer 2", [] { return long_cell(2); }, too_many},
      {"integer 1", [] { return long_cell(1); }, not_followed},
      {"integer 0", [] { return long_cell(0); }, not_followed},
      {"integer -3", [] { return long_cell(-3); }, not_followed},
      {"string 1", [] { return string_cell("1"); }, not_followed},
      {"string abc", [] { return string_cell("abc"); }, followed},
      {"string 2.5", [] { return string_cell("2.5"); }, followed},
      {"string 1e3", [] { return string_cell("1e3"); }, followed},
      {"string 2147483648", [] { return string_cell("2147483648"); }, followed},
      {"string 12345678901", [] { return string_cell("12345678901"); }, followed},
      {"boolean", [] { return bool_cell(true); }, followed},
      {"double", [] { return double_cell(1.0); }, followed},
      {"string ' 7'", [] { return string_cell(" 7"); }, followed},
      {"string '7 hops'", [] { return string_cell("7 hops"); }, followed},
      {"string +7", [] { return string_cell("+7"); }, followed},
      {"string 0x07", [] { return string_cell("0x07"); }, followed},
      {"string 0x02", [] { return string_cell("0x02"); }, too_many},
      {"string -0x10", [] { return string_cell("-0x10"); }, not_followed},
      {"string +0x10", [] { return string_cell("+0x10"); }, not_followed},
  };
  const std::string url = server_env("HTTPBIN_URL") + "/redirect/3";
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    tarsk_stream_context *context = tarsk_stream_context_alloc();
    // Gives the context an entry under "http" in every row, so the "absent" row tests a missing
    // option and not an empty context.
    set_option(context, "http", "user_agent", string_cell("redirect-test"));
    // A row built with nullptr holds an empty function, which tests as false, so the option is
    // left out.
    if (r.limit) set_option(context, "http", "max_redirects", r.limit());
    tarsk_stream *stream = open(url, 0, context);
    ASSERT_NE(stream, nullptr);
    // Runs the transfer to its end, so that the header lines of every response are in before they
    // are counted.
    read_all(stream);
    const std::vector<std::string> statuses = status_lines(stream);
    _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
    ASSERT_FALSE(statuses.empty());
    switch (r.expected) {
      case not_followed:
        EXPECT_EQ(statuses.size(), 1u);
        // "HTTP/1.1 " is nine characters long, so the status code is the three characters from
        // position 9.
        EXPECT_EQ(statuses.back().substr(9, 3), "302");
        break;
      case followed:
        EXPECT_EQ(statuses.size(), 4u);
        EXPECT_EQ(statuses.back().substr(9, 3), "200");
        break;
      case too_many:
        // A limit of 2 gives the first 302, two followed hops that each answer 302, and then a
        // stop, so the last status is still a redirect.
        EXPECT_EQ(statuses.size(), 3u);
        EXPECT_EQ(statuses.back().substr(9, 3), "302");
        break;
    }
  }
}

// Without a context nothing is followed; under safe_mode or a base
// directory following is off whatever the limit.
TEST_F(UrlStream, RedirectsOffWithoutContextOrUnderRestrictions) {
  const std::string url = server_env("HTTPBIN_URL") + "/redirect/3";
  EXPECT_EQ(fetch(url).headers.front().substr(9, 3), "302");

  char basedir[] = "/tmp";
  struct row {
    const char *name;
    kovo_bool safe_mode;
    char *open_basedir;
  };
  const row rows[] = {{"safe_mode", 1, nullptr}, {"open_basedir", 0, basedir}};
  for (const row &r : rows) {
    // Without the option this covers the default, which would otherwise follow, and with it an
    // explicit limit of 5; the restriction must win over both.
    for (bool with_limit : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (with_limit ? " with limit" : ""));
      // Both settings are written in every row, so safe_mode from the first row does not carry
      // over into the open_basedir row.
      core_globals.safe_mode = r.safe_mode;
      core_globals.open_basedir = r.open_basedir;
      tarsk_stream_context *context = tarsk_stream_context_alloc();
      if (with_limit) set_option(context, "http", "max_redirects", long_cell(5));
      tarsk_stream *stream = open(url, 0, context);
      ASSERT_NE(stream, nullptr);
      read_all(stream);
      EXPECT_EQ(status_lines(stream).size(), 1u);
      _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
    }
  }
}

// Under a base directory a "proxy" that leads libcurl to a unix socket
// outside it fails the open with the host's warning before anything
// connects; an HTTP proxy is used as before.
TEST_F(UrlStream, ProxySocketOutsideTheBaseDirectoryFailsTheOpen) {
  char basedir[] = "/tmp/tarsk-no-such-base";
  // Only the path comparison matters. The socket's path does not lie under this directory, so the
  // open is refused whether or not either of them exists.
  core_globals.open_basedir = basedir;
  const std::string url = server_env("HTTPBIN_URL") + "/get";
  struct row {
    std::string proxy;
    bool opens;
  };
  // The first two rows name the same socket path, once with a SOCKS scheme and once without any
  // scheme, and both must be caught. The last row is an ordinary proxy and shows that the check
  // does not refuse every proxy.
  const row rows[] = {{"socks5h://localhost/run/outside.sock", false},
                      {"localhost/run/outside.sock", false},
                      {server_env("HTTPBIN_URL"), true}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.proxy);
    tarsk_stream_context *context = tarsk_stream_context_alloc();
    set_option(context, "http", "proxy", string_cell(r.proxy));
    testing::internal::CaptureStderr();
    tarsk_stream *stream = open(url, 0, context);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream != nullptr, r.opens);
    // The warning must appear exactly when the open is refused, so the row with the ordinary proxy
    // also checks that it is absent.
    EXPECT_EQ(warnings.find("open_basedir restriction in effect. File(/run/outside.sock)") !=
                  std::string::npos,
              !r.opens)
        << warnings;
    if (stream != nullptr) _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
  }
}

// The test CA is unknown to libcurl: the open fails with libcurl's code 60
// unless peer verification is turned off with a boolean.
TEST_F(UrlStream, VerificationOptions) {
  struct row {
    const char *name;
    std::function<void(tarsk_stream_context *)> options;
    bool delivers;
  };
  // Only a boolean turns the check off; a string in its place is ignored. The options for an https
  // URL are read under the "http" key, so the same option under "ftp" has no effect.
  const row rows[] = {
      {"no context", nullptr, false},
      {"peer off", [](auto *c) { set_option(c, "http", "curl_verify_ssl_peer", bool_cell(false)); },
       true},
      {"peer and host off",
       [](auto *c) {
         set_option(c, "http", "curl_verify_ssl_peer", bool_cell(false));
         set_option(c, "http", "curl_verify_ssl_host", bool_cell(false));
       },
       true},
      {"peer off as a string is ignored",
       [](auto *c) { set_option(c, "http", "curl_verify_ssl_peer", string_cell("")); }, false},
      {"peer on", [](auto *c) { set_option(c, "http", "curl_verify_ssl_peer", bool_cell(true)); },
       false},
      {"options under the ftp key are not read for https",
       [](auto *c) { set_option(c, "ftp", "curl_verify_ssl_peer", bool_cell(false)); }, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    tarsk_stream_context *context = nullptr;
    // The "no context" row has an empty function and passes a null context to the opener, which is
    // a different case from a context without options.
    if (r.options) {
      context = tarsk_stream_context_alloc();
      r.options(context);
    }
    testing::internal::CaptureStderr();
    tarsk_stream *stream = open(server_env("HTTPS_URL") + "/hello.txt", 0, context);
    // Capturing ends before any ASSERT, because leaving the test earlier would keep stderr
    // redirected.
    const std::string err = testing::internal::GetCapturedStderr();
    if (r.delivers) {
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(err, "");
      EXPECT_EQ(read_all(stream), static_file("hello.txt"));
      _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
    } else {
      EXPECT_EQ(stream, nullptr);
      EXPECT_NE(err.find("/hello.txt: cURL error 60: "), std::string::npos) << err;
    }
  }
}

TEST_F(UrlStream, NotificationsOfAResponse) {
  tarsk_stream_context *context = tarsk_stream_context_alloc();
  tarsk_stream_notifier *notifier = tarsk_stream_notification_alloc();
  notifier->func = record_notice;
  // Figures other than zero, so that the reset which comes with the size notification can be seen.
  notifier->progress = 77;
  notifier->progress_max = 88;
  notifier->mask = 0;
  context->notifier = notifier;

  const std::string body = static_file("1m.bin");
  // The whole body is fetched before the notices are examined, so the list is complete and no
  // longer grows.
  ASSERT_EQ(fetch(server_env("STATIC_URL") + "/1m.bin", context).body.size(), body.size());
  const std::string size = std::to_string(body.size());

  // Gives the position of the first notice with this code, or notices.size() when there is none.
  // Callers must therefore compare the result with the size before using it as an index.
  auto at = [](int code) {
    for (size_t i = 0; i < notices.size(); ++i)
      if (notices[i].code == code) return i;
    return notices.size();
  };
  const size_t mime = at(TARSK_STREAM_NOTIFY_MIME_TYPE_IS);
  ASSERT_LT(mime, notices.size());
  EXPECT_EQ(notices[mime].message, "application/octet-stream\r\n");

  const size_t file_size = at(TARSK_STREAM_NOTIFY_FILE_SIZE_IS);
  // The + 1 also guards the notice right after the size, which is read below as the reset.
  ASSERT_LT(file_size + 1, notices.size());
  EXPECT_EQ(notices[file_size].message, "Content-Length: " + size + "\r\n");
  EXPECT_EQ(notices[file_size].sofar, 0u);
  EXPECT_EQ(notices[file_size].max, body.size());
  const notice &reset = notices[file_size + 1];
  EXPECT_EQ(reset.code, TARSK_STREAM_NOTIFY_PROGRESS);
  EXPECT_FALSE(reset.has_message);
  EXPECT_EQ(reset.sofar, 0u);
  EXPECT_EQ(reset.max, 0u);
  EXPECT_TRUE(reset.progress_reset);

  // Progress reports carry the download's figures, ending with all of it.
  size_t last_sofar = 0;
  bool any_total = false;
  for (const notice &n : notices) {
    // Skips the reset notice and any report made while the total is still unknown; both have a max
    // of 0.
    if (n.code != TARSK_STREAM_NOTIFY_PROGRESS || n.max == 0) continue;
    any_total = true;
    EXPECT_EQ(n.max, body.size());
    // The running figure may repeat but must never go back, and after the loop it has to equal the
    // whole body.
    EXPECT_GE(n.sofar, last_sofar);
    last_sofar = n.sofar;
  }
  EXPECT_TRUE(any_total);
  EXPECT_EQ(last_sofar, body.size());
  // A position equal to the size means the code never occurred: a direct answer sends no redirect
  // notice.
  EXPECT_EQ(at(TARSK_STREAM_NOTIFY_REDIRECTED), notices.size());
}

TEST_F(UrlStream, NotificationsOfRedirectsAndUnknownSizes) {
  tarsk_stream_context *context = tarsk_stream_context_alloc();
  tarsk_stream_notifier *notifier = tarsk_stream_notification_alloc();
  notifier->func = record_notice;
  context->notifier = notifier;
  fetch(server_env("HTTPBIN_URL") + "/redirect-to?url=/get", context);
  std::vector<std::string> redirects;
  for (const notice &n : notices)
    if (n.code == TARSK_STREAM_NOTIFY_REDIRECTED) redirects.push_back(n.message);
  // The message is the value of the Location header with its line ending still attached.
  EXPECT_EQ(redirects, std::vector<std::string>{"/get\r\n"});

  // The context and its notifier serve a second request, so the notices of the first must go or
  // they would be counted again.
  notices.clear();
  // A chunked response has no Content-Length, so no size notice may appear and every progress
  // report must have a max of 0. The body is two parts of 22 and 1001 bytes, 1023 together.
  EXPECT_EQ(fetch(server_env("FAULT_URL") + "/chunked", context).body.size(), 22u + 1001u);
  bool any_progress = false;
  for (const notice &n : notices) {
    EXPECT_NE(n.code, TARSK_STREAM_NOTIFY_FILE_SIZE_IS);
    if (n.code != TARSK_STREAM_NOTIFY_PROGRESS) continue;
    any_progress = true;
    EXPECT_EQ(n.max, 0u);
  }
  EXPECT_TRUE(any_progress);
}

// "http_response_header" is set by the open, once: a later change of the
// variable stays.
TEST_F(UrlStream, ResponseHeaderVariableIsSetOnce) {
  tarsk_stream *stream = open(server_env("STATIC_URL") + "/1m.bin");
  ASSERT_NE(stream, nullptr);
  kval *published = response_header_variable();
  ASSERT_NE(published, nullptr);
  ASSERT_EQ(K_TYPE_P(published), IS_ARRAY);
  EXPECT_EQ(strings_of(published).front(), "HTTP/1.1 200 OK");

  kval *replacement = long_cell(7);
  // The table takes over the reference to replacement. The value that published points to may be
  // released by this update, so the variable is looked up again below. The sizeof counts the
  // terminating zero, as find_key does.
  _kovo_hash_add_or_update(symbols_, "http_response_header", sizeof("http_response_header"),
                           &replacement, sizeof(kval *), nullptr, HASH_UPDATE);
  // The rest of the body passes through the stream after the change, which is when a second
  // publication would overwrite the 7.
  read_all(stream);
  kval *after = response_header_variable();
  ASSERT_EQ(K_TYPE_P(after), IS_LONG);
  EXPECT_EQ(K_LVAL_P(after), 7);
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
}

// A variable bound by reference keeps its binding: every name sees the
// header lines.
TEST_F(UrlStream, ResponseHeaderVariableThroughAReference) {
  kval *shared = string_cell("old");
  shared->is_ref = 1;
  // One count for each of the two names entered below. With is_ref set, an assignment must write
  // into this shared value and not put a new one in its place.
  shared->refcount = 2;
  _kovo_hash_add_or_update(symbols_, "alias", sizeof("alias"), &shared, sizeof(kval *), nullptr,
                           HASH_UPDATE);
  _kovo_hash_add_or_update(symbols_, "http_response_header", sizeof("http_response_header"),
                           &shared, sizeof(kval *), nullptr, HASH_UPDATE);
  fetch(server_env("STATIC_URL") + "/hello.txt");
  kval *via_alias = find_key(symbols_, "alias");
  // The same pointer under both names shows that the opener changed the value in place; replacing
  // the entry in the table would have split the two names.
  EXPECT_EQ(via_alias, response_header_variable());
  ASSERT_EQ(K_TYPE_P(via_alias), IS_ARRAY);
  // Still one count per name: publishing the headers and closing the stream neither take nor drop
  // a reference for good.
  EXPECT_EQ(via_alias->refcount, 2u);
  EXPECT_TRUE(via_alias->is_ref);
  EXPECT_EQ(strings_of(via_alias).front(), "HTTP/1.1 200 OK");
}

TEST_F(UrlStream, EmptyBodyPublishesTheResponseHeader) {
  // A 204 response has no body, so the end of its headers is all the opener has to go by when it
  // publishes the variable.
  const fetched got = fetch(server_env("HTTPBIN_URL") + "/status/204");
  EXPECT_EQ(got.body, "");
  ASSERT_FALSE(got.headers.empty());
  EXPECT_EQ(got.headers.front().substr(9, 3), "204");
  kval *published = response_header_variable();
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(strings_of(published), got.headers);
}

// A transfer that fails before its response begins fails the open: one
// warning with libcurl's result code, no stream, nothing left behind.
TEST_F(UrlStream, FailuresBeforeTheResponseFailTheOpen) {
  // Must live until the loop is done, since its destructor gives the port up.
  refusing_port port;
  struct row {
    std::string url;
    int code;
  };
  // The numbers are libcurl's result codes: 7 for a refused connection, 52 for an empty reply, 1
  // for a reply that is not usable HTTP, and 78 for a remote file that does not exist.
  const row rows[] = {
      {"http://127.0.0.1:" + std::to_string(port.port()) + "/", 7},
      {server_env("FAULT_URL") + "/nothing", 52},
      {server_env("FAULT_URL") + "/garbage", 1},
      // The FTP server's greeting arrives before the file is asked for.
      {server_env("FTP_URL") + "/missing.txt", 78},
  };
  for (const row &r : rows) {
    for (int flags : {0, TARSK_STREAM_MUST_SEEK}) {
      SCOPED_TRACE(r.url + (flags != 0 ? " synchronous" : ""));
      testing::internal::CaptureStderr();
      tarsk_stream *stream = open(r.url, flags);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(stream, nullptr);
      EXPECT_NE(err.find(r.url + ": cURL error " + std::to_string(r.code) + ": "),
                std::string::npos)
          << err;
      // One line break means one message: the failure must not be reported a second time by
      // another layer.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

// The context's "timeout", under the URL's own wrapper key, bounds the wait
// for a response on both paths: a server that accepts and says nothing
// fails the open with libcurl's timeout code (over ftp, the fault server
// never sends its greeting), long before the default's minute.
TEST_F(UrlStream, TimeoutUnderTheUrlsWrapperKey) {
  const std::string fault = server_env("FAULT_URL");
  struct row {
    std::string url;
    const char *wrapper;
  };
  // The second URL puts the ftp scheme in front of the fault server's host and port, so libcurl
  // waits there for an FTP greeting. Its timeout is set under "ftp" because the key follows the
  // URL's scheme.
  const row rows[] = {
      {fault + "/stall-headers?seconds=8", "http"},
      {"ftp://" + fault.substr(std::string("http://").size()) + "/file", "ftp"},
  };
  for (const row &r : rows) {
    for (int flags : {0, TARSK_STREAM_MUST_SEEK}) {
      SCOPED_TRACE(r.url + (flags != 0 ? " synchronous" : ""));
      tarsk_stream_context *context = tarsk_stream_context_alloc();
      set_option(context, r.wrapper, "timeout", double_cell(0.3));
      const auto start = std::chrono::steady_clock::now();
      testing::internal::CaptureStderr();
      tarsk_stream *stream = open(r.url, flags, context);
      const std::string err = testing::internal::GetCapturedStderr();
      // The limit is 0.3 seconds and the server stalls for 8, so finishing within 5 shows that the
      // timeout ended the wait and not the server.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(stream, nullptr);
      EXPECT_NE(err.find(r.url + ": cURL error 28: "), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      // The open gave no stream to hold the context, so the test drops the count it got from the
      // allocation.
      tarsk_stream_context_free(context);
    }
  }
}

// SHA-256 of everything `next` yields (it fills a buffer and returns the
// byte count, 0 at the end), as hex, and the byte count.
std::pair<std::string, uint64_t> sha256_of(const std::function<size_t(char *, size_t)> &next) {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(size_t{1} << 20);
  uint64_t total = 0;
  // The first return of 0 ends the sum, so a source must not return 0 before its end. Data passes
  // through one 1 MiB buffer, which keeps multi-gigabyte inputs out of memory.
  while (const size_t n = next(buffer.data(), buffer.size())) {
    EVP_DigestUpdate(context, buffer.data(), n);
    total += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char digits[] = "0123456789abcdef";
    // The high half of the byte comes first: 0xaf gives index 10, 'a', and then index 15, 'f'.
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0xf];
  }
  return {hex, total};
}

// Positions are 64-bit: a 3 GiB body (marks across 2 GiB) reads whole, its
// sum the file's, while the stream's memory stays a few MiB.
TEST_F(UrlStream, ABodyPastTwoGigabytesReadsWhole) {
  std::ifstream file(server_env("STATIC_DIR") + "/3g.bin", std::ios::binary);
  ASSERT_TRUE(file.good());
  const auto expected = sha256_of([&](char *out, size_t n) {
    file.read(out, static_cast<std::streamsize>(n));
    // The last read may come up short and put the file stream in a failed state; gcount still
    // tells how many bytes arrived, and the call after that gives 0.
    return static_cast<size_t>(file.gcount());
  });
  // 3 << 30 is 3221225472 bytes, more than a signed 32-bit position can hold. The type is widened
  // before the shift because the result would not fit an int.
  ASSERT_EQ(expected.second, uint64_t{3} << 30);

  const size_t before = tarsk::request_memory_in_use();
  size_t most = 0;
  tarsk_stream *stream = open(server_env("STATIC_URL") + "/3g.bin");
  ASSERT_NE(stream, nullptr);
  const auto got = sha256_of([&](char *out, size_t n) {
    const size_t read = _tarsk_stream_read(stream, out, n);
    // Sampled after every read, so the peak during the transfer counts and not only the use at its
    // end. The 1 MiB buffer is a std::vector outside request memory and does not add to the
    // figure.
    most = std::max(most, tarsk::request_memory_in_use() - before);
    return read;
  });
  // Reading stopped because the stream ended, not because of a single empty read partway through.
  EXPECT_TRUE(stream->eof);
  EXPECT_EQ(got.second, expected.second);
  EXPECT_EQ(got.first, expected.first);
  EXPECT_LT(most, size_t{8} << 20) << "the stream held " << most << " bytes";
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
}

// A failure after the response has begun is not reported: the reader gets
// what was stored, then the end of the stream.
TEST_F(UrlStream, LaterFailuresEndTheStreamQuietly) {
  struct row {
    const char *path;
    std::string most;  // the stream yields a prefix of this
  };
  // How much arrives before the connection breaks can vary, so a row gives the longest body that
  // may come through, not an exact one.
  const row rows[] = {
      {"/reset", std::string(4096, 'r')},
      {"/truncated", "01234567890123456789012345678901234567890123456789"},
  };
  for (const row &r : rows) {
    for (int flags : {0, TARSK_STREAM_MUST_SEEK}) {
      SCOPED_TRACE(std::string(r.path) + (flags != 0 ? " synchronous" : ""));
      testing::internal::CaptureStderr();
      tarsk_stream *stream = open(server_env("FAULT_URL") + r.path, flags);
      // The null check is put off until the capture has ended, since an ASSERT at this point would
      // leave stderr redirected.
      const std::string body = stream != nullptr ? read_all(stream, 1000) : "";
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      ASSERT_NE(stream, nullptr);
      // Compares the body with the start of most, so any shorter piece passes, even an empty one,
      // while a wrong byte or extra data fails.
      EXPECT_EQ(r.most.compare(0, body.size(), body), 0);
      char byte;
      // Another read after the end must again give 0 bytes and leave eof set, without bringing the
      // failure up late.
      EXPECT_EQ(_tarsk_stream_read(stream, &byte, 1), 0u);
      EXPECT_TRUE(stream->eof);
      _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
    }
  }
}

}  // namespace
