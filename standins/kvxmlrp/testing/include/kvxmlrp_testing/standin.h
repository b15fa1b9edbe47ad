// Test support for callers of the request processor: the stand-in registered in the test
// program's private registry, serving a fresh copy of the demo company with its own journal.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "com/activation.h"
#include "kvxmlrp/journal.h"
#include "testing/leak_check.h"

namespace kvxmlrp_testing {

class StandInCompany {
 public:
  /// `module` is the stand-in's kvxmlrp.so, `demo` its demo folder (company.xml).
  StandInCompany(const std::string& module, const std::string& demo) : module_(module) {
    std::string pattern = kvtest::TempFolder() + "/standin.XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    std::filesystem::copy_file(demo + "/company.xml", folder_ + "/company.xml");
    std::ofstream(folder_ + "/settings.ini") << "[Company]\r\nFile=company.xml\r\n[Journal]\r\nFile=journal.txt\r\n";
    const char* previous = std::getenv("KVXMLRP_STANDIN_SETTINGS");
    previous_ = previous ? previous : "";
    setenv("KVXMLRP_STANDIN_SETTINGS", (folder_ + "/settings.ini").c_str(), 1);
    registered_ = SUCCEEDED(kvcom::RegisterServerModule(module_, true));
  }
  ~StandInCompany() {
    if (registered_) kvcom::RegisterServerModule(module_, false);
    if (previous_.empty())
      unsetenv("KVXMLRP_STANDIN_SETTINGS");
    else
      setenv("KVXMLRP_STANDIN_SETTINGS", previous_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  StandInCompany(const StandInCompany&) = delete;
  StandInCompany& operator=(const StandInCompany&) = delete;

  bool Ready() const { return registered_; }
  const std::string& Folder() const { return folder_; }
  /// Makes one call of the processor fail (see the stand-in's settings).
  void InjectFailure(const std::string& call, const std::string& hresult, const std::string& description,
                     bool error_info = true) {
    std::ofstream(folder_ + "/settings.ini")
        << "[Company]\r\nFile=company.xml\r\n[Journal]\r\nFile=journal.txt\r\n[Failure]\r\nCall=" << call
        << "\r\nHResult=" << hresult << "\r\nDescription=" << description
        << "\r\nErrorInfo=" << (error_info ? "yes" : "no") << "\r\n";
  }
  /// Every call recorded so far.
  std::vector<kvxmlrp::journal::Record> Journal() const {
    return kvxmlrp::journal::ReadFile(folder_ + "/journal.txt");
  }

 private:
  std::string module_;
  std::string folder_;
  std::string previous_;
  bool registered_ = false;
};

}  // namespace kvxmlrp_testing
