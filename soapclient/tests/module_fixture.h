// Each test runs the library's code with a folder of its own as the module folder (and its
// own connection lock), so tests that run side by side never share trust files or logs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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
  // The log's lines as "L text", without time stamps and line ends.
  std::vector<std::string> LogLines() const {
    const std::string log = LogText();
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < log.size()) {
      const auto end = log.find("\r\n", pos);
      const std::string line = log.substr(pos, end - pos);
      out.push_back(line.size() >= 16 ? line.substr(16) : line);
      pos = end == std::string::npos ? log.size() : end + 2;
    }
    return out;
  }
  void SetLevel(std::string_view value) const {
    kvrlatest::WriteFile(Path("kvRLAClient.ini"), "[Settings]\r\nLogLevel=" + std::string(value) + "\r\n");
  }

  std::string folder_;
};
