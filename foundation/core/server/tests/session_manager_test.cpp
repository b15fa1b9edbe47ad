/*
 * Drives the session manager as a client does, through COM, while the scripted processor logs each
 * call it receives. Most tests therefore check two things: the result the client sees, and the
 * log, which shows what was passed on and what was answered without the processor. Between calls
 * the manager carries an open connection, a running session and the processor's ticket, and the
 * tests pin how each changes on success and failure. The later tests send message sets through
 * DoRequests, which needs a session, a set that verifies and an answer that parses.
 */
#include "session_fixture.h"

#include "com/module.h"
#include "com/registry.h"
#include "msgset.h"
#include "type_library.h"

namespace {

// An otherwise unused failure code, 0x80041234, so a test can see that the processor's own result
// came through unchanged.
constexpr HRESULT kProcessorFault = MakeHResult(1, FACILITY_ITF, 0x1234);

}  // namespace

TEST(ProcessorVersion, VerdictTable) {
  // "1.0 Bw1" passes only when it matches exactly: "1.0 Bw2" and the same text with a blank behind
  // it are refused. The twenty-digit number does not fit in 64 bits and must still count as a high
  // version, not fail or wrap.
  const struct {
    const char* version;
    bool accepted;
  } cases[] = {
      {"1.0 Bw1", true}, {"1.1", true},      {"2.0", true},       {"1.0.5 x", false}, {"1.0", false},
      {"1.0.3", false},  {"1,1,3,7", false}, {"1.0 Bw2", false},  {"1.0 Bw1 ", false}, {"", false},
      {"0.9", true},     {"1.01", true},     {"10", true},        {"abc", false},     {"99999999999999999999", true},
  };
  for (const auto& c : cases) EXPECT_EQ(kvfc1::AcceptsProcessorVersion(c.version), c.accepted) << c.version;
}

TEST_F(SessionManager, FullCycleReachesTheProcessorInOrder) {
  // The ticket returned by BeginSession has to appear in each later call of the session, and the
  // open mode is passed as its number, 2 for omDontCare. The file name comes from the processor's
  // answer, which is why it has a path that the client never gave.
  ASSERT_EQ(manager_->OpenConnection(Bstr(u"7771"), Bstr(u"Crewhours")), S_OK);
  ASSERT_EQ(manager_->BeginSession(Bstr(u"demo.kvw"), omDontCare), S_OK);
  Bstr file;
  ASSERT_EQ(manager_->GetCurrentCompanyFileName(file.Out()), S_OK);
  EXPECT_EQ(file, u"C:\\demo.kvw");
  ASSERT_EQ(manager_->EndSession(), S_OK);
  ASSERT_EQ(manager_->EndSession(), S_OK) << "a second EndSession does nothing";
  ASSERT_EQ(manager_->CloseConnection(), S_OK);
  EXPECT_EQ(Log(),
            "OpenConnection|7771|Crewhours\n"
            "BeginSession|demo.kvw|2\n"
            "GetCurrentCompanyFileName|TICKET-1\n"
            "EndSession|TICKET-1\n"
            "CloseConnection\n");
}

TEST_F(SessionManager, ChecksThatNeedNoProcessor) {
  // 3 is the first value above omDontCare and -1 the first below omSingleUser, so both ends of the
  // range are covered.
  EXPECT_EQ(Take(manager_->BeginSession(Bstr(u"x"), static_cast<ENOpenMode>(3))).description,
            u"Enum value is out of range.");
  EXPECT_EQ(manager_->BeginSession(Bstr(u"x"), static_cast<ENOpenMode>(-1)), kvfc1::KV_E_ENUM_RANGE);
  // Removes the text left by the call above, so the description checked next can only come from
  // GetCurrentCompanyFileName.
  SetErrorInfo(0, nullptr);
  Bstr file;
  const Described d = Take(manager_->GetCurrentCompanyFileName(file.Out()));
  EXPECT_EQ(d.hr, kvfc1::KV_E_NO_SESSION);
  EXPECT_EQ(d.description, u"BeginSession method has not been called or it did not succeed.");
  SHORT major = 0, minor = 0, number = 0;
  // Starts with a value other than the expected rlRelease, so the check fails if GetVersion does
  // not write it.
  ENReleaseLevel level = rlPreAlpha;
  ASSERT_EQ(manager_->GetVersion(&major, &minor, &level, &number), S_OK);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 1);
  EXPECT_EQ(level, rlRelease);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(manager_->EndSession(), S_OK);
  EXPECT_EQ(manager_->CloseConnection(), S_OK);
  EXPECT_EQ(Log(), "") << "the processor was never asked";
}

TEST_F(SessionManager, ErrorInformationNamesTheSessionManager) {
  Bstr file;
  manager_->GetCurrentCompanyFileName(file.Out());
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
  Bstr source;
  info->GetSource(source.Out());
  EXPECT_EQ(source, u"KVFC1.KVSessionManager.1");
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(manager_.As(&support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(kvcom::IidOf<IKVSessionManager>()), S_OK);
  // The object does answer for IDispatch, as the late-bound test shows, but it claims error
  // information only for its own interface.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(SessionManager, ProcessorFailuresKeepTheProcessorsErrorInformation) {
  // The last argument makes the processor leave error information with the failure, and that text
  // must reach the client unaltered.
  Fail("OpenConnection", kProcessorFault, true);
  const Described d = Take(manager_->OpenConnection(Bstr(u"1"), Bstr(u"a")));
  EXPECT_EQ(d.hr, kProcessorFault);
  EXPECT_EQ(d.description, u"fake failure in OpenConnection");
  // Only a successful open marks the connection as open, so this close has nothing to do and
  // leaves no line in the log.
  EXPECT_EQ(manager_->CloseConnection(), S_OK) << "the connection did not open";
  EXPECT_EQ(Log(), "OpenConnection|1|a\n");
}

TEST_F(SessionManager, ProcessorFailuresWithoutSupportClearErrorInformation) {
  // Two wrong texts are within reach: the one set here on the thread beforehand, and the one the
  // processor leaves although it does not claim to support error information. Neither may be shown
  // as the reason for this failure.
  CallExport<void (*)(bool)>(ProcessorPath(), "FakeSupportsErrorInfo", false);
  Fail("BeginSession", kProcessorFault, true);
  kvcom::SetThreadError(GUID_NULL, u"", u"stale");
  const Described d = Take(manager_->BeginSession(Bstr(u"f"), omSingleUser));
  EXPECT_EQ(d.hr, kProcessorFault);
  EXPECT_EQ(d.description, u"") << "cleared, not the stale text nor the unsupported one";
}

TEST_F(SessionManager, EndSessionFailureClearsTheFlagButKeepsTheTicket) {
  // No OpenConnection comes first: the manager leaves it to the processor to judge whether a
  // session may begin.
  ASSERT_EQ(manager_->BeginSession(Bstr(u"f"), omSingleUser), S_OK);
  Fail("EndSession", kProcessorFault, true);
  EXPECT_EQ(manager_->EndSession(), kProcessorFault);
  // The scripted failure is still in force, so S_OK can only mean that the processor was not asked
  // again.
  EXPECT_EQ(manager_->EndSession(), S_OK) << "the flag is cleared";
  Bstr file;
  EXPECT_EQ(manager_->GetCurrentCompanyFileName(file.Out()), S_OK);
  EXPECT_NE(Log().find("GetCurrentCompanyFileName|TICKET-1"), std::string::npos) << "the ticket stayed";
  SetErrorInfo(0, nullptr);
}

TEST_F(SessionManager, AfterEndSessionTheEmptyTicketGoesToTheProcessor) {
  ASSERT_EQ(manager_->BeginSession(Bstr(u"f"), omSingleUser), S_OK);
  ASSERT_EQ(manager_->EndSession(), S_OK);
  Bstr file;
  // A successful EndSession leaves the ticket empty but not null. The check for a missing session
  // looks for null, so the call goes through with nothing after the bar in the log, unlike before
  // the first BeginSession.
  EXPECT_EQ(manager_->GetCurrentCompanyFileName(file.Out()), S_OK);
  EXPECT_NE(Log().find("GetCurrentCompanyFileName|\n"), std::string::npos) << "called with an empty ticket";
}

TEST_F(SessionManager, CloseConnectionEndsTheSessionFirstAndAlwaysCloses) {
  ASSERT_EQ(manager_->OpenConnection(Bstr(u"1"), Bstr(u"a")), S_OK);
  ASSERT_EQ(manager_->OpenConnection(Bstr(u"2"), Bstr(u"b")), S_OK) << "a second open is not tested";
  ASSERT_EQ(manager_->BeginSession(Bstr(u"f"), omMultiUser), S_OK);
  // Both calls are made to fail. The failed EndSession must not keep CloseConnection from being
  // sent, and after the failed close the manager still counts the connection as closed: the log
  // has one line for each, in spite of the second CloseConnection.
  Fail("EndSession", kProcessorFault, true);
  Fail("CloseConnection", kProcessorFault, false);
  EXPECT_EQ(manager_->CloseConnection(), kProcessorFault);
  EXPECT_EQ(manager_->CloseConnection(), S_OK) << "the connection counts as closed";
  EXPECT_EQ(Log(),
            "OpenConnection|1|a\nOpenConnection|2|b\nBeginSession|f|1\nEndSession|TICKET-1\nCloseConnection\n");
}

TEST_F(SessionManager, ReleasingEndsTheSessionAndClosesTheConnection) {
  ASSERT_EQ(manager_->OpenConnection(Bstr(u"1"), Bstr(u"a")), S_OK);
  ASSERT_EQ(manager_->BeginSession(Bstr(u"f"), omSingleUser), S_OK);
  // Drops the last reference. The session has to end before the connection closes, just as with an
  // explicit CloseConnection, and the processor must still be there to receive both calls.
  manager_.Reset();
  EXPECT_EQ(Log(), "OpenConnection|1|a\nBeginSession|f|0\nEndSession|TICKET-1\nCloseConnection\n");
}

TEST_F(SessionManager, NullTicketStaysNull) {
  CallExport<void (*)(const char16_t*)>(ProcessorPath(), "FakeTicket", u"<null>");
  // BeginSession succeeds, yet with a null ticket the manager behaves as if no session had begun,
  // and GetCurrentCompanyFileName fails without going to the processor.
  ASSERT_EQ(manager_->BeginSession(Bstr(u"f"), omSingleUser), S_OK);
  Bstr file;
  EXPECT_EQ(manager_->GetCurrentCompanyFileName(file.Out()), kvfc1::KV_E_NO_SESSION);
  EXPECT_EQ(manager_->EndSession(), S_OK);
  SetErrorInfo(0, nullptr);
}

TEST_F(SessionManager, LateBoundClientsReachEveryMember) {
  ComPtr<IDispatch> disp;
  ASSERT_EQ(manager_.As(&disp), S_OK);
  const char16_t* names[] = {u"OpenConnection", u"BeginSession", u"EndSession", u"CloseConnection",
                             u"GetCurrentCompanyFileName", u"CreateMsgSetRequest", u"ToMsgSetResponse",
                             u"DoRequests", u"GetVersion"};
  // Late-bound clients may keep the numbers, so they are part of the contract: 1 for
  // OpenConnection up to 9 for GetVersion. Inserting or reordering members would break such
  // clients even though each name still resolved.
  for (DISPID expected = 1; const char16_t* name : names) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, &n, 1, 0, &id), S_OK);
    EXPECT_EQ(id, expected++);
  }
  // GetVersion through Invoke: four [out] parameters by reference.
  SHORT major = 0, minor = 0, number = 0;
  // A LONG and not the enum, to match the VT_I4 reference passed for it.
  LONG level = 0;
  // Invoke expects its arguments last to first, so the array begins with the fourth parameter,
  // number, and ends with major.
  kvcom::Variant args[] = {kvcom::Variant::ByRef(VT_I2, &number), kvcom::Variant::ByRef(VT_I4, &level),
                           kvcom::Variant::ByRef(VT_I2, &minor), kvcom::Variant::ByRef(VT_I2, &major)};
  // Plain copies of the variants for the array Invoke takes. They only refer to the local
  // variables and own nothing, so they need no clearing.
  VARIANT raw[4] = {*args[0].Get(), *args[1].Get(), *args[2].Get(), *args[3].Get()};
  DISPPARAMS params{raw, nullptr, 4, 0};
  ASSERT_EQ(disp->Invoke(9, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 1);
  EXPECT_EQ(level, rlRelease);
  EXPECT_EQ(number, 7);
}

TEST(SessionManagerWithoutProcessor, CreationFailureIsReported) {
  kvcom::ComInit com;
  ASSERT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, true), S_OK);
  {
    ComPtr<IKVSessionManager> manager;
    // Creating the manager succeeds without a registered processor, because the processor is made
    // only when a call needs it.
    ASSERT_EQ(CoCreateInstance(CLSID_KVSessionManager, nullptr, CLSCTX_ALL, IID_PPV_ARGS(manager.GetAddressOf())),
              S_OK);
    for (int i = 0; i < 2; ++i) {  // nothing is stored, so each call tries again
      const HRESULT hr = manager->OpenConnection(Bstr(u"1"), Bstr(u"a"));
      EXPECT_EQ(hr, kvfc1::KV_E_NO_PROCESSOR);
      EXPECT_EQ(kvcom::TakeErrorDescription(), u"Cannot create KVXMLRP COM component. ");
    }
  }
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"KVFC1.KVSessionManager", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_KVSessionManager);
  EXPECT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, false), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"KVFC1.KVSessionManager", &clsid), CO_E_CLASSSTRING);
}

// The module's version block, its registration script and its type library, as the component
// publishes them.
TEST(SessionManagerModule, VersionAndRegistration) {
  for (const char* key : {"FileVersion", "ProductVersion"})
    EXPECT_EQ(kvcom::ReadVersionString(KVFC1_PATH, key), std::optional<std::string>("1, 1, 3, 7")) << key;

  namespace reg = kvcom::registry;
  ASSERT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, true), S_OK);
  const std::string clsid = kvcom::GuidToString(CLSID_KVSessionManager);
  const std::string libid = kvcom::GuidToString(kvfc1::LIBID_KVFC1Lib);
  const std::string key = "HKCR\\CLSID\\" + clsid;
  // Both ProgIDs must lead to the same class, and CurVer must lead from the one without a version
  // to the versioned one. The class key in turn names both, together with the module's path and
  // the type library.
  const struct {
    std::string path, name, value;
  } values[] = {
      {"HKCR\\KVFC1.KVSessionManager.1", "", "KVSessionManager Class"},
      {"HKCR\\KVFC1.KVSessionManager.1\\CLSID", "", clsid},
      {"HKCR\\KVFC1.KVSessionManager", "", "KVSessionManager Class"},
      {"HKCR\\KVFC1.KVSessionManager\\CLSID", "", clsid},
      {"HKCR\\KVFC1.KVSessionManager\\CurVer", "", "KVFC1.KVSessionManager.1"},
      {key, "", "KVSessionManager Class"},
      {key + "\\ProgID", "", "KVFC1.KVSessionManager.1"},
      {key + "\\VersionIndependentProgID", "", "KVFC1.KVSessionManager"},
      {key + "\\InprocServer32", "", KVFC1_PATH},
      {key + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {key + "\\TypeLib", "", libid},
      {"HKCR\\TypeLib\\" + libid + "\\1.1", "", "kvFC1 1.1 Type Library"},
  };
  for (const auto& v : values)
    EXPECT_EQ(reg::GetString(v.path, v.name), std::optional<std::string>(v.value)) << v.path << " " << v.name;
  EXPECT_TRUE(reg::KeyExists(key + "\\Programmable"));
  EXPECT_EQ(kvcom::RegisterServerModule(KVFC1_PATH, false), S_OK);
  // Unregistering must remove the whole trees, not only the values listed above.
  EXPECT_FALSE(reg::KeyExists(key));
  EXPECT_FALSE(reg::KeyExists("HKCR\\KVFC1.KVSessionManager"));
}

// ---- message sets through the session manager ----------------------------------------------

namespace {

// Makes an empty message set for the given version. By default it also sets the onError attribute,
// without which DoRequests refuses the set; a test that wants this refusal passes false.
ComPtr<IMsgSetRequest> NewSet(IKVSessionManager* manager, SHORT major = 1, SHORT minor = 1, bool on_error = true) {
  ComPtr<IMsgSetRequest> set;
  EXPECT_EQ(manager->CreateMsgSetRequest(major, minor, set.GetAddressOf()), S_OK);
  if (set && on_error) {
    ComPtr<IAttributesRqSet> attributes;
    set->get_Attributes(attributes.GetAddressOf());
    attributes->put_OnError(roeContinue);
  }
  return set;
}

}  // namespace

TEST_F(SessionManager, OnlyTwoVersionsAreSpoken) {
  // Both directions, making a request and reading a response, must accept the same versions.
  for (const auto& [major, minor] : {std::pair<SHORT, SHORT>{1, 0}, {1, 1}}) {
    ComPtr<IMsgSetRequest> set;
    EXPECT_EQ(manager_->CreateMsgSetRequest(major, minor, set.GetAddressOf()), S_OK);
    ComPtr<IMsgSetResponse> response;
    EXPECT_EQ(manager_->ToMsgSetResponse(Bstr(u"<KVXML><KVXMLMsgsRs/></KVXML>"), major, minor, response.GetAddressOf()),
              S_OK);
    EXPECT_TRUE(response);
  }
  // These check that the pair is compared as a whole: 2.0 and 0.1 each share one number with a
  // version that is spoken, and -1.0 shares its minor number with 1.0.
  for (const auto& [major, minor] : {std::pair<SHORT, SHORT>{1, 2}, {2, 0}, {0, 1}, {-1, 0}}) {
    ComPtr<IMsgSetRequest> set;
    Described d = Take(manager_->CreateMsgSetRequest(major, minor, set.GetAddressOf()));
    EXPECT_EQ(d.hr, kvfc1::KV_E_VERSION);
    EXPECT_EQ(d.description, u"Unsupported kvXML version.");
    ComPtr<IMsgSetResponse> response;
    d = Take(manager_->ToMsgSetResponse(Bstr(u"<KVXML/>"), major, minor, response.GetAddressOf()));
    EXPECT_EQ(d.hr, kvfc1::KV_E_VERSION);
    EXPECT_EQ(d.description, u"Unsupported kvXML version.");
  }
  EXPECT_EQ(Log(), "") << "no processor needed";
}

TEST_F(SessionManager, DoRequestsChecksBeforeSending) {
  ComPtr<IMsgSetResponse> response;
  // A null set is no error: it gives S_OK and no response, even though no session has begun.
  EXPECT_EQ(manager_->DoRequests(nullptr, response.GetAddressOf()), S_OK);
  EXPECT_EQ(response.Get(), nullptr);

  // This set lacks onError and there is no session either. Getting KV_E_NO_SESSION first and
  // KV_E_VERIFY only after BeginSession fixes the order of the two checks.
  auto set = NewSet(manager_.Get(), 1, 1, false);
  Described d = Take(manager_->DoRequests(set.Get(), response.GetAddressOf()));
  EXPECT_EQ(d.hr, kvfc1::KV_E_NO_SESSION);
  EXPECT_EQ(d.description, u"BeginSession method has not been called or it did not succeed.");
  EXPECT_EQ(Log(), "") << "the processor is not even made";

  ASSERT_EQ(manager_->BeginSession(Bstr(u""), omDontCare), S_OK);
  d = Take(manager_->DoRequests(set.Get(), response.GetAddressOf()));
  EXPECT_EQ(d.hr, kvfc1::KV_E_VERIFY);
  EXPECT_EQ(d.description, u"Missing 'onError' attribute. \r\n");
  EXPECT_EQ(Log().find("ProcessRequest"), std::string::npos) << "nothing sent";
}

TEST_F(SessionManager, DoRequestsSendsTheDocumentWithTheTicket) {
  ASSERT_EQ(manager_->BeginSession(Bstr(u""), omDontCare), S_OK);
  auto set = NewSet(manager_.Get());
  ASSERT_EQ(set->AppendHostQueryRq(), S_OK);
  ComPtr<IMsgSetResponse> response;
  ASSERT_EQ(manager_->DoRequests(set.Get(), response.GetAddressOf()), S_OK);
  ASSERT_TRUE(response);
  // The text the client can read for itself must be exactly what was sent. The line break in the
  // pattern makes sure that nothing follows the document.
  Bstr document;
  set->ToXMLString(document.Out());
  EXPECT_NE(Log().find("ProcessRequest|TICKET-1|" + document.Utf8() + "\n"), std::string::npos) << Log();
}

TEST_F(SessionManager, DoRequestsWritesTheDoctypeSettingInForceAtEachCall) {
  ASSERT_EQ(manager_->BeginSession(Bstr(u""), omDontCare), S_OK);
  auto set = NewSet(manager_.Get());
  // The same set is sent twice with the setting changed in between, so a value kept from the first
  // call, by the manager or by the set, would show in the second document.
  for (const char* id : {"file:///first.dtd", "file:///other.dtd"}) {
    ASSERT_EQ(kvcom::registry::SetString(kvfc1::kSettingsKey, kvfc1::kDoctypeSystemIdValue, id), S_OK);
    ComPtr<IMsgSetResponse> response;
    ASSERT_EQ(manager_->DoRequests(set.Get(), response.GetAddressOf()), S_OK);
    const std::string log = Log();
    // The log still holds the first request. Searching from the last entry keeps an old document
    // from satisfying the check.
    const std::size_t last = log.rfind("ProcessRequest|");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(log.find(std::string("//EN' '") + id + "'>", last), std::string::npos) << log.substr(last);
  }
  // The setting lives in the registry and not in the manager, so it is removed before other tests
  // write their documents.
  ASSERT_EQ(kvcom::registry::DeleteTree(kvfc1::kSettingsKey), S_OK);
}

TEST_F(SessionManager, DoRequestsPassesTheProcessorsFailureOn) {
  ASSERT_EQ(manager_->BeginSession(Bstr(u""), omDontCare), S_OK);
  auto set = NewSet(manager_.Get());
  Fail("ProcessRequest", kProcessorFault, true);
  ComPtr<IMsgSetResponse> response;
  Described d = Take(manager_->DoRequests(set.Get(), response.GetAddressOf()));
  EXPECT_EQ(d.hr, kProcessorFault);
  EXPECT_EQ(d.description, u"fake failure in ProcessRequest");
  // The failure from above stays in force; only the claim to support error information is
  // withdrawn. DoRequests then gives "Unknown Error", whereas BeginSession in the same case leaves
  // the description empty.
  CallExport<void (*)(bool)>(ProcessorPath(), "FakeSupportsErrorInfo", false);
  d = Take(manager_->DoRequests(set.Get(), response.GetAddressOf()));
  EXPECT_EQ(d.hr, kProcessorFault);
  EXPECT_EQ(d.description, u"Unknown Error");
}

TEST_F(SessionManager, AnEmptyOrUnreadableAnswerIsAParsingError) {
  ASSERT_EQ(manager_->BeginSession(Bstr(u""), omDontCare), S_OK);
  auto set = NewSet(manager_.Get());
  // No answer, an empty one, and one that stops with two elements open. Although the processor
  // reports success each time, the client must get a failure with a description, and no response.
  // This differs from ParseResponse, where a null text gives S_OK.
  for (const char16_t* answer : {u"<null>", u"", u"<KVXML><KVXMLMsgsRs>"}) {
    CallExport<void (*)(const char16_t*)>(ProcessorPath(), "FakeResponse", answer);
    ComPtr<IMsgSetResponse> response;
    const Described d = Take(manager_->DoRequests(set.Get(), response.GetAddressOf()));
    EXPECT_EQ(d.hr, kvfc1::KV_E_PARSE) << kvcom::Bstr(answer).Utf8();
    EXPECT_FALSE(d.description.empty());
    EXPECT_EQ(response.Get(), nullptr);
  }
}

TEST_F(SessionManager, AForeignMessageSetIsRefused) {
  // A message set of another implementation answers the interface but is none of ours.
  struct Foreign final : kvcom::ComObject<Foreign, kvcom::DispatchOf<IMsgSetRequest>> {
    HRESULT get_Attributes(IAttributesRqSet**) override { return E_NOTIMPL; }
    HRESULT ClearRequests() override { return E_NOTIMPL; }
    HRESULT ToXMLString(BSTR*) override { return E_NOTIMPL; }
    // Reports the set as valid, so that the refusal below cannot come from a failed verification.
    HRESULT Verify(BSTR*, VARIANT_BOOL* ok) override {
      *ok = VARIANT_TRUE;
      return S_OK;
    }
// The interface has one Append method for each request kind. Expanding the list of kinds generates
// an override for each of them, with or without a result object, so the struct stays complete when
// kinds are added.
#define FOREIGN_APPEND(index, Request, Interface, Class, since) \
  HRESULT Append##Request##Rq(Interface**) override { return E_NOTIMPL; }
#define FOREIGN_APPEND0(index, Request, since) \
  HRESULT Append##Request##Rq() override { return E_NOTIMPL; }
    KVFC1_REQUEST_KINDS(FOREIGN_APPEND, FOREIGN_APPEND0)
#undef FOREIGN_APPEND
#undef FOREIGN_APPEND0
  };
  // With a session running, the missing-session check is passed and only the origin of the set is
  // left as a reason to refuse.
  ASSERT_EQ(manager_->BeginSession(Bstr(u""), omDontCare), S_OK);
  auto foreign = kvcom::Adopt<IMsgSetRequest>(Foreign::CreateRaw());
  ComPtr<IMsgSetResponse> response;
  EXPECT_EQ(manager_->DoRequests(foreign.Get(), response.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(kvcom::TakeErrorDescription(), u"The message set was not created by this library.");
  // The refusal must come before anything is sent.
  EXPECT_EQ(Log().find("ProcessRequest"), std::string::npos);
}
