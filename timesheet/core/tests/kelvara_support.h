// Support for the tests that reach "Kelvara": the foundation classes registered beside the
// request-processor stand-in, recorders for the forms, and a session manager whose answers
// are scripted (for the statuses and records the demo company does not give).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "kvxmlrp_testing/standin.h"
#include "kvfc1/client.h"
#include "testing/leak_check.h"
#include "testing/module_export.h"
#include "text/numbers.h"
#include "timesheet/log.h"
#include "timesheet/ui.h"

namespace timesheet::testing_support {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A fresh folder for one test.
inline std::string TestFolder(const std::string& what) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string folder =
      kvtest::TempFolder() + "/" + what + "-" + info->test_suite_name() + "-" + info->name();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

/// The time stamp every test log carries.
inline LocalTime FixedTime() { return LocalTime{2026, 12, 16, 14, 5, 9}; }
inline std::string LogLine(const std::string& message) { return "12-16-26 14:05:09 - " + message + "\r\n"; }

inline std::string BoxText(std::string_view text, std::string_view title, MessageIcon icon) {
  const char* kind = icon == MessageIcon::Information ? "info" : icon == MessageIcon::Exclamation ? "excl" : "crit";
  return "box[" + std::string(title) + "," + kind + "] " + std::string(text);
}

class RecordingSink : public MessageSink {
 public:
  void ShowMessage(std::string_view text, std::string_view title, MessageIcon icon) override {
    boxes.push_back(BoxText(text, title, icon));
  }
  std::vector<std::string> boxes;
};

/// KVFC1 registered in the test program's registry, the stand-in serving a fresh demo company.
class KelvaraFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(company_.Ready());
    ASSERT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, true), S_OK);
  }
  void TearDown() override {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(kvtest::ModuleExport<long (*)()>(KVFC1_PATH, "KvModuleLockCount")(), 0) << "KVFC1 objects left alive";
    kvcom::RegisterServerModule(KVFC1_PATH, false);
  }

  /// The operations the processor saw, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : company_.Journal()) out.push_back(r.call);
    return out;
  }

  kvcom::ComInit com_;
  kvxmlrp_testing::StandInCompany company_{KVXMLRP_STANDIN_MODULE, KVXMLRP_STANDIN_DEMO};
};

/// A session manager that makes its message sets with the real one and answers DoRequests
/// with a scripted response document read by the real one.
class ScriptedManager final : public IKVSessionManager {
 public:
  explicit ScriptedManager(IKVSessionManager* real) : real_(real) {}

  std::string answer;               // the response document DoRequests reads
  bool pass_through = false;        // DoRequests goes to the real manager instead
  std::vector<std::string> sent;    // the request documents of DoRequests
  /// Runs on every response read from `answer`, before the caller sees it.
  std::function<void(IMsgSetResponse*)> after_read;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kvcom::IidOf<IKVSessionManager>()) {
      *ppv = static_cast<IKVSessionManager*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT OpenConnection(BSTR, BSTR) override { return S_OK; }
  HRESULT BeginSession(BSTR, ENOpenMode) override { return S_OK; }
  HRESULT EndSession() override { return S_OK; }
  HRESULT CloseConnection() override { return S_OK; }
  HRESULT GetCurrentCompanyFileName(BSTR*) override { return E_NOTIMPL; }
  HRESULT CreateMsgSetRequest(SHORT major, SHORT minor, IMsgSetRequest** request) override {
    return real_->CreateMsgSetRequest(major, minor, request);
  }
  HRESULT ToMsgSetResponse(BSTR text, SHORT major, SHORT minor, IMsgSetResponse** out) override {
    return real_->ToMsgSetResponse(text, major, minor, out);
  }
  HRESULT DoRequests(IMsgSetRequest* request, IMsgSetResponse** out) override {
    kvcom::Bstr document;
    request->ToXMLString(document.Out());
    sent.push_back(document.Utf8());
    if (pass_through) return real_->DoRequests(request, out);
    const HRESULT hr = real_->ToMsgSetResponse(kvcom::Bstr::FromUtf8(answer), 1, 0, out);
    if (SUCCEEDED(hr) && after_read) after_read(*out);
    return hr;
  }
  HRESULT GetVersion(SHORT*, SHORT*, ENReleaseLevel*, SHORT*) override { return E_NOTIMPL; }

  ULONG References() const { return refs_; }

 private:
  IKVSessionManager* real_;
  ULONG refs_ = 0;
};

/// A response document with one response of `rs` (e.g. "CustomerQueryRs") and its records.
inline std::string Answer(const std::string& rs, int code, const std::string& severity, const std::string& message,
                          const std::string& records) {
  return "<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n<" + rs + " requestID=\"0\" statusCode=\"" +
         kvtext::FormatInt(code) + "\" statusSeverity=\"" + severity + "\" statusMessage=\"" + message + "\"" +
         (records.empty() ? " />" : ">" + records + "</" + rs + ">") + "\r\n</KVXMLMsgsRs>\r\n</KVXML>\r\n";
}

}  // namespace timesheet::testing_support
