// The access policy's kinds that no libcurl 7.88 option reaches through the
// scripts' tests: a string option without a row (a newer libcurl's) is
// refused under restrictions only, by name; and what a path option hands
// libcurl is the path as the check resolved it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "access.h"
#include "request_test.h"
#include "runtime.h"

namespace {

using kcurl::value_check;

class AccessRefuses : public tarsk_test::request_test {
 protected:
  void TearDown() override {
    tarsk::set_setting("open_basedir", "");
    request_test::TearDown();
  }
};

TEST_F(AccessRefuses, UnclassifiedStringsOnlyUnderRestrictions) {
  EXPECT_FALSE(kcurl::refuses(value_check::unclassified, "CURLOPT_NEW", nullptr, nullptr, "x", 1));
  ASSERT_TRUE(tarsk::set_setting("open_basedir", "/tmp"));
  EXPECT_TRUE(kcurl::refuses(value_check::unclassified, "CURLOPT_NEW", nullptr, nullptr, "x", 1));
  EXPECT_FALSE(kcurl::refuses(value_check::none, "CURLOPT_NEW", nullptr, nullptr, "x", 1));
}

TEST_F(AccessRefuses, PathsAreHandedOnResolved) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("access_refuses_" + std::to_string(getpid()));
  std::filesystem::create_directories(base / "real");
  std::filesystem::create_symlink(base / "real", base / "link");
  const std::string real = std::filesystem::canonical(base / "real").string();
  EXPECT_EQ(kcurl::resolved_path(value_check::path, (base / "link/jar.txt").c_str()), "")
      << "nothing to resolve without restrictions";
  ASSERT_TRUE(tarsk::set_setting("open_basedir", base.string()));
  EXPECT_EQ(kcurl::resolved_path(value_check::path, (base / "link/jar.txt").c_str()),
            real + "/jar.txt");
  EXPECT_EQ(kcurl::resolved_path(value_check::path, (base / "link/../real/.").c_str()), real);
  EXPECT_EQ(kcurl::resolved_path(value_check::pin_path, "sha256//AAAA"), "");
  EXPECT_EQ(kcurl::resolved_path(value_check::cache_path, ""), "");
  EXPECT_EQ(kcurl::resolved_path(value_check::key_path, "pkcs11:token=t"), "");
  std::filesystem::remove_all(base);
}

}  // namespace
