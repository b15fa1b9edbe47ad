// Each test runs the library's code with a folder of its own as the module folder (and its
// own connection lock), so tests that run side by side never share trust files or logs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "log.h"
#include "module.h"
#include "ssl.h"
#include "support.h"

class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = kvrlatest::FolderForThisTest();
    kvrla::SetModuleFolder(folder_);
    kvrla::SetRootStorePath(kvrla::kSystemRootStore);
    kvrla::CreateConnectionLock(folder_ + "/locks");
    kvrla::ReleaseSslClient();
  }
  void TearDown() override { kvrla::ReleaseSslClient(); }

  std::string Path(std::string_view name) const { return folder_ + "/" + std::string(name); }
  std::string LogText() const { return kvrlatest::ReadFile(Path("Logs/kvappclilog.txt")); }
  void SetLevel(std::string_view value) const {
    kvrlatest::WriteFile(Path("kvRLAClient.ini"), "[Settings]\r\nLogLevel=" + std::string(value) + "\r\n");
  }

  std::string folder_;
};
