// The request side of a message set: the set, its attributes, and one XMLRequest per
// appended request. The set writes itself as one kvXML request document.
#pragma once

#include <string>
#include <vector>

#include "com/dispatch.h"
#include "com/object.h"
#include "kvfc1/core_base.h"
#include "kvfc1/classes.h"
#include "kvfc1/client.h"
#include "kvfc1/request_kind_tables.h"
#include "kvfc1/request_kinds.h"
#include "kvfc1/tags.h"


namespace kvfc1 {

extern const kvcom::DispInterface kDispIAttributesRqSet;
extern const kvcom::DispInterface kDispIMsgSetRequest;
extern const kvcom::EnumDesc kEnumENRqOnError;

/// Where the library's settings live, and the DOCTYPE system identifier of request documents
/// (kKVXMLDoctypeSystemId when the value is missing or empty).
inline constexpr char kSettingsKey[] = "HKEY_CURRENT_USER\\Software\\Orvane\\KVFC1";
inline constexpr char kDoctypeSystemIdValue[] = "DoctypeSystemId";
std::string DoctypeSystemId();

/// The document form of an ENRqOnError value: "stopOnError", "continueOnError", "rollbackOnError".
const char* OnErrorName(ENRqOnError value);

class CAttributesRqSet final : public kvcom::ComObject<CAttributesRqSet, kvcom::DispatchOf<IAttributesRqSet>> {
 public:
  HRESULT get_OnError(ENRqOnError* pVal) override {
    if (!pVal) return E_POINTER;
    if (!on_error_set_) return KV_E_NOT_SET;
    *pVal = on_error_;
    return S_OK;
  }
  HRESULT put_OnError(ENRqOnError newVal) override {
    if (newVal < roeStop || newVal > roeRollback) return KV_E_ENUM_RANGE;
    on_error_ = newVal;
    on_error_set_ = true;
    return S_OK;
  }
  HRESULT put_OldMessageSetID(BSTR newVal) override { return Store(old_id_, newVal); }
  HRESULT get_OldMessageSetID(BSTR* pVal) override { return Copy(old_id_, pVal); }
  HRESULT put_NewMessageSetID(BSTR newVal) override { return Store(new_id_, newVal); }
  HRESULT get_NewMessageSetID(BSTR* pVal) override { return Copy(new_id_, pVal); }

  /// Writes onError (when set), oldMessageSetID and newMessageSetID (when put), in this order.
  void WriteAttributes(XMLBuilderInterface& builder) const {
    if (on_error_set_) builder.WriteAttribute("onError", OnErrorName(on_error_));
    if (old_id_.Get()) builder.WriteAttribute("oldMessageSetID", old_id_.Utf8());
    if (new_id_.Get()) builder.WriteAttribute("newMessageSetID", new_id_.Utf8());
  }
  bool OnErrorSet() const { return on_error_set_; }

 private:
  static HRESULT Store(kvcom::Bstr& field, BSTR text) {
    KVCOM_TRY
    // A copy up to the first null character; a put of null leaves no text, so the attribute
    // is not written.
    field = kvcom::Bstr(text);
    if (text && !field.Get()) return E_OUTOFMEMORY;
    return S_OK;
    KVCOM_CATCH
  }
  static HRESULT Copy(const kvcom::Bstr& field, BSTR* out) {
    if (!out) return E_POINTER;
    *out = kvcom::AllocBstr(field.View());
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  ENRqOnError on_error_ = roeStop;
  bool on_error_set_ = false;
  kvcom::Bstr old_id_, new_id_;
};


/// One request of a set: its element name, its requestID and its object (none for the
/// requests that carry no object).
class XMLRequest final : public XMLBuildable {
 public:
  XMLRequest(int request_id, std::string name, kvcom::ComPtr<IKVBase> object)
      : request_id_(request_id), name_(std::move(name)), object_(std::move(object)) {}
  void ToXML(const char* name, XMLBuilderInterface& builder) override;
  bool HasData() override { return true; }
  bool Verify(bool required, std::string& text) override;

  const std::string& Name() const { return name_; }

 private:
  int request_id_;
  std::string name_;
  kvcom::ComPtr<IKVBase> object_;
};

class CMsgSetRequest final
    : public kvcom::ComObject<CMsgSetRequest, ISupportErrorInfo, kvcom::DispatchOf<IMsgSetRequest>> {
 public:
  ~CMsgSetRequest();

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT get_Attributes(IAttributesRqSet** pVal) override;
  HRESULT ClearRequests() override;
  HRESULT ToXMLString(BSTR* kvXMLRequest) override;
  HRESULT Verify(BSTR* errorMsg, VARIANT_BOOL* isOK) override;
#define KVFC1_IMPLEMENT_APPEND(index, Request, Interface, Class, since_minor)                 \
  HRESULT Append##Request##Rq(Interface** val) override {                                   \
    return AppendRequest<Class>(tag::Request##Rq, #Request "Rq", since_minor, val);         \
  }
#define KVFC1_IMPLEMENT_APPEND0(index, Request, since_minor) \
  HRESULT Append##Request##Rq() override { return AppendEmptyRequest(tag::Request##Rq, #Request "Rq", since_minor); }
  KVFC1_REQUEST_KINDS(KVFC1_IMPLEMENT_APPEND, KVFC1_IMPLEMENT_APPEND0)
#undef KVFC1_IMPLEMENT_APPEND
#undef KVFC1_IMPLEMENT_APPEND0

  /// The set behind an interface pointer, when this library made it; null otherwise.
  static CMsgSetRequest* FromInterface(IMsgSetRequest* request) noexcept;
  void* QueryExtra(REFIID riid) { return riid == kSelfIid ? this : nullptr; }

  void SetMessageVersion(SHORT major, SHORT minor) { version_ = {major, minor}; }
  VersionPair GetMessageVersion() const { return version_; }
  /// The version gate of the Append methods (0x8004030B with error information).
  HRESULT CheckRequestSupported(int tag, int since_minor);
  /// The verification outcome and text.
  bool VerifySet(std::string& text);

 private:
  template <class Class, class I>
  HRESULT AppendRequest(int tag, const char* name, int since_minor, I** val) {
    // Every Append method makes its request: a kind whose class no schema declares fails the build.
    static_assert(!std::is_same_v<Class, NotGenerated>, "a request kind has no generated class");
    KVCOM_TRY
    HRESULT hr = CheckRequestSupported(tag, since_minor);
    if (FAILED(hr)) return hr;
    if (!val) return E_POINTER;
    *val = nullptr;
    kvcom::ComPtr<I> object;
    hr = Class::Create(object.GetAddressOf(), true, &version_);
    if (FAILED(hr)) return hr;
    hr = Append(name, object.Get());
    if (FAILED(hr)) return hr;
    *val = object.Detach();
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT AppendEmptyRequest(int tag, const char* name, int since_minor);
  /// The document's elements, after the builder's declaration and DOCTYPE line.
  void WriteDocument(XMLBuilderInterface& builder);
  HRESULT Append(const char* name, IKVBase* object);

  // Answered only by sets of this library: tells them from foreign implementations.
  static constexpr IID kSelfIid = kvcom::ProjectGuid("iid:kvfc1.CMsgSetRequest.self");

  kvcom::ComPtr<CAttributesRqSet> attributes_;
  std::vector<XMLRequest> requests_;
  VersionPair version_{1, 0};
};

}  // namespace kvfc1

KVCOM_DISPATCH_TABLE(IAttributesRqSet, ::kvfc1::kDispIAttributesRqSet);
KVCOM_DISPATCH_TABLE(IMsgSetRequest, ::kvfc1::kDispIMsgSetRequest);
