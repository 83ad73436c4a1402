// A GoogleTest fixture that wraps each test in one host request and fails
// the test on request memory left behind.
#pragma once

#include <gtest/gtest.h>

#include <runtime.h>

namespace tarsk_test {

class request_test : public ::testing::Test {
 protected:
  void SetUp() override {
    tarsk::set_location(nullptr, 0);
    tarsk::request_startup();
  }
  void TearDown() override { EXPECT_EQ(tarsk::request_shutdown(), 0u) << "leaked request memory"; }
};

}  // namespace tarsk_test
