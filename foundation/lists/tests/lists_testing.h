// Helpers of the generated-class tests: making objects, writing them as a request does,
// verifying them, reading response elements into them as the response reader does, and
// driving them late-bound as an automation client does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/variant.h"
#include "kvfc1/classes.h"
#include "kvfc1/core_base.h"
#include "kvfc1/response_registry.h"
#include "kvfc1/tags.h"
#include "kvfc1/xml_builder.h"

namespace kvfc1_lists_test {

/// A new object of class C (writable or read-only), owned by the test.
template <class C, class I>
kvcom::ComPtr<I> Make(bool writable = true, kvfc1::VersionContext context = nullptr) {
  I* raw = nullptr;
  EXPECT_EQ(C::Create(&raw, writable, context), S_OK);
  return kvcom::Adopt(raw);
}

/// The child a getter hands out (null when it hands out none).
template <class Object, class I>
kvcom::ComPtr<I> Get(Object* object, HRESULT (Object::*getter)(I**)) {
  I* raw = nullptr;
  EXPECT_EQ((object->*getter)(&raw), S_OK);
  return kvcom::Adopt(raw);
}

inline void SetText(IKVStringType* value, std::u16string_view text) {
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(value->SetValue(kvcom::Bstr(text)), S_OK);
}

inline std::string TextOf(IKVStringType* value) {
  if (!value) return "<null>";
  kvcom::Bstr text;
  if (FAILED(value->GetValue(text.Out()))) return "<failed>";
  return text.Utf8();
}

/// What the object writes, without the document's declaration and DOCTYPE lines. With
/// `request`, the object is written inside that element, as the message set writes a request
/// object inside its <Name>Rq element.
inline std::string Written(IUnknown* object, const char* request = nullptr) {
  kvfc1::XMLBuilder builder(1, 1);
  const std::string head = builder.TakeText();
  kvfc1::XMLBuildable* side = kvfc1::AsXMLBuildable(object);
  EXPECT_NE(side, nullptr);
  if (!side) return "<not buildable>";
  kvfc1::XMLBuilder writer(1, 1);
  if (request) writer.OpenAggregate(request);
  side->ToXML("", writer);
  if (request) writer.CloseAggregate(request);
  std::string text = writer.TakeText();
  return text.substr(head.size());
}

/// Verify's outcome and text.
struct Verdict {
  bool ok;
  std::string text;
};
inline Verdict VerifyOf(IUnknown* object, bool required = true) {
  Verdict v{false, {}};
  kvfc1::XMLBuildable* side = kvfc1::AsXMLBuildable(object);
  EXPECT_NE(side, nullptr);
  if (side) v.ok = side->Verify(required, v.text);
  return v;
}

inline kvfc1::SAXParseable* Reader(IUnknown* object) { return kvfc1::AsSAXParseable(object); }

inline int Tag(std::string_view name) {
  const int tag = kvfc1::FindTagId(name);
  EXPECT_GE(tag, 0) << name;
  return tag;
}

/// A simple element with its text, handed over as the response reader does.
inline void Element(kvfc1::SAXParseable* reader, std::string_view name, std::string_view text) {
  reader->HandleElement(Tag(name), &text);
}

/// The message of the SAXParseHandlerException that `action` throws ("<none>" when none).
inline std::string Thrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const kvfc1::SAXParseHandlerException& e) {
    return e.Message();
  }
  return "<none>";
}

/// The base's text for an undeclared simple element.
inline std::string UnexpectedElement(std::string_view cls, std::string_view tag, std::string_view text) {
  return "class " + std::string(cls) + " got unexpected tag id " + std::to_string(Tag(tag)) + " (" +
         std::string(tag) + ") with value " + std::string(text) + ".";
}

/// The base's text for an undeclared aggregate element.
inline std::string UnexpectedAggregate(std::string_view cls, std::string_view tag) {
  return "class " + std::string(cls) + " got unexpected agg tag id " + std::to_string(Tag(tag)) + " (" +
         std::string(tag) + ").";
}

/// The name and value of an object's Type.
struct TypeOf {
  std::string name;
  SHORT value = 0;
};
inline TypeOf TypeOfObject(IKVBase* object) {
  TypeOf t;
  kvcom::ComPtr<IObjectType> type;
  if (FAILED(object->get_Type(type.GetAddressOf())) || !type) return {"<no type>", 0};
  kvcom::Bstr name;
  type->GetAsString(name.Out());
  type->GetValue(&t.value);
  t.name = name.Utf8();
  return t;
}

/// A response's detail object, made read-only as the response registry makes it, with a check
/// of its kind (record or list).
inline kvcom::ComPtr<IKVBase> RegistryDetail(const char* response, bool expect_list, kvfc1::VersionContext context) {
  IKVBase* raw = nullptr;
  bool is_list = !expect_list;
  EXPECT_TRUE(kvfc1::CreateDetailObject(Tag(response), &raw, &is_list, context)) << response;
  EXPECT_EQ(is_list, expect_list) << response;
  return kvcom::Adopt(raw);
}

/// The answers to a family's addition and modification ("<kind>AddRs", "<kind>ModRs") both hold
/// one record of class element `record` with object type `value`.
inline void ExpectAddAndModHoldOneRecord(const std::string& kind, const char* record, SHORT value,
                                         kvfc1::VersionContext context) {
  for (const std::string& rs : {kind + "AddRs", kind + "ModRs"}) {
    const kvcom::ComPtr<IKVBase> one = RegistryDetail(rs.c_str(), false, context);
    ASSERT_TRUE(one) << rs;
    EXPECT_EQ(TypeOfObject(one.Get()).name, record) << rs;
    EXPECT_EQ(TypeOfObject(one.Get()).value, value) << rs;
  }
}

/// A late-bound client: property gets and method calls by name.
struct Late {
  IDispatch* target;
  HRESULT hr = S_OK;
  EXCEPINFO excep{};

  DISPID Id(std::u16string_view name) {
    std::u16string copy(name);
    LPOLESTR names[] = {copy.data()};
    DISPID id = DISPID_UNKNOWN;
    hr = target->GetIDsOfNames(GUID_NULL, names, 1, 0x409, &id);
    return id;
  }

  kvcom::Variant Call(std::u16string_view name, WORD flags, std::vector<kvcom::Variant> args = {}) {
    kvcom::Variant result;
    const DISPID id = Id(name);
    if (FAILED(hr)) return result;
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->Get());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    Clear();
    UINT arg_err = 0;
    hr = target->Invoke(id, GUID_NULL, 0x409, flags, &params, result.Get(), &excep, &arg_err);
    return result;
  }
  kvcom::Variant Get(std::u16string_view name) { return Call(name, DISPATCH_PROPERTYGET); }
  kvcom::Variant Method(std::u16string_view name, std::vector<kvcom::Variant> args = {}) {
    return Call(name, DISPATCH_METHOD, std::move(args));
  }
  /// A property get whose result is an object: its IDispatch (null when none).
  kvcom::ComPtr<IDispatch> Object(std::u16string_view name) {
    kvcom::Variant v = Get(name);
    kvcom::ComPtr<IDispatch> out;
    if (SUCCEEDED(hr) && v->vt == VT_DISPATCH && v->pdispVal) {
      out = v->pdispVal;  // adds a reference; the variant releases its own
    }
    return out;
  }

  void Clear() {
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    excep = EXCEPINFO{};
  }
  ~Late() { Clear(); }
};

// ---- table-driven cases -------------------------------------------------------------------------

/// The object at the end of a getter path ("ORInvoiceQuery/InvoiceFilter/MaxReturned"), each
/// step a late-bound property get from `root`; null when a step hands out nothing or fails
/// (`hr` then holds the failing step's code).
inline kvcom::ComPtr<IDispatch> AtPath(IDispatch* root, std::string_view path, HRESULT* hr = nullptr) {
  kvcom::ComPtr<IDispatch> at(root);
  if (hr) *hr = S_OK;
  while (at && !path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    Late call{at.Get()};
    kvcom::ComPtr<IDispatch> next = call.Object(std::u16string(step.begin(), step.end()));
    if (FAILED(call.hr) && hr) *hr = call.excep.scode ? call.excep.scode : call.hr;
    at = next;
  }
  return at;
}

/// A value limit at the end of `path`: `first` is set (SetValue) or added (Add, for a string
/// list) and accepted, then `value` gives `expected`; a refusal keeps what `first` left.
struct LimitCase {
  const char* path;
  kvcom::Variant first;
  kvcom::Variant value;
  HRESULT expected;
};

/// Runs each case, late-bound, on a new writable object from `make`.
inline void ExpectLimits(const std::function<kvcom::ComPtr<IDispatch>()>& make, const std::vector<LimitCase>& cases) {
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.path);
    kvcom::ComPtr<IDispatch> root = make();
    kvcom::ComPtr<IDispatch> target = AtPath(root.Get(), c.path);
    ASSERT_TRUE(target);
    Late call{target.Get()};
    const bool list = SUCCEEDED(call.Id(u"Add"));
    const char16_t* setter = list ? u"Add" : u"SetValue";
    call.Method(setter, {c.first});
    ASSERT_EQ(call.hr, S_OK);
    const kvcom::Variant before = call.Method(list ? u"Count" : u"GetValue");
    call.Method(setter, {c.value});
    EXPECT_EQ(call.hr == DISP_E_EXCEPTION ? call.excep.scode : call.hr, c.expected);
    if (c.expected == S_OK) continue;
    const kvcom::Variant after = call.Method(list ? u"Count" : u"GetValue");
    ASSERT_EQ(after->vt, before->vt);
    if (after->vt == VT_BSTR) {
      EXPECT_EQ(kvcom::BstrToUtf8(after->bstrVal), kvcom::BstrToUtf8(before->bstrVal));
    } else if (after->vt == VT_R8 || after->vt == VT_DATE) {
      EXPECT_EQ(after->dblVal, before->dblVal);
    } else {
      EXPECT_EQ(after->lVal, before->lVal);
    }
  }
}

}  // namespace kvfc1_lists_test

// ---- a session with the request-processor stand-in --------------------------------------------

#include "com/activation.h"
#include "com/errorinfo.h"
#include "kvxmlrp_testing/standin.h"
#include "msgset.h"
#include "session_manager.h"
#include "text/utf.h"

namespace kvfc1_lists_test {

/// A session manager of its own: reading a response needs no processor.
inline kvcom::ComPtr<IKVSessionManager> NewManager() {
  return kvcom::Adopt<IKVSessionManager>(kvfc1::CKVSessionManager::CreateRaw());
}

/// Reads a response document as a client does: through the session manager's ToMsgSetResponse.
inline HRESULT ReadResponse(BSTR text, IMsgSetResponse** out, SHORT major, SHORT minor) {
  return NewManager()->ToMsgSetResponse(text, major, minor, out);
}

/// A response document read as a client reads it, with the failure's text.
struct Parsed {
  HRESULT hr = E_FAIL;
  kvcom::ComPtr<IMsgSetResponse> set;
  std::string error;
};

/// A successful <rs> response element (requestID 0) around `content`.
inline std::string Answer(std::string_view rs, std::string_view content) {
  return "<" + std::string(rs) + " requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n" +
         std::string(content) + "</" + std::string(rs) + ">\r\n";
}

/// `responses` (<Name>Rs elements) inside the message-set frame, read at major.minor.
inline Parsed ParseResponses(std::u16string_view responses, SHORT major = 1, SHORT minor = 1) {
  kvcom::Bstr text(u"<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n" + std::u16string(responses) +
                   u"</KVXMLMsgsRs>\r\n</KVXML>\r\n");
  Parsed p;
  p.hr = ReadResponse(text, p.set.GetAddressOf(), major, minor);
  if (FAILED(p.hr)) p.error = kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
  return p;
}
inline Parsed ParseResponses(std::string_view responses, SHORT major = 1, SHORT minor = 1) {
  return ParseResponses(std::u16string_view(kvtext::Utf8ToUtf16(responses)), major, minor);
}

/// The detail of the index-th response as interface I (null when there is none), and its
/// status code when asked.
template <class I>
kvcom::ComPtr<I> DetailAt(IMsgSetResponse* set, LONG index, LONG* status = nullptr) {
  kvcom::ComPtr<IResponseList> list;
  EXPECT_EQ(set->get_ResponseList(list.GetAddressOf()), S_OK);
  kvcom::ComPtr<IResponse> response;
  if (!list || FAILED(list->GetAt(index, response.GetAddressOf())) || !response) return {};
  if (status) response->get_StatusCode(status);
  kvcom::ComPtr<IKVBase> detail;
  EXPECT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
  kvcom::ComPtr<I> typed;
  if (detail) {
    EXPECT_EQ(detail.As(&typed), S_OK);
  }
  return typed;
}

/// A message set of this library at major.minor with its onError value.
inline kvcom::ComPtr<IMsgSetRequest> NewSet(SHORT major, SHORT minor, ENRqOnError on_error = roeContinue) {
  kvfc1::CMsgSetRequest* raw = kvfc1::CMsgSetRequest::CreateRaw();
  raw->SetMessageVersion(major, minor);
  auto set = kvcom::Adopt<IMsgSetRequest>(raw);
  kvcom::ComPtr<IAttributesRqSet> attributes;
  EXPECT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  if (attributes) {
    EXPECT_EQ(attributes->put_OnError(on_error), S_OK);
  }
  return set;
}

/// The request document a set writes.
inline std::string Document(IMsgSetRequest* set) {
  kvcom::Bstr text;
  EXPECT_EQ(set->ToXMLString(text.Out()), S_OK);
  return text.Utf8();
}

/// The lines of a set's requests: what stands between the message-set element's tags.
inline std::string RequestLines(IMsgSetRequest* set) {
  const std::string doc = Document(set);
  const std::size_t open = doc.find("<KVXMLMsgsRq ");
  const std::size_t from = open == std::string::npos ? open : doc.find(">\r\n", open);
  const std::size_t to = doc.rfind("</KVXMLMsgsRq>\r\n");
  if (from == std::string::npos || to == std::string::npos || to < from) return "<no request element>";
  return doc.substr(from + 3, to - from - 3);
}

/// The declaration and DOCTYPE lines that open a request document of a 1.<minor> set.
inline std::string DocumentHead(int minor) {
  return "<?xml version=\"1.0\" ?>\r\n<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1." + std::to_string(minor) +
         "//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n";
}

/// The text a failed response parse reports for the handlers' `message`.
inline std::string ParseError(const std::string& message) { return "Error parsing. Message: " + message; }

/// A set's verification: its outcome and text.
inline Verdict VerifySet(IMsgSetRequest* set) {
  kvcom::Bstr text;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(set->Verify(text.Out(), &ok), S_OK);
  return {ok == VARIANT_TRUE, text.Utf8()};
}

/// A session on a fresh copy of the stand-in's demo company, through this program's own
/// session manager (in process) and the stand-in found through the private registry.
class StandInSession : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com_.Result(), S_OK);
    ASSERT_TRUE(company_.Ready());
    ASSERT_TRUE(manager_);
    ASSERT_EQ(manager_->OpenConnection(kvcom::Bstr(u"7771"), kvcom::Bstr(u"List tests")), S_OK);
    ASSERT_EQ(manager_->BeginSession(kvcom::Bstr(u""), omDontCare), S_OK);
  }
  void TearDown() override {
    if (manager_) {
      EXPECT_EQ(manager_->EndSession(), S_OK);
      EXPECT_EQ(manager_->CloseConnection(), S_OK);
    }
    manager_.Reset();
  }

  /// A message set at major.minor with onError roeContinue.
  kvcom::ComPtr<IMsgSetRequest> NewQuerySet(SHORT major = 1, SHORT minor = 0) {
    kvcom::ComPtr<IMsgSetRequest> set;
    EXPECT_EQ(manager_->CreateMsgSetRequest(major, minor, set.GetAddressOf()), S_OK);
    kvcom::ComPtr<IAttributesRqSet> attributes;
    if (set) set->get_Attributes(attributes.GetAddressOf());
    if (attributes) attributes->put_OnError(roeContinue);
    return set;
  }
  kvcom::ComPtr<IMsgSetResponse> Send(IMsgSetRequest* set) {
    kvcom::ComPtr<IMsgSetResponse> response;
    const HRESULT hr = manager_->DoRequests(set, response.GetAddressOf());
    EXPECT_EQ(hr, S_OK) << kvcom::Bstr(kvcom::TakeErrorDescription()).Utf8();
    return response;
  }

  kvcom::ComInit com_;
  kvxmlrp_testing::StandInCompany company_{KVXMLRP_STANDIN_MODULE, KVXMLRP_STANDIN_DEMO};
  kvcom::ComPtr<IKVSessionManager> manager_ = kvcom::Adopt<IKVSessionManager>(kvfc1::CKVSessionManager::CreateRaw());
};

}  // namespace kvfc1_lists_test
