// Streams: temporary streams spilling at their limit, plain files and their
// stdio cast, release through _tarsk_stream_free and through the resource,
// contexts with options and a notifier, the URL wrapper registry.
#include "host_test.h"

#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

using namespace host_test;
using stream_test = request_test;

// The letter at i is (i * 7 + i / 4096) % 26: index 0 gives 'a', 1 gives 'h', and 4096 gives 28673
// % 26 = 21, 'v'. The second term shifts the sequence at each 4096-byte boundary, so a block read
// back from the wrong neighbour does not match.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// Reads from the current position until a read returns 0, so callers rewind first. Appending by
// the returned count keeps short reads and NUL bytes intact.
std::string read_all(tarsk_stream *s) {
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = _tarsk_stream_read(s, buf, sizeof buf)) != 0) out.append(buf, n);
  return out;
}

TEST_F(stream_test, TempStreamSpillsPastItsLimitAndReadsBackWhole) {
  const size_t limit = 2 * 1024 * 1024;
  const std::string data = pattern(3 * 1024 * 1024);
  tarsk_stream *s = _tarsk_stream_temp_create(0, limit);
  ASSERT_NE(s, nullptr);
  size_t memory_before = tarsk::request_memory_in_use();
  size_t written = 0;
  // Twenty writes end at 2,000,000, below the limit of 2,097,152; the next ends at 2,100,000, so a
  // single write straddles the limit. The last one carries the remaining 45,728 bytes.
  for (size_t off = 0; off < data.size(); off += 100000) {
    size_t n = std::min<size_t>(100000, data.size() - off);
    written += _tarsk_stream_write(s, data.data() + off, n);
    if (off + n <= limit) {
      EXPECT_EQ(_tarsk_stream_tell(s), static_cast<off_t>(off + n));
    }
  }
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(_tarsk_stream_tell(s), static_cast<off_t>(data.size()));
  // The baseline was taken after the stream was created, so only memory still held for the written
  // data could raise the figure.
  EXPECT_LE(tarsk::request_memory_in_use(), memory_before) << "spilled bytes leave memory";

  ASSERT_EQ(_tarsk_stream_seek(s, 0, SEEK_SET), 0);
  EXPECT_EQ(read_all(s), data);
  EXPECT_TRUE(_tarsk_stream_eof(s));

  // The ten bytes run from limit - 5 to limit + 4, across the point where the contents outgrew
  // memory, and must come back as one piece.
  ASSERT_EQ(_tarsk_stream_seek(s, static_cast<off_t>(limit) - 5, SEEK_SET), 0);
  EXPECT_FALSE(_tarsk_stream_eof(s)) << "a seek clears the end";
  char ten[10];
  ASSERT_EQ(_tarsk_stream_read(s, ten, 10), 10u);
  EXPECT_EQ(std::string(ten, 10), data.substr(limit - 5, 10));
  EXPECT_EQ(_tarsk_stream_tell(s), static_cast<off_t>(limit + 5));
  FILE *fp = nullptr;
  EXPECT_EQ(
      _tarsk_stream_cast(s, TARSK_STREAM_AS_STDIO, reinterpret_cast<void **>(&fp), REPORT_ERRORS),
      SUCCESS);
  EXPECT_NE(fp, nullptr);
  _tarsk_stream_free(s, TARSK_STREAM_FREE_CLOSE);
}

TEST_F(stream_test, TempStreamExactlyAtTheLimitStaysInMemoryAndSeeksWithin) {
  tarsk_stream *s = _tarsk_stream_temp_create(0, 8);
  ASSERT_EQ(_tarsk_stream_write(s, "01234567", 8), 8u);
  // Measured with the stream already full, so that any growth seen below comes from the overwrite
  // alone.
  size_t memory = tarsk::request_memory_in_use();
  ASSERT_EQ(_tarsk_stream_seek(s, 2, SEEK_SET), 0);
  EXPECT_EQ(_tarsk_stream_write(s, "ab", 2), 2u);
  EXPECT_EQ(tarsk::request_memory_in_use(), memory)
      << "overwriting inside the limit does not spill";
  // Three back from the end of eight bytes is offset 5: the overwrite at 2 and 3 must not have
  // changed the length.
  ASSERT_EQ(_tarsk_stream_seek(s, -3, SEEK_END), 0);
  EXPECT_EQ(_tarsk_stream_tell(s), 5);
  EXPECT_EQ(_tarsk_stream_seek(s, -1, SEEK_SET), -1);
  ASSERT_EQ(_tarsk_stream_seek(s, 0, SEEK_END), 0);
  // Starts at offset 8 and ends at 10, past the limit of 8. The bytes written earlier, the
  // overwritten "ab" included, must survive the move.
  EXPECT_EQ(_tarsk_stream_write(s, "89", 2), 2u);  // one byte over: spills
  ASSERT_EQ(_tarsk_stream_seek(s, 0, SEEK_SET), 0);
  EXPECT_EQ(read_all(s), "01ab456789");
  _tarsk_stream_free(s, TARSK_STREAM_FREE_CLOSE);
}

TEST_F(stream_test, PlainFileCastsToItsOwnFile) {
  tarsk_stream *s = _tarsk_stream_fopen_tmpfile(0);
  ASSERT_NE(s, nullptr);
  FILE *fp = nullptr;
  ASSERT_EQ(_tarsk_stream_cast(s, TARSK_STREAM_AS_STDIO | TARSK_STREAM_CAST_TRY_HARD,
                               reinterpret_cast<void **>(&fp), REPORT_ERRORS),
            SUCCESS);
  // Written behind the stream's back and without a flush; the seek and read through the stream
  // find the text only if both work on the same open file.
  ASSERT_GE(std::fputs("through stdio", fp), 0);
  ASSERT_EQ(_tarsk_stream_seek(s, 0, SEEK_SET), 0);
  EXPECT_EQ(read_all(s), "through stdio");
  struct stat st;
  // The stat call fills st through this pointer, which is why the size is read from st afterwards:
  // "through stdio" is 13 bytes.
  tarsk_stream_statbuf ssb{&st};
  EXPECT_EQ(s->ops->stat(s, &ssb), 0);
  EXPECT_EQ(st.st_size, 13);
  // The resource list maps the stream's id to the very same pointer, so script code holding the id
  // and host code holding the pointer share one stream.
  EXPECT_EQ(kovo_list_find(s->rsrc_id, nullptr), s);
  EXPECT_STREQ(kovo_rsrc_list_get_rsrc_type(s->rsrc_id), "File-Handle");
  _kovo_list_delete(s->rsrc_id);  // the last count closes and frees it
}

TEST_F(stream_test, FopenChecksAccessAndWarnsOnFailure) {
  // Must exist before the first open, since the whole captured text is compared at the end: an
  // extra, missing or reordered warning fails the test.
  capture err;
  EXPECT_EQ(_tarsk_stream_fopen("/nonexistent/dir/file", "rb"), nullptr);
  tarsk::set_setting("open_basedir", "/nonexistent");
  EXPECT_EQ(_tarsk_stream_fopen("/etc/hostname", "rb"), nullptr);
  // Lifted at once so the restriction covers just the one open. That refusal yields the
  // restriction warning alone, with no "failed to open stream" line after it.
  tarsk::set_setting("open_basedir", "");
  EXPECT_EQ(
      err.text(),
      "tarsk: warning: /nonexistent/dir/file: failed to open stream: No such file or directory\n"
      "tarsk: warning: open_basedir restriction in effect. File(/etc/hostname) is not within the "
      "allowed path(s): (/nonexistent)\n");
}

// A stream kind that counts its close calls.
int closes = 0;
int counting_close(tarsk_stream *, int) { return ++closes, 0; }
// Only the close slot has a function; the reading, writing and seeking slots are null, so streams
// of this kind are only allocated and freed here.
const tarsk_stream_ops counting_ops = {nullptr, nullptr, counting_close, nullptr, "counting",
                                       nullptr, nullptr, nullptr,        nullptr};

TEST_F(stream_test, FreeWithModeThreeClosesAndReleasesOnceWhateverTheCount) {
  closes = 0;
  tarsk_stream *s = _tarsk_stream_alloc(&counting_ops, nullptr, nullptr, "rb");
  // The id is saved while the stream still exists; after the free below, s must not be
  // dereferenced, and the lookups go by number.
  int id = s->rsrc_id;
  _kovo_list_addref(id);  // another holder, e.g. a script cell
  // Wrapper data that holds the only count of a second stream: freeing the
  // first releases the second.
  tarsk_stream *store = _tarsk_stream_temp_create(0, 16);
  s->wrapperdata = array_cell();
  kval *readbuf = kovo_new_kval();
  KVAL_RESOURCE(readbuf, store->rsrc_id);
  // The key length of 8 counts the terminating NUL: seven letters in "readbuf" plus one.
  add_assoc_kval_ex(s->wrapperdata, "readbuf", 8, readbuf);
  int store_id = store->rsrc_id;

  // The extra count taken above does not hold the stream back: it is closed and its id is gone,
  // along with the store's.
  EXPECT_EQ(_tarsk_stream_free(s, TARSK_STREAM_FREE_CLOSE), 0);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(kovo_list_find(id, nullptr), nullptr);
  EXPECT_EQ(kovo_list_find(store_id, nullptr), nullptr);
  EXPECT_EQ(_kovo_list_delete(id), FAILURE) << "the other holder's drop finds it gone";
  EXPECT_EQ(closes, 1);

  // The counter is not reset here, so it stands at 1 and this stream's single close brings it to
  // 2.
  tarsk_stream *t = _tarsk_stream_alloc(&counting_ops, nullptr, nullptr, "rb");
  _tarsk_stream_free(t, TARSK_STREAM_FREE_CALL_DTOR);  // close now, release later
  tarsk::request_shutdown();
  EXPECT_EQ(closes, 2) << "a closed stream is not closed again at request end";
  // Pairs with the explicit shutdown, leaving a request running as it was when the test body
  // began.
  tarsk::request_startup();
}

TEST_F(stream_test, ContextOptionsAndNotifier) {
  tarsk_stream_context *ctx = tarsk_stream_context_alloc();
  kval *agent = string_cell("agent/1");
  ASSERT_EQ(tarsk_stream_context_set_option(ctx, "http", "user_agent", agent), SUCCESS);
  _kval_ptr_dtor(&agent);  // the context keeps its own count
  // The lookup hands back the address of the context's own slot rather than a new count, so
  // nothing is released through found.
  kval **found = nullptr;
  ASSERT_EQ(tarsk_stream_context_get_option(ctx, "http", "user_agent", &found), SUCCESS);
  EXPECT_EQ(str(*found), "agent/1");
  // The three misses differ: an unknown wrapper name, a known wrapper without that option, and no
  // context at all. Each reports failure quietly instead of crashing.
  EXPECT_EQ(tarsk_stream_context_get_option(ctx, "ftp", "user_agent", &found), FAILURE);
  EXPECT_EQ(tarsk_stream_context_get_option(ctx, "http", "proxy", &found), FAILURE);
  EXPECT_EQ(tarsk_stream_context_get_option(nullptr, "http", "proxy", &found), FAILURE);

  // Static so that the notifier, a lambda without captures that converts to a plain function
  // pointer, can reach it. It outlives the test body, hence the clear before use.
  static std::vector<std::string> heard;
  heard.clear();
  ctx->notifier = tarsk_stream_notification_alloc();
  ctx->notifier->func = [](tarsk_stream_context *, int code, int, char *msg, int, size_t sofar,
                           size_t max, void *) {
    heard.push_back(std::to_string(code) + ":" + (msg != nullptr ? msg : "-") + ":" +
                    std::to_string(sofar) + "/" + std::to_string(max));
  };
  tarsk_stream_notification_notify(ctx, TARSK_STREAM_NOTIFY_MIME_TYPE_IS, 0,
                                   const_cast<char *>("text/plain"), 0, 0, 0, nullptr);
  tarsk_stream_notification_notify(ctx, TARSK_STREAM_NOTIFY_PROGRESS, 0, nullptr, 0, 5, 10,
                                   nullptr);
  // Without a context there is no one to notify; the list compared next therefore holds two
  // entries, not three.
  tarsk_stream_notification_notify(nullptr, TARSK_STREAM_NOTIFY_PROGRESS, 0, nullptr, 0, 5, 10,
                                   nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"4:text/plain:0/0", "7:-:5/10"}));

  // A stream holds a count on its context: freeing either first is safe.
  tarsk_stream *s = _tarsk_stream_temp_create(0, 16);
  EXPECT_EQ(tarsk_stream_context_set(s, ctx), nullptr);
  tarsk_stream_context_free(ctx);
  // Reads the notifier through the stream after the test gave up its own count, which works
  // because the stream's count keeps the context alive.
  EXPECT_EQ(s->context->notifier->func != nullptr, true);
  _tarsk_stream_free(s, TARSK_STREAM_FREE_CLOSE);
}

TEST_F(stream_test, RequestEndReleasesAStreamAfterTheNewerContextItUses) {
  tarsk_stream *s = _tarsk_stream_temp_create(0, 16);
  tarsk_stream_context *ctx = tarsk_stream_context_alloc();
  tarsk_stream_context_set(s, ctx);
  tarsk_stream_context_free(ctx);  // the stream's count keeps it
  // Left to the request end: the context, being newer, is destroyed first;
  // the stream must then give its count back without touching it.
  EXPECT_EQ(tarsk::request_shutdown(), 0u);
  tarsk::request_startup();
}

// A wrapper whose opener records what it was given and opens a temporary
// stream.
struct opened_call {
  // The strings are copied, so they stay valid after the opener returns, whatever the caller does
  // with its buffers. The context is kept as a bare pointer for comparison only and adds no count.
  std::string url, mode;
  int options;
  tarsk_stream_context *context;
};
// Shared by every use of the recording wrapper; a test that checks its size clears it first.
std::vector<opened_call> opened;
tarsk_stream *recording_opener(tarsk_stream_wrapper *, char *url, char *mode, int options, char **,
                               tarsk_stream_context *context) {
  opened.push_back({url, mode, options, context});
  return _tarsk_stream_temp_create(0, 1024);
}
const tarsk_stream_wrapper_ops recording_wops = {recording_opener, nullptr,     nullptr, nullptr,
                                                 nullptr,          "recording", nullptr, nullptr,
                                                 nullptr,          nullptr};
tarsk_stream_wrapper recording_wrapper = {&recording_wops, nullptr, 1, 0, 0};

TEST_F(stream_test, WrapperRegistryMatchesSchemesWithoutCaseAndNeverFile) {
  struct registration {
    const char *protocol;
    int result;
  };
  // Order matters: "WEB" fails because "web" was registered just before. The other refusals are
  // the reserved file scheme in either case, a leading digit, an empty name, and characters
  // outside letters, digits, '+', '-' and '.'.
  const registration registrations[] = {
      {"web", SUCCESS},  {"WEB", FAILURE},  {"x+y.z-1", SUCCESS},
      {"file", FAILURE}, {"FILE", FAILURE}, {"1abc", FAILURE},
      {"", FAILURE},     {"a b", FAILURE},  {"a:b", FAILURE},
  };
  for (const registration &r : registrations)
    EXPECT_EQ(tarsk_register_url_stream_wrapper(r.protocol, &recording_wrapper), r.result)
        << r.protocol;

  struct lookup {
    const char *path;
    bool routed;
  };
  // Routing needs the entire registered scheme at the very start followed by "://". "webs" is not
  // taken for "web", a leading space spoils the match, and file URLs get no wrapper here.
  const lookup lookups[] = {
      {"web://host/x", true},   {"WeB://host/x", true}, {"x+Y.z-1://h", true},
      {"web:/host/x", false},   {"web:host", false},    {"webs://host", false},
      {"file:///etc/x", false}, {"://host", false},     {"/tmp/web://x", false},
      {"web", false},           {" web://host", false}, {"", false},
  };
  for (const lookup &l : lookups)
    EXPECT_EQ(tarsk_locate_url_wrapper(l.path) != nullptr, l.routed) << l.path;

  EXPECT_EQ(tarsk_unregister_url_stream_wrapper("WEB"), SUCCESS);
  EXPECT_EQ(tarsk_unregister_url_stream_wrapper("web"), FAILURE);
  EXPECT_EQ(tarsk_locate_url_wrapper("web://host/x"), nullptr);
  // Both names are removed by the end, so later tests can register them afresh.
  EXPECT_EQ(tarsk_unregister_url_stream_wrapper("x+y.z-1"), SUCCESS);
}

TEST_F(stream_test, OpenWrapperRoutesUrlsAndKeepsLocalChecks) {
  ASSERT_EQ(tarsk_register_url_stream_wrapper("web", &recording_wrapper), SUCCESS);
  opened.clear();
  tarsk_stream_context *context = tarsk_stream_context_alloc();
  tarsk_stream *s = _tarsk_stream_open_wrapper_ex("Web://host/x", "rb", 0x20, nullptr, context);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(opened.size(), 1u);
  // The opener sees the URL as written, with its capital W, although the scheme was matched
  // without case; mode, options and context also arrive unchanged.
  EXPECT_EQ(opened[0].url, "Web://host/x");
  EXPECT_EQ(opened[0].mode, "rb");
  EXPECT_EQ(opened[0].options, 0x20);
  EXPECT_EQ(opened[0].context, context);
  _tarsk_stream_free(s, TARSK_STREAM_FREE_CLOSE);

  capture err;
  tarsk::set_setting("open_basedir", "/nonexistent");
  // A file URL bypasses the registered wrapper and meets the open_basedir check, so the record
  // still holds one call. The warning quotes the URL in full, prefix included.
  EXPECT_EQ(_tarsk_stream_open_wrapper_ex("file:///etc/hostname", "rb", 0, nullptr, context),
            nullptr);
  tarsk::set_setting("open_basedir", "");
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(err.text(),
            "tarsk: warning: open_basedir restriction in effect. File(file:///etc/hostname) is not "
            "within the allowed path(s): (/nonexistent)\n");
  tarsk_stream_context_free(context);
  EXPECT_EQ(tarsk_unregister_url_stream_wrapper("web"), SUCCESS);
}

}  // namespace
