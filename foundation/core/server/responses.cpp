#include "responses.h"

#include <memory>

#include "com/arena.h"
#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "kvfc1/response_registry.h"
#include "kvfc1/strings.h"
#include "kvfc1/tags.h"
#include "kvfc1/value_text.h"
#include "library_error.h"
#include "response_reader.h"
#include "text/latin1.h"
#include "text/numbers.h"
#include "text/utf.h"

namespace kvfc1 {

namespace {

using kvcom::DispParam;

constexpr DispParam kBstrRet[] = {{"pVal", VT_BSTR, kvcom::kRetval, nullptr}};
constexpr DispParam kLongRet[] = {{"pVal", VT_I4, kvcom::kRetval, nullptr}};
constexpr DispParam kDetailRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IKVBase"}};
constexpr DispParam kTypeRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IResponseType"}};
constexpr DispParam kCountRet[] = {{"count", VT_I4, kvcom::kRetval, nullptr}};
constexpr DispParam kGetAt[] = {{"index", VT_I4, kvcom::kIn, nullptr},
                                {"response", VT_DISPATCH, kvcom::kRetval, "IResponse"}};
constexpr DispParam kAttributesRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IAttributesRsSet"}};
constexpr DispParam kListRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IResponseList"}};
constexpr DispParam kXmlRet[] = {{"kvXMLResponse", VT_BSTR, kvcom::kRetval, nullptr}};

const kvcom::DispMember kAttributesMembers[] = {
    KVCOM_DISP_PROPGET(IAttributesRsSet, NewMessageSetID, 1, "property NewMessageSetID", kBstrRet),
    KVCOM_DISP_PROPGET(IAttributesRsSet, MessageSetStatusCode, 2, "property MessageSetStatusCode", kBstrRet),
};
const kvcom::DispMember kResponseMembers[] = {
    KVCOM_DISP_PROPGET(IResponse, StatusCode, 1, "property StatusCode", kLongRet),
    KVCOM_DISP_PROPGET(IResponse, StatusSeverity, 2, "property StatusSeverity", kBstrRet),
    KVCOM_DISP_PROPGET(IResponse, StatusMessage, 3, "property StatusMessage", kBstrRet),
    KVCOM_DISP_PROPGET(IResponse, Detail, 4, "property Detail", kDetailRet),
    KVCOM_DISP_PROPGET(IResponse, Type, 5, "property Type", kTypeRet),
};
const kvcom::DispMember kResponseListMembers[] = {
    KVCOM_DISP_METHOD(IResponseList, Count, 1, "method Count", kCountRet),
    KVCOM_DISP_METHOD(IResponseList, GetAt, 2, "method GetAt", kGetAt),
};
const kvcom::DispMember kMsgSetResponseMembers[] = {
    KVCOM_DISP_PROPGET(IMsgSetResponse, Attributes, 1, "property Attributes", kAttributesRet),
    KVCOM_DISP_PROPGET(IMsgSetResponse, ResponseList, 2, "property ResponseList", kListRet),
    KVCOM_DISP_METHOD(IMsgSetResponse, ToXMLString, 3, "method ToXMLString", kXmlRet),
};

// A handler's failure ends the parse with this text.
[[noreturn]] void Throw(std::string message) { throw SAXParseHandlerException(std::move(message)); }

std::string UnexpectedText(const char* prefix, int tag, const std::string_view* value) {
  std::string text = prefix;
  text += kvtext::FormatInt(tag);
  text += " with value ";
  text += value ? *value : std::string_view("Unknown value");
  text += ".";
  return text;
}

// A text as a new BSTR for an accessor: 0x80040300 when it is absent or empty.
HRESULT StatusText(const std::string& text, BSTR* out) {
  if (!out) return E_POINTER;
  if (text.empty()) return KV_E_NOT_SET;
  *out = kvcom::AllocBstrUtf8(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- the objects -----------------------------------------------------------------------------

class CAttributesRsSet final : public kvcom::ComObject<CAttributesRsSet, kvcom::DispatchOf<IAttributesRsSet>> {
 public:
  HRESULT get_NewMessageSetID(BSTR* pVal) override { return Copy(new_id_, pVal); }
  HRESULT get_MessageSetStatusCode(BSTR* pVal) override { return Copy(status_code_, pVal); }
  // Not in the type library.
  HRESULT SetMessageSetStatusCode(BSTR text) { return Store(status_code_, text); }
  HRESULT SetNewMessageSetID(BSTR text) { return Store(new_id_, text); }

 private:
  static HRESULT Copy(const kvcom::Bstr& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = kvcom::AllocBstr(text.View());  // an empty text when the attribute was absent
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Store(kvcom::Bstr& field, BSTR text) {
    KVCOM_TRY
    field = kvcom::Bstr(kvcom::BstrView(text));
    return S_OK;
    KVCOM_CATCH
  }
  kvcom::Bstr new_id_, status_code_;
};

class CResponse final : public kvcom::ComObject<CResponse, kvcom::DispatchOf<IResponse>>, public SAXParseable {
 public:
  CResponse(int tag, VersionContext context) : tag_(tag), context_(context) {}

  HRESULT get_StatusCode(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    if (status_code_.empty()) return KV_E_NOT_SET;
    // Its leading digits (after blanks and a sign); 0 when there are none; held to LONG's range.
    *pVal = ReadLong(status_code_);
    return S_OK;
  }
  HRESULT get_StatusSeverity(BSTR* pVal) override { return StatusText(status_severity_, pVal); }
  HRESULT get_StatusMessage(BSTR* pVal) override { return StatusText(status_message_, pVal); }
  HRESULT get_Detail(IKVBase** pVal) override { return detail_.CopyTo(pVal); }
  HRESULT get_Type(IResponseType** pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    if (!type_) {
      const std::string_view name = TagName(tag_);
      if (name.empty()) return KV_E_NOT_SET;
      const HRESULT hr = CObjectType::CreateResponseType(type_.GetAddressOf(), LookupResponseType(name), name);
      if (FAILED(hr)) return hr;
    }
    return type_.CopyTo(pVal);
  }

  int RequestId() const { return request_id_; }

  // SAXParseable: the content of a <Name>Rs element.
  SAXParseable* HandleAggregate(int tag) override {
    SAXParseable& detail = DetailReader();
    // A record reads every child itself; a list makes an element per child.
    SAXParseable* handler = detail_is_list_ ? detail.HandleAggregate(tag) : &detail;
    if (!handler) Throw("Internal error");
    return handler;
  }
  void HandleElement(int tag, const std::string_view* text) override { DetailReader().HandleElement(tag, text); }
  bool HandleEmptyValue(int tag) override {
    // A record whose values stand directly in the response element takes its empty ones
    // (<RefNumber/>) as values too; anything else stays an empty aggregate.
    SAXParseable& detail = DetailReader();
    return !detail_is_list_ && detail.HandleEmptyValue(tag);
  }
  void HandleAttribute(int tag, const std::string_view* value) override {
    const std::string_view v = value ? *value : std::string_view();
    switch (tag) {
      // Held to the range, never wrapped: a huge id must not pass for another response's.
      case tag::requestID: request_id_ = ReadLong(v); break;
      case tag::statusCode: status_code_ = v; break;
      case tag::statusMessage: status_message_ = v; break;
      case tag::statusSeverity: status_severity_ = v; break;
      default: Throw(UnexpectedText("Response:unexpected tag = ", tag, value));
    }
  }
  void EndAggregate(int) override {}

 private:
  // The reading side of the detail object, made with the first child element and found once
  // (every record of a list answer passes through here).
  SAXParseable& DetailReader() {
    if (detail_reader_) return *detail_reader_;
    if (!detail_) {
      IKVBase* made = nullptr;
      bool is_list = false;
      if (!CreateDetailObject(tag_, &made, &is_list, context_))
        Throw("Internal error.Cannot create detail object for Response.");
      detail_.Attach(made);
      detail_is_list_ = is_list;
    }
    detail_reader_ = AsSAXParseable(detail_.Get());
    if (!detail_reader_) Throw("Internal error");
    return *detail_reader_;
  }

  int tag_;
  VersionContext context_;
  int request_id_ = -1;
  std::string status_code_, status_severity_, status_message_;
  kvcom::ComPtr<IKVBase> detail_;
  SAXParseable* detail_reader_ = nullptr;  // detail_'s, found once
  bool detail_is_list_ = false;
  kvcom::ComPtr<IResponseType> type_;
};

class CResponseList final : public kvcom::ComObject<CResponseList, kvcom::DispatchOf<IResponseList>>,
                            public SAXParseable {
 public:
  explicit CResponseList(VersionContext context) : context_(context) {}

  HRESULT Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(responses_.size());
    return S_OK;
  }
  HRESULT GetAt(LONG index, IResponse** response) override {
    if (!response) return E_POINTER;
    if (index < 0 || index >= static_cast<LONG>(responses_.size())) return KV_E_OUT_OF_RANGE;
    // By request id: a gap in the ids gives null.
    const auto it = responses_.find(index);
    *response = nullptr;
    if (it != responses_.end()) it->second.CopyTo(response);
    return S_OK;
  }

  SAXParseable* HandleAggregate(int tag) override {
    CResponse* made = CResponse::CreateRaw(tag, context_);
    if (!made) Throw("Internal error. Cannot create CResponse.");
    reading_ = kvcom::Adopt<CResponse>(made);
    return reading_.Get();
  }
  void HandleElement(int, const std::string_view*) override {}
  void HandleAttribute(int, const std::string_view*) override {}
  void EndAggregate(int) override {
    // Filed under its request id; responses without one, or with an id already filed, drop.
    if (reading_ && reading_->RequestId() >= 0) responses_.try_emplace(reading_->RequestId(), reading_.Get());
    reading_ = nullptr;
  }

 private:
  VersionContext context_;
  std::map<int, kvcom::ComPtr<IResponse>> responses_;
  kvcom::ComPtr<CResponse> reading_;
};

}  // namespace

class CMsgSetResponse final : public kvcom::ComObject<CMsgSetResponse, kvcom::DispatchOf<IMsgSetResponse>>,
                              public SAXParseable {
 public:
  HRESULT get_Attributes(IAttributesRsSet** pVal) override { return pVal ? attributes_.CopyTo(pVal) : S_OK; }
  HRESULT get_ResponseList(IResponseList** pVal) override { return pVal ? list_.CopyTo(pVal) : S_OK; }
  HRESULT ToXMLString(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (latin1_) {
      if (latin1_size_ == 0) return S_OK;
      *out = SysAllocStringLen(nullptr, static_cast<UINT>(latin1_size_));
      if (*out) kvtext::WidenLatin1(std::string_view(latin1_.get(), latin1_size_), *out);
    } else {
      if (text_.empty()) return S_OK;
      *out = kvcom::AllocBstr(text_);
    }
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // The response text, given back by ToXMLString exactly as it came. Nearly every answer is
  // ASCII markup with Western names: such a text is kept at one byte a unit, half the memory
  // (and half the copying) of a UTF-16 copy.
  void SetText(std::u16string_view text) {
    latin1_.reset(new char[text.size()]);  // left unwritten: the narrowing fills it
    latin1_size_ = text.size();
    if (kvtext::NarrowLatin1(text, latin1_.get())) return;
    latin1_.reset();
    latin1_size_ = 0;
    text_ = text;
  }
  void SetVersion(SHORT major, SHORT minor) { version_ = {major, minor}; }

  // SAXParseable: the content of KVXMLMsgsRs.
  SAXParseable* HandleAggregate(int tag) override {
    if (!list_) {
      CResponseList* made = CResponseList::CreateRaw(&version_);
      if (!made) Throw("Internal error");
      list_ = kvcom::Adopt<CResponseList>(made);
    }
    return list_->HandleAggregate(tag);
  }
  void HandleElement(int tag, const std::string_view* text) override {
    Throw(UnexpectedText("MsgSetResponse: unexpected tag = ", tag, text));
  }
  void HandleAttribute(int tag, const std::string_view* value) override {
    if (!attributes_) {
      CAttributesRsSet* made = CAttributesRsSet::CreateRaw();
      if (!made) Throw("Internal error: MsgSetResponse cannot create attribute object.");
      attributes_ = kvcom::Adopt<CAttributesRsSet>(made);
    }
    const kvcom::Bstr text = kvcom::Bstr::FromUtf8(value ? *value : std::string_view());
    switch (tag) {
      case tag::messageSetStatusCode: attributes_->SetMessageSetStatusCode(text); break;
      case tag::newMessageSetID: attributes_->SetNewMessageSetID(text); break;
      default: Throw(UnexpectedText("MsgSetResponse:unexpected tag = ", tag, value));
    }
  }
  void EndAggregate(int tag) override {
    if (list_) list_->EndAggregate(tag);
  }

 private:
  kvcom::ComPtr<CResponseList> list_;
  kvcom::ComPtr<CAttributesRsSet> attributes_;
  std::unique_ptr<char[]> latin1_;  // the text at one byte a unit, when every unit allows it
  std::size_t latin1_size_ = 0;
  std::u16string text_;  // the text otherwise
  VersionPair version_{1, 1};
};

namespace {

// The document's root: KVXML holds KVXMLMsgsRs.
class KVXMLRoot final : public SAXParseable {
 public:
  explicit KVXMLRoot(CMsgSetResponse& set) : set_(set) {}
  SAXParseable* HandleAggregate(int tag) override {
    if (tag == tag::KVXML) return this;
    if (tag == tag::KVXMLMsgsRs) return &set_;
    return nullptr;
  }
  void HandleElement(int tag, const std::string_view* text) override {
    Throw(UnexpectedText("KVXMLRoot: unexpected tag = ", tag, text));
  }
  void HandleAttribute(int tag, const std::string_view* value) override {
    Throw(UnexpectedText("KVXMLRoot: unexpected tag = ", tag, value));
  }
  void EndAggregate(int) override {}

 private:
  CMsgSetResponse& set_;
};

}  // namespace

const kvcom::DispInterface kDispIAttributesRsSet{"IAttributesRsSet", kvcom::IidOf<IAttributesRsSet>(),
                                                 "IAttributesRsSet Interface", nullptr, kAttributesMembers,
                                                 std::size(kAttributesMembers)};
const kvcom::DispInterface kDispIResponse{"IResponse",      kvcom::IidOf<IResponse>(), "IResponse Interface",
                                          nullptr,          kResponseMembers,          std::size(kResponseMembers)};
const kvcom::DispInterface kDispIResponseList{"IResponseList",      kvcom::IidOf<IResponseList>(),
                                              "IResponseList Interface", nullptr,
                                              kResponseListMembers, std::size(kResponseListMembers)};
const kvcom::DispInterface kDispIMsgSetResponse{"IMsgSetResponse",      kvcom::IidOf<IMsgSetResponse>(),
                                                "IMsgSetResponse Interface", nullptr,
                                                kMsgSetResponseMembers, std::size(kMsgSetResponseMembers)};

namespace {

// Reads `document` into `set`: false with the parser's message when it does not parse, true
// with `set` null when memory runs out. Everything the response is made of while it is read
// comes from one arena, which the objects keep for as long as any of them lives.
bool ReadDocument(std::u16string_view document, SHORT major, SHORT minor, kvcom::ComPtr<CMsgSetResponse>& set,
                  std::string& error) {
  const kvcom::ArenaScope arena;
  CMsgSetResponse* made = CMsgSetResponse::CreateRaw();
  if (!made) return true;
  set = kvcom::Adopt<CMsgSetResponse>(made);
  set->SetText(document);
  set->SetVersion(major, minor);

  XercesSAXParseManager manager;
  KVXMLRoot root(*set);
  if (manager.ParseBuffer(&root, document, u"kvxmlops.dtd")) return true;
  if (!manager.GetErrorText(error)) error = "Response parsing error.";
  set = nullptr;
  return false;
}

}  // namespace

// The error information is made outside the arena: it must not keep a failed response's memory.
HRESULT ParseResponse(const OLECHAR* text, IMsgSetResponse** out, SHORT major, SHORT minor) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!text) return S_OK;
  try {
    kvcom::ComPtr<CMsgSetResponse> set;
    std::string error;
    if (!ReadDocument(kvcom::BstrView(text), major, minor, set, error))
      return SetLibraryError(KV_E_PARSE, GUID_NULL, kvtext::Utf8ToUtf16(error));
    if (!set) return SetLibraryError(E_OUTOFMEMORY, GUID_NULL, IDS_INTERNAL_PARSE2);
    *out = set.Detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return SetLibraryError(E_OUTOFMEMORY, GUID_NULL, IDS_OUT_OF_MEMORY);
  } catch (...) {
    return SetLibraryError(E_FAIL, GUID_NULL, IDS_INTERNAL_PARSE);
  }
}

}  // namespace kvfc1
