// URL parsing: the part split of each form, malformed URLs, explicit
// lengths with embedded NULs, and control bytes replaced in every part.
#include "host_test.h"

#include <string>

namespace {

using namespace host_test;
using url_test = request_test;

// "scheme|user|pass|host|port|path|query|fragment" with "-" for a missing part.
std::string parts(const char *text, size_t length) {
  // The parser gets an explicit length, so text need not end at a NUL. A refused URL yields no
  // object, and there is then nothing to free.
  tarsk_url *u = tarsk_url_parse_ex(text, static_cast<int>(length));
  if (u == nullptr) return "null";
  auto p = [](const char *s) { return std::string(s != nullptr ? s : "-"); };
  // A missing port prints as 0, which cannot be mistaken for a given one because the table shows
  // port 0 refused.
  std::string out = p(u->scheme) + "|" + p(u->user) + "|" + p(u->pass) + "|" + p(u->host) + "|" +
                    std::to_string(u->port) + "|" + p(u->path) + "|" + p(u->query) + "|" +
                    p(u->fragment);
  tarsk_url_free(u);
  return out;
}

// Passes the string's own size, so embedded NULs count as text; the table's plain literals convert
// to std::string and end at their first NUL.
std::string parts(const std::string &text) { return parts(text.data(), text.size()); }

TEST_F(url_test, SplitsEachForm) {
  struct row {
    const char *url;
    const char *parts;
  };
  // Some rows fix a choice: "a@b@h" splits at the last '@', a '?' after '#' belongs to the
  // fragment, and "localhost:8080" is host and port while "mailto:" is a scheme.
  const row rows[] = {
      {"http://user:pw@example.com:8080/a/b?x=1&y=2#top",
       "http|user|pw|example.com|8080|/a/b|x=1&y=2|top"},
      {"https://example.com", "https|-|-|example.com|0|-|-|-"},
      {"http://example.com/", "http|-|-|example.com|0|/|-|-"},
      {"http://u@h/p", "http|u|-|h|0|/p|-|-"},
      {"http://a@b@h/", "http|a@b|-|h|0|/|-|-"},
      {"http://h?q=/x", "http|-|-|h|0|-|q=/x|-"},
      {"http://h#f?x", "http|-|-|h|0|-|-|f?x"},
      {"http://[::1]:81/x", "http|-|-|[::1]|81|/x|-|-"},
      {"http://[::1]/", "http|-|-|[::1]|0|/|-|-"},
      {"http://h:/x", "http|-|-|h|0|/x|-|-"},
      {"file:///etc/passwd", "file|-|-|-|0|/etc/passwd|-|-"},
      {"FILE:///etc/passwd", "FILE|-|-|-|0|/etc/passwd|-|-"},
      {"file:/etc/passwd", "file|-|-|-|0|/etc/passwd|-|-"},
      {"file://localhost/etc/passwd", "file|-|-|localhost|0|/etc/passwd|-|-"},
      {"file:///tmp/a?b#c", "file|-|-|-|0|/tmp/a|b|c"},
      {"mailto:someone@example.com", "mailto|-|-|-|0|someone@example.com|-|-"},
      {"localhost:8080", "-|-|-|localhost|8080|-|-|-"},
      {"localhost:8080/x", "-|-|-|localhost|8080|/x|-|-"},
      {"news:", "news|-|-|-|0|-|-|-"},
      {"/just/a/path?q", "-|-|-|-|0|/just/a/path|q|-"},
      {"http://h:99999/", "null"},
      {"http://h:0/", "null"},
      {"http://h:8a/", "null"},
      {"http://h:123456/", "null"},
      {"http://:80/", "null"},
      {"http:///x", "null"},
      {"http://user@/", "null"},
  };
  for (const row &r : rows) EXPECT_EQ(parts(r.url), r.parts) << r.url;
}

TEST_F(url_test, ExplicitLengthReadsPastNulsAndStopsAtTheLength) {
  EXPECT_EQ(parts(std::string("file:///tmp/a\0b", 15)), "file|-|-|-|0|/tmp/a_b|-|-");
  EXPECT_EQ(parts("http://h/abcdef", 10), "http|-|-|h|0|/a|-|-");
  EXPECT_EQ(parts("http://h:8080", 10), "http|-|-|h|8|-|-|-");
  EXPECT_EQ(parts("", 0), "-|-|-|-|0|-|-|-");
  EXPECT_EQ(tarsk_url_parse_ex("x", -1), nullptr);
}

TEST_F(url_test, ControlBytesBecomeUnderscoresInEveryPart) {
  // The explicit 29 takes in the NUL and the 'g' after it. Each control byte becomes one
  // underscore, so "\r\n" in the host gives two.
  const std::string url = std::string("http://u\x01:p\x7f@h\r\n.x/p\ta?q\x1f#f\0g", 29);
  EXPECT_EQ(parts(url), "http|u_|p_|h__.x|0|/p_a|q_|f_g");
  EXPECT_EQ(parts("file:///tmp/x\ny"), "file|-|-|-|0|/tmp/x_y|-|-");
}

}  // namespace
