// Module loading: a good record registers its functions and constants and
// starts with a module number; flawed records and a failing startup are
// refused; the information page and shutdown reach the module.
#include "host_test.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace host_test;
using loader_test = request_test;

// Each row gives a module path and a piece of text its error must contain, so the reason for a
// refusal is checked along with the refusal.
TEST_F(loader_test, FlawedRecordsAndFailingStartupAreRefused) {
  struct row {
    const char *path;
    const char *why;
  };
  const row rows[] = {
      {FIXTURE_BAD_API, "module API 20050922, host API 20060613"},
      {FIXTURE_BAD_SIZE, "bytes, host expects"},
      {FIXTURE_FAILING_STARTUP, "startup of module fixture_failing failed"},
      {"/nonexistent/module.so", "/nonexistent/module.so"},
  };
  for (const row &r : rows) {
    // A fresh string per row keeps one row's message from satisfying the next.
    std::string error;
    EXPECT_FALSE(tarsk::load_module(r.path, &error));
    EXPECT_NE(error.find(r.why), std::string::npos) << error;
  }
  // The module whose startup fails is the telling case: whatever the load registered before that
  // point has to be taken back, so its settings, functions and constants are all looked for here.
  for (std::string_view name : tarsk::setting_names())
    EXPECT_EQ(name.find("fixture_failing."), std::string_view::npos) << "its settings are gone";
  kovo_long value;
  EXPECT_EQ(tarsk::find_native("fixture_failing_answer"), nullptr)
      << "a failed module's functions are gone";
  EXPECT_FALSE(tarsk::find_constant("fixture_failing_CONSTANT", &value));
  EXPECT_EQ(tarsk::find_native("fixture_bad_api_answer"), nullptr);
}

TEST_F(loader_test, GoodModuleRunsFromStartupToShutdown) {
  std::string error;
  ASSERT_TRUE(tarsk::load_module(FIXTURE_OK, &error)) << error;
  // A second load of the same module must be refused with a message and leave the first in place,
  // as the lookups below still rely on it.
  EXPECT_FALSE(tarsk::load_module(FIXTURE_OK, &error)) << "loaded twice";
  EXPECT_NE(error.find("already loaded"), std::string::npos) << error;

  const tarsk::native_function *f = tarsk::find_native("FIXTURE_Answer");
  ASSERT_NE(f, nullptr) << "lookup ignores case";
  // Argument 0 is taken by reference and argument 1 is not, so the answer must depend on the
  // position and not on the function as a whole.
  EXPECT_TRUE(tarsk::native_arg_by_reference(*f, 0));
  EXPECT_FALSE(tarsk::native_arg_by_reference(*f, 1)) << "the header covers extra arguments";
  kval result{};
  // The handler is called directly with no arguments; it returns the number its module was given
  // at startup, which must match the one in the function's record.
  f->handler(0, &result, nullptr, nullptr, 1);
  EXPECT_EQ(K_LVAL_P(&result), f->module_number) << "startup got the module number";
  EXPECT_GT(f->module_number, 0);

  kovo_long value = 0;
  EXPECT_TRUE(tarsk::find_constant("fixture_CONSTANT", &value));
  EXPECT_EQ(value, 42);
  // Unlike function names, constant names must match in case.
  EXPECT_FALSE(tarsk::find_constant("FIXTURE_CONSTANT", &value)) << "case-sensitive";

  capture out(STDOUT_FILENO);
  tarsk::print_info_page();
  // text() puts stdout back before it returns, so the checks below report to the real output.
  std::string page = out.text();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(page.rfind("tarsk information\n", 0), 0u) << page;
  EXPECT_NE(page.find("\nsafe_mode => "), std::string::npos) << page;
  EXPECT_NE(page.find("\nfixture\nfixture support => enabled\n"), std::string::npos) << page;

  // The variable is cleared first, so the "1" found afterwards can only come from the request end
  // below.
  unsetenv("FIXTURE_REQUEST_ENDS");
  tarsk::request_startup();
  tarsk::request_shutdown();
  EXPECT_STREQ(std::getenv("FIXTURE_REQUEST_ENDS"), "1") << "the module's request end ran once";

  unsetenv("FIXTURE_SHUTDOWN");
  // The number is copied out while the module is still loaded, because f must not be used once
  // shutdown has removed the function.
  int number = f->module_number;
  tarsk::shutdown_modules();
  const char *shut = std::getenv("FIXTURE_SHUTDOWN");
  ASSERT_NE(shut, nullptr);
  EXPECT_EQ(std::atoi(shut), number);
  EXPECT_EQ(tarsk::find_native("fixture_answer"), nullptr);
  EXPECT_FALSE(tarsk::find_constant("fixture_CONSTANT", &value));
}

// A module's settings: a value given before the module loaded is taken and
// published before its startup; a number setting refuses other texts; the
// information page and the setting names list them; they go with the module.
TEST_F(loader_test, ModuleSettingsAreTheHostsOwn) {
  // Three values are given before any module is there to take them: one of the wrong kind, one
  // good, and one whose owner never comes. The good one takes effect although a bad one for the
  // same setting preceded it.
  tarsk::defer_setting("fixture.level", "many");
  tarsk::defer_setting("fixture.level", "7");
  tarsk::defer_setting("nobody.setting", "1");
  std::string error;
  ASSERT_TRUE(tarsk::load_module(FIXTURE_OK, &error)) << error;
  EXPECT_STREQ(std::getenv("FIXTURE_LEVEL_AT_STARTUP"), "7");
  EXPECT_STREQ(tarsk::get_setting("fixture.level"), "7");
  // A setting the module declares but nobody has given a value reads as null.
  EXPECT_EQ(tarsk::get_setting("fixture.label"), nullptr);
  // What could not be applied is reported in the order it was given; the accepted "7" is not among
  // it.
  const std::vector<std::string> problems = tarsk::unclaimed_settings();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "setting 'fixture.level' takes a whole number, not 'many'");
  EXPECT_EQ(problems[1], "unknown setting 'nobody.setting=1'");

  // Digits followed by other text are not a whole number. The refused call leaves the old value,
  // and the page below still shows 7.
  EXPECT_FALSE(tarsk::set_setting("fixture.level", "12x"));
  EXPECT_TRUE(tarsk::set_setting("fixture.label", "hello"));
  std::vector<std::string_view> names = tarsk::setting_names();
  EXPECT_EQ(names.front(), "safe_mode") << "the host's settings come first";
  EXPECT_NE(std::find(names.begin(), names.end(), "fixture.label"), names.end());

  capture out(STDOUT_FILENO);
  tarsk::print_info_page();
  std::string page = out.text();
  EXPECT_NE(page.find("\nfixture.level => 7\nfixture.label => hello\n"), std::string::npos) << page;

  tarsk::shutdown_modules();
  EXPECT_EQ(tarsk::get_setting("fixture.level"), nullptr);
}

}  // namespace
