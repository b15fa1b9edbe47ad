// A session manager created through the registry, over a scripted request processor.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/activation.h"
#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "session_manager.h"
#include "testing/module_export.h"

using kvcom::Bstr;
using kvcom::ComPtr;

namespace session_test {

// Calls one exported function of a loaded test module.
template <class Fn, class... Args>
auto CallExport(const char* path, const char* name, Args... args) {
  // Fn must be the exact function pointer type of the export, since the name alone carries no
  // signature to check it against.
  return kvtest::ModuleExport<Fn>(path, name)(args...);
}

struct Described {
  HRESULT hr;
  std::u16string description;
};

// The processor keeps its log and its scripted failures in its own module, so SetUp resets it
// before each test.
class SessionManager : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com_.Result(), S_OK);
    ASSERT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, true), S_OK);
    ASSERT_EQ(kvcom::RegisterServerModule(ProcessorPath(), true), S_OK);
    CallExport<void (*)()>(ProcessorPath(), "FakeReset");
    ASSERT_EQ(CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(manager_.GetAddressOf())),
              S_OK);
  }
  void TearDown() override {
    // The manager and the thread's error object go before the counts are read, as whatever is
    // still held would show up there.
    manager_.Reset();
    SetErrorInfo(0, nullptr);
    // EXPECT lets the unregistering below run after a failed count.
    EXPECT_EQ(CallExport<long (*)()>(KVFC1_PATH, "KvModuleLockCount"), 0) << "objects of KVFC1 were left alive";
    EXPECT_EQ(CallExport<long (*)()>(ProcessorPath(), "FakeLockCount"), 0) << "the processor was not released";
    kvcom::RegisterServerModule(ProcessorPath(), false);
    kvcom::RegisterServerModule(KVFC1_PATH, false);
  }
  virtual const char* ProcessorPath() const { return FAKE_PROCESSOR_PATH; }

  std::string Log() const { return CallExport<const char* (*)()>(ProcessorPath(), "FakeLog"); }
  void Fail(const char* call, HRESULT hr, bool error_info) {
    CallExport<void (*)(const char*, HRESULT, bool)>(ProcessorPath(), "FakeFail", call, hr, error_info);
  }
  // The call passed as the argument has finished before the description is taken, so both belong
  // together.
  static Described Take(HRESULT hr) { return {hr, kvcom::TakeErrorDescription()}; }

  // Declared before manager_, so it is destroyed after it.
  kvcom::ComInit com_;
  ComPtr<IKVSessionManager> manager_;
};

}  // namespace session_test

using session_test::CallExport;
using session_test::Described;
using session_test::SessionManager;
