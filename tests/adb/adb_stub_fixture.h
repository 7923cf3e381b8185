// A private program folder holding a copy of the stand-in adb program (so
// it is the product's own adb, at a path no other test shares) and the test
// server that program reports to.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"
#include "tools/adb_test_stub/adb_stub_wire.h"
#include "tools/adb_test_stub/adb_test_server.h"

class AdbStubTest : public ::testing::Test {
 protected:
  AdbStubTest()
      : folders_(tvlx::test::current_test_name()), server_(folders_.root() + "/adb.sock"), adb_(folders_.program() + "/adb") {
    std::filesystem::copy_file(TVLX_ADB_TEST_STUB, adb_);
    setenv(tvlx::adbstub::kSocketVariable, server_.socket_path().c_str(), 1);
    EXPECT_TRUE(server_.start());
  }
  ~AdbStubTest() override {
    server_.stop();
    server_.join();
    unsetenv(tvlx::adbstub::kSocketVariable);
  }

  tvlx::test::TestFolders folders_;
  tvlx::adbstub::AdbTestServer server_;
  std::string adb_;
};
