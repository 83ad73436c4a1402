// shown_url: a URL as the module's warnings show it, its password masked and
// its control bytes escaped.
#include <gtest/gtest.h>

#include <string_view>

#include "access.h"

namespace {

TEST(ShownUrl, MasksThePasswordAndEscapesControlBytes) {
  using namespace std::string_view_literals;
  struct shown_case {
    std::string_view url;
    std::string_view shown;
  };
  const shown_case cases[] = {
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://bob:hunter2@localhost/x", "file://bob:***@localhost/x"},
      {"http://bob:@host/", "http://bob:***@host/"},       // empty password
      {"http://bob@host/", "http://bob@host/"},            // no password
      {"http://host:80/a@b:c", "http://host:80/a@b:c"},    // '@' only in the path
      {"http://b:p@q@host?x@y", "http://b:***@host?x@y"},  // the last '@' before the query
      {"http://b:p@host#f@g", "http://b:***@host#f@g"},
      {"http://b:p:q@host", "http://b:***@host"},           // the first ':' starts it
      {"b:p@host/x", "b:p@host/x"},                         // no "//": no user part
      {"http://b:p\n@host/\r", "http://b:***@host/\\x0d"},  // control bytes in a secret go too
      {"file:///a\0b\x1f\x7f"sv, "file:///a\\x00b\\x1f\\x7f"},
      {"file:///caf\xc3\xa9", "file:///caf\xc3\xa9"},  // other bytes stay
      {"", ""},
  };
  for (const shown_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "url '" << c.url << "'");
    EXPECT_EQ(kcurl::shown_url(c.url.data(), c.url.size()), c.shown);
  }
}

}  // namespace
