// Registers the test server in the test program's private registry for one test, and checks
// afterwards that the test released every object of it.
#pragma once

#include <gtest/gtest.h>

#include "calculator.h"
#include "com/activation.h"
#include "testing/module_export.h"

class RegisteredServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com_.Result(), S_OK);
    ASSERT_EQ(kvcom::RegisterServerModule(KVTEST_SERVER_PATH, true), S_OK);
  }
  void TearDown() override {
    EXPECT_EQ(ServerLockCount(), 0) << "objects of the server were left alive";
    EXPECT_EQ(kvcom::RegisterServerModule(KVTEST_SERVER_PATH, false), S_OK);
  }

  static long ServerLockCount() { return kvtest::ModuleExport<long (*)()>(KVTEST_SERVER_PATH, "KvTestServerLockCount")(); }

  kvcom::ComPtr<ICalculator> NewCalculator() {
    kvcom::ComPtr<ICalculator> calc;
    EXPECT_EQ(CoCreateInstance(CLSID_Calculator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(calc.GetAddressOf())),
              S_OK);
    return calc;
  }

  kvcom::ComInit com_;
};
