/*
 * Checks how a COM client finds, creates and aggregates the test calculator: ProgID lookup,
 * refusals, thread initialisation, class factory locks and aggregation. The tests run on the
 * RegisteredServer fixture, create objects through CoCreateInstance or a class factory, and
 * compare the returned codes, pointers and server lock count. Outer plays the controlling object
 * where aggregation is tried. The test that takes the registration away puts it back, since the
 * fixture's TearDown relies on it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "com/registry.h"
#include "server_fixture.h"

using kvcom::ComPtr;

namespace {

class Activation : public RegisteredServer {};

// An outer object that aggregates the calculator and answers for it.
class Outer final : public kvcom::ComObject<Outer, ISupportErrorInfo> {
 public:
  // S_FALSE differs from the S_OK that the calculator gives for its own interface, so a caller can
  // tell which object answered.
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
  // Forwards ICalculator alone to the inner object and returns null for the rest. The check of
  // inner covers the time before CoCreateInstance has filled the pointer.
  void* QueryExtra(REFIID riid) {
    void* p = nullptr;
    if (inner && riid == kvcom::IidOf<ICalculator>() && SUCCEEDED(inner->QueryInterface(riid, &p))) {
      // The inner object counted a reference on us; QueryInterface of the root adds its own.
      static_cast<IUnknown*>(p)->Release();
      return p;
    }
    return nullptr;
  }
  // Holds the inner object's own IUnknown, whose count is separate from the outer object's, so
  // holding it makes no cycle.
  ComPtr<IUnknown> inner;
};

}  // namespace

TEST_F(Activation, CreatesByClassIdentifierAndByProgId) {
  ComPtr<ICalculator> by_clsid = NewCalculator();
  ASSERT_TRUE(by_clsid);
  EXPECT_EQ(ServerLockCount(), 1);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"KvTest.Calculator.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Calculator);
  ASSERT_EQ(CLSIDFromProgID(u"kvtest.calculator", &clsid), S_OK) << "version-independent, any case";
  EXPECT_EQ(clsid, CLSID_Calculator);
  LPOLESTR progid = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_Calculator, &progid), S_OK);
  EXPECT_EQ(std::u16string_view(progid), u"KvTest.Calculator.1");
  CoTaskMemFree(progid);

  ComPtr<IUnknown> unk;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(unk.GetAddressOf())),
            S_OK);
  ASSERT_EQ(OleRun(unk.Get()), S_OK);
  ComPtr<ICalculator> calc;
  ASSERT_EQ(unk.As(&calc), S_OK);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(unk.As(&disp), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(disp.Get()), static_cast<IUnknown*>(calc.Get())) << "one identity";
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(unk.As(&support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(kvcom::IidOf<ICalculator>()), S_OK);
  ComPtr<IClassFactory> not_there;
  EXPECT_EQ(unk.As(&not_there), E_NOINTERFACE);
}

TEST_F(Activation, UnknownAndUnregisteredClassesAreRefused) {
  // Starts non-null so that the check below proves a refused creation clears the pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kvcom::ProjectGuid("clsid:Nobody"), nullptr, CLSCTX_ALL, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Nobody.Home", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CoCreateInstance(CLSID_Calculator, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG)
      << "registered in-process only";

  ASSERT_EQ(kvcom::RegisterServerModule(KVTEST_SERVER_PATH, false), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_Calculator, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(kvcom::registry::KeyExists("HKCR\\KvTest.Calculator.1"));
  EXPECT_FALSE(kvcom::registry::KeyExists("HKCR\\CLSID\\" + kvcom::GuidToString(CLSID_Calculator)));
  // The parent key is shared by all classes and must survive the removal of one.
  EXPECT_TRUE(kvcom::registry::KeyExists("HKCR\\CLSID"));
  ASSERT_EQ(kvcom::RegisterServerModule(KVTEST_SERVER_PATH, true), S_OK);  // for TearDown
}

TEST_F(Activation, NeedsAnInitialisedThread) {
  HRESULT hr = S_OK;
  // A new thread starts without COM initialised. The join comes before hr is read, so the two
  // threads do not touch it at once.
  std::thread([&] {
    void* p = nullptr;
    hr = CoCreateInstance(CLSID_Calculator, nullptr, CLSCTX_ALL, IID_IUnknown, &p);
  }).join();
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
  // S_FALSE still counts as a success and needs its own CoUninitialize; the refused mode change
  // after it does not.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE) << "nested";
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
}

TEST_F(Activation, ClassFactoryRules) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Calculator, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(factory.GetAddressOf())),
            S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  Outer* outer = Outer::CreateRaw();
  void* p = nullptr;
  // Aggregation requires asking for IUnknown, because the outer object needs the inner one's own,
  // non-delegating interface; ICalculator is therefore refused.
  EXPECT_EQ(factory->CreateInstance(outer, kvcom::IidOf<ICalculator>(), &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  outer->Release();

  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_EQ(ServerLockCount(), 1) << "the lock keeps the server";
  // The first factory is gone, so a second one takes the lock off: LockServer counts for the
  // server, not for one factory.
  ASSERT_EQ(CoGetClassObject(CLSID_Calculator, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(factory.GetAddressOf())),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  HRESULT can_unload = E_FAIL;
  kvcom::CallModuleExport(
      KVTEST_SERVER_PATH, "DllCanUnloadNow",
      [](void* fn, void* ctx) {
        *static_cast<HRESULT*>(ctx) = reinterpret_cast<DllCanUnloadNowFn>(fn)();
        return S_OK;
      },
      &can_unload);
  EXPECT_EQ(can_unload, S_OK);
}

TEST_F(Activation, AggregatedObjectDelegatesToItsOuterObject) {
  Outer* outer = Outer::CreateRaw();
  ASSERT_EQ(CoCreateInstance(CLSID_Calculator, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(outer->inner.GetAddressOf())),
            S_OK);
  ComPtr<ICalculator> calc;
  ASSERT_EQ(outer->QueryInterface(IID_PPV_ARGS(calc.GetAddressOf())), S_OK);
  // Asking the inner object's interface for anything goes back to the outer object.
  ComPtr<ISupportErrorInfo> from_inner;
  ASSERT_EQ(calc->QueryInterface(IID_PPV_ARGS(from_inner.GetAddressOf())), S_OK);
  EXPECT_EQ(from_inner->InterfaceSupportsErrorInfo(GUID_NULL), S_FALSE) << "the outer object's answer";
  LONG total = 0;
  EXPECT_EQ(calc->Add(3, &total), S_OK);
  EXPECT_EQ(total, 3);
  // Both pointers count on the outer object, so they must go before its Release can return 0.
  calc.Reset();
  from_inner.Reset();
  EXPECT_EQ(outer->Release(), 0u);
}
