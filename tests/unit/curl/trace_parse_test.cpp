// The trace's reading of libcurl's report lines: header lines split at the
// first ':', credential headers masked in any case, and the connection
// numbers of libcurl's connect and reuse texts.
#include <gtest/gtest.h>

#include <string>

#include "trace.h"

namespace {

// The expectations name the input line in their messages, because the rows share one loop and a
// bare failure would not tell which of them broke.
TEST(TraceParse, HeaderLines) {
  struct row {
    const char *line;
    bool header;
    const char *name;
    const char *value;
  };
  // Only the first colon separates, so "/next?a=b:c" keeps its own, and blanks around the value
  // go. An empty value still makes a header; a leading blank, an empty name or no colon does not.
  const row rows[] = {
      {"Content-Type: text/plain", true, "Content-Type", "text/plain"},
      {"Location:   /next?a=b:c  ", true, "Location", "/next?a=b:c"},
      {"X-Empty:", true, "X-Empty", ""},
      {"HTTP/1.1 200 OK", false, "", ""},
      {" folded: continuation", false, "", ""},
      {":no-name", false, "", ""},
      {"", false, "", ""},
  };
  for (const row &r : rows) {
    std::string name, value;
    EXPECT_EQ(kcurl::split_header_line(r.line, &name, &value), r.header) << r.line;
    if (r.header) {
      EXPECT_EQ(name, r.name) << r.line;
      EXPECT_EQ(value, r.value) << r.line;
    }
  }
}

TEST(TraceParse, CredentialsMaskedUnlessAsked) {
  for (const char *name : {"Authorization", "proxy-authorization", "COOKIE", "Set-Cookie"})
    EXPECT_EQ(kcurl::shown_header_value(name, "secret"), "***") << name;
  // Near misses in both directions: a longer name or a prefixed one must not match, so the whole
  // name is compared.
  for (const char *name : {"Cookie2", "X-Authorization", "Set-Cookies", "Accept"})
    EXPECT_EQ(kcurl::shown_header_value(name, "plain"), "plain") << name;
  // The setting is global, so it goes back to 0 below for the tests that run after this one.
  kcurl::trace_config.secrets = 1;
  EXPECT_EQ(kcurl::shown_header_value("Cookie", "secret"), "secret");
  kcurl::trace_config.secrets = 0;
}

TEST(TraceParse, ConnectionNumbers) {
  struct row {
    const char *text;
    long id;
  };
  // The "(#9)" inside the host name must not win over the closing "(#12)". Missing digits, other
  // texts and a number too big for a long all give -1.
  const row rows[] = {
      {"Connected to 127.0.0.1 (127.0.0.1) port 8080 (#0)\n", 0},
      {"Connected to host(#9).example (10.0.0.1) port 80 (#12)\n", 12},
      {"Re-using existing connection #7 with host 127.0.0.1\n", 7},
      {"Re-using existing connection #", -1},
      {"Connected to nowhere\n", -1},
      {"Connection #3 to host 127.0.0.1 left intact\n", -1},
      {"Connected to x (#99999999999999999999)", -1},
  };
  for (const row &r : rows) EXPECT_EQ(kcurl::connection_in_text(r.text), r.id) << r.text;
}

}  // namespace
