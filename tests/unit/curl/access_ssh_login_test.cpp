// SSH logins under the restrictions: libcurl's default is to try the user's
// private key ($HOME/.ssh/id_rsa) on whatever server the URL names. A probe
// SSH server (ssh_auth_probe.py) writes such a key into a scratch HOME and
// reports the login methods the client tried; under open_basedir the key is
// never offered, without restrictions it still is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cells.h"
#include "curl_module.h"
#include "native_call.h"
#include "request_test.h"
#include "runtime.h"

namespace {

using tarsk_test::call;
using tarsk_test::string_cell;

// The login methods the probe saw while one sftp:// transfer ran through
// curl_init and curl_exec.
std::vector<std::string> methods_tried(const std::string &home) {
  const std::string command = "/usr/bin/python3 " SSH_AUTH_PROBE " " + home;
  FILE *probe = popen(command.c_str(), "r");
  EXPECT_NE(probe, nullptr);
  if (probe == nullptr) return {};
  char line[256];
  std::vector<std::string> lines;
  while (std::fgets(line, sizeof line, probe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (lines.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
      kval *url = string_cell("sftp://127.0.0.1:" + text + "/file");
      tarsk_test::owned ch = call("curl_init", kcurl::script_curl_init, {url});
      _kval_ptr_dtor(&url);
      EXPECT_EQ(K_TYPE_P(ch.cell), IS_RESOURCE);
      tarsk_test::owned result = call("curl_exec", kcurl::script_curl_exec, {ch.cell});
      EXPECT_EQ(K_TYPE_P(result.cell), IS_BOOL) << "the probe refuses every login";
      call("curl_close", kcurl::script_curl_close, {ch.cell});
    }
    lines.push_back(text);
  }
  EXPECT_EQ(pclose(probe), 0);
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) lines.erase(lines.begin());  // the port
  EXPECT_FALSE(lines.empty() || lines.back() != "end") << "the probe did not finish";
  if (!lines.empty()) lines.pop_back();
  return lines;
}

class SshLogin : public tarsk_test::request_test {
 protected:
  // The resource types that curl_init registers its handles under.
  static void SetUpTestSuite() { ASSERT_EQ(kcurl::module_startup(MODULE_PERSISTENT, 1), 0); }

  void SetUp() override {
    request_test::SetUp();
    saved_core_ = core_globals;
    const char *old_home = std::getenv("HOME");
    saved_home_ = old_home != nullptr ? old_home : "";
    home_ = testing::TempDir() + "ssh_login_home_" + std::to_string(getpid());
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    std::filesystem::remove_all(home_);
    core_globals = saved_core_;
    request_test::TearDown();
  }

  std::string home_;

 private:
  tarsk_core_globals saved_core_{};
  std::string saved_home_;
};

TEST_F(SshLogin, NoKeyIsOfferedUnderRestrictions) {
  char basedir[] = "/nonexistent-base";
  core_globals.open_basedir = basedir;
  const std::vector<std::string> tried = methods_tried(home_);
  EXPECT_EQ(std::count(tried.begin(), tried.end(), "publickey"), 0);
  EXPECT_EQ(std::count(tried.begin(), tried.end(), "password"), 1);
}

TEST_F(SshLogin, TheKeyIsOfferedWithoutRestrictions) {
  core_globals.open_basedir = nullptr;
  core_globals.safe_mode = 0;
  const std::vector<std::string> tried = methods_tried(home_);
  EXPECT_EQ(std::count(tried.begin(), tried.end(), "publickey"), 1);
}

}  // namespace
