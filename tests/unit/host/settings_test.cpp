// Settings and the two local-file checks: open_basedir (real paths, symlink
// escapes, dot segments, prefixes that end at a '/') and the safe-mode owner
// check.
#include "host_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

using namespace host_test;

class settings_test : public request_test {
 protected:
  // Builds a small tree for each test: the allowed folder, a sibling whose name merely starts the
  // same, an outside folder, and links that lead in, out or nowhere.
  void SetUp() override {
    request_test::SetUp();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarsk-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    // The temporary folder may itself be reached through a symlink. Resolving it first keeps links
    // above the tree out of the tests' results.
    ASSERT_NE(::realpath(tmpl, real), nullptr);
    root_ = real;
    // mkdir does not create parents, so "/allowed" has to come before "/allowed/sub".
    for (const char *d : {"/allowed", "/allowedx", "/outside", "/allowed/sub"})
      ::mkdir((root_ + d).c_str(), 0755);
    for (const char *f : {"/allowed/file", "/allowedx/file", "/outside/file"}) touch(root_ + f);
    // Relative link targets are resolved from the folder that holds the link, so "../outside" in
    // allowed means the outside folder next to it.
    ASSERT_EQ(::symlink("../outside", (root_ + "/allowed/escape").c_str()), 0);
    ASSERT_EQ(::symlink("allowed", (root_ + "/alias").c_str()), 0);
    // The last two links point to files that do not exist, one outside the allowed folder and one
    // inside, so the check has to judge where a missing target would be.
    ASSERT_EQ(::symlink("../outside/none", (root_ + "/allowed/dangling-out").c_str()), 0);
    ASSERT_EQ(::symlink("sub/none", (root_ + "/allowed/dangling-in").c_str()), 0);
  }
  // Settings and location outlive a single test, so they are put back before the tree is removed;
  // otherwise the next test would start under this one's restrictions.
  void TearDown() override {
    tarsk::set_setting("open_basedir", "");
    tarsk::set_setting("safe_mode", "0");
    tarsk::set_location(nullptr, 0);
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    request_test::TearDown();
  }
  static void touch(const std::string &path) {
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644));
  }
  std::string root_;
};

TEST_F(settings_test, SafeModeReadsOnlyTheTrueWords) {
  struct row {
    const char *text;
    bool on;
  };
  // The true words match in any case but only as a whole: "onx" is off, and so is "yes". A text
  // that means off is still accepted, and reads back exactly as it was given.
  for (const row &r :
       {row{"1", true}, row{"on", true}, row{"On", true}, row{"TRUE", true}, row{"0", false},
        row{"off", false}, row{"yes", false}, row{"", false}, row{"onx", false}}) {
    ASSERT_TRUE(tarsk::set_setting("safe_mode", r.text));
    EXPECT_EQ(PG(safe_mode) != 0, r.on) << "'" << r.text << "'";
    EXPECT_STREQ(tarsk::get_setting("safe_mode"), r.text);
  }
  EXPECT_FALSE(tarsk::set_setting("no_such_setting", "1"));
  EXPECT_EQ(tarsk::get_setting("no_such_setting"), nullptr);
  ASSERT_TRUE(tarsk::set_setting("user_agent", "agent/1"));
  // A text setting must also show up in the global that runtime code reads, not only through
  // get_setting.
  EXPECT_STREQ(FG(user_agent), "agent/1");
}

TEST_F(settings_test, OpenBasedirAllowsOnlyRealPathsInside) {
  struct row {
    const char *path;
    bool allowed;
  };
  // A missing file is judged by its folder, so "/allowed/new-file" passes, while
  // "/allowed/missing-dir/new-file" fails as its folder does not exist. "/allowed/file/.." fails
  // too, because a plain file has no parent step even though the text would reduce to "/allowed".
  // "/allowedx/file" shows that a common prefix is not enough.
  const row rows[] = {
      {"/allowed", true},
      {"/allowed/", true},
      {"/allowed/file", true},
      {"/allowed/./sub/../file", true},
      {"/allowed/new-file", true},
      {"/allowed/sub/new-file", true},
      {"/alias/file", true},
      {"/allowed/missing-dir/new-file", false},
      {"/allowed/../outside/file", false},
      {"/allowed/..", false},
      {"/allowed/file/..", false},
      {"/allowed/escape/file", false},
      {"/allowed/escape/new-file", false},
      {"/allowed/dangling-out", false},
      {"/allowed/dangling-in", true},
      {"/allowedx/file", false},
      {"/outside/file", false},
  };
  ASSERT_TRUE(tarsk::set_setting("open_basedir", root_ + "/allowed"));
  for (const row &r : rows) {
    std::string path = root_ + r.path;
    // A new capture for each row keeps one path's warning out of the next, and text() restores
    // stderr before the checks can print.
    capture err;
    int rc = tarsk_check_open_basedir(path.c_str());
    std::string warning = err.text();
    EXPECT_EQ(rc, r.allowed ? 0 : -1) << r.path;
    // An allowed path must stay silent. The warning quotes the path as the caller wrote it, with
    // dots and links unresolved.
    EXPECT_EQ(warning, r.allowed
                           ? ""
                           : "tarsk: warning: open_basedir restriction in effect. File(" + path +
                                 ") is not within the allowed path(s): (" + root_ + "/allowed)\n")
        << r.path;
  }
}

TEST_F(settings_test, OpenBasedirTakesEveryListedFolderAndSymlinkedBases) {
  // The list holds a folder that does not exist, an empty entry, a symlink with a trailing slash
  // and a plain folder. The first two must neither stop the later entries from counting nor open
  // everything up, as the refusal of "/allowedx/file" shows.
  ASSERT_TRUE(tarsk::set_setting("open_basedir",
                                 "/nonexistent::" + root_ + "/alias/:" + root_ + "/outside"));
  EXPECT_EQ(tarsk_check_open_basedir((root_ + "/allowed/file").c_str()), 0);
  EXPECT_EQ(tarsk_check_open_basedir((root_ + "/outside/file").c_str()), 0);
  capture err;
  EXPECT_EQ(tarsk_check_open_basedir((root_ + "/allowedx/file").c_str()), -1);
  // While a list is set, an empty path is refused as well.
  EXPECT_EQ(tarsk_check_open_basedir(""), -1);
  ASSERT_TRUE(tarsk::set_setting("open_basedir", ""));
  EXPECT_EQ(tarsk_check_open_basedir("/etc/passwd"), 0) << "an empty list restricts nothing";
}

TEST_F(settings_test, OwnerCheckComparesFileOrFolderWithTheScriptOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const std::string mine = root_ + "/allowed/file";
  const std::string theirs = root_ + "/outside/file";
  // The outside file and its folder now belong to uid 4242, while the rest of the tree stays with
  // root, the uid the test runs as.
  ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chown((root_ + "/outside").c_str(), 4242, 4242), 0);

  // The check returns 1 for access and 0 for refusal, the reverse of the 0 and -1 of the
  // open_basedir check.
  EXPECT_EQ(tarsk_checkuid(mine.c_str(), "rb+", CHECKUID_CHECK_MODE_PARAM), 1);
  EXPECT_EQ(tarsk_checkuid((root_ + "/allowed/new").c_str(), "rb+", CHECKUID_CHECK_MODE_PARAM), 1)
      << "a missing file is judged by its folder";
  {
    capture err;
    EXPECT_EQ(tarsk_checkuid(theirs.c_str(), "rb+", CHECKUID_CHECK_MODE_PARAM), 0);
    // The file does not exist, so the uid 4242 in the warning is its folder's, though the message
    // names the file.
    EXPECT_EQ(tarsk_checkuid((root_ + "/outside/new").c_str(), "rb+", CHECKUID_CHECK_MODE_PARAM),
              0);
    EXPECT_EQ(err.text(),
              "tarsk: warning: SAFE MODE Restriction in effect.  The script whose uid is 0 is not "
              "allowed "
              "to access " +
                  theirs +
                  " owned by uid 4242\n"
                  "tarsk: warning: SAFE MODE Restriction in effect.  The script whose uid is 0 is "
                  "not allowed "
                  "to access " +
                  root_ + "/outside/new owned by uid 4242\n");
  }
  // The owner of the running script decides, not the process.
  tarsk::set_location(theirs.c_str(), 1);
  // With a script owned by 4242 the results swap: the file refused above is now allowed, and
  // root's own file is refused although the process runs as root.
  EXPECT_EQ(tarsk_checkuid(theirs.c_str(), "rb+", CHECKUID_CHECK_MODE_PARAM), 1);
  capture err;
  EXPECT_EQ(tarsk_checkuid(mine.c_str(), "rb+", CHECKUID_CHECK_MODE_PARAM), 0);
  // Neither the file nor its folder exists, so there is no owner to compare. The check refuses and
  // gives the "Unable to access" warning instead of naming a uid.
  EXPECT_EQ(tarsk_checkuid((root_ + "/gone/new").c_str(), "rb+", CHECKUID_CHECK_MODE_PARAM), 0);
  EXPECT_EQ(err.text(),
            theirs +
                ":1: warning: SAFE MODE Restriction in effect.  The script whose uid is 4242 is "
                "not allowed to access " +
                mine + " owned by uid 0\n" + theirs + ":1: warning: Unable to access " + root_ +
                "/gone/new\n");
}

}  // namespace
