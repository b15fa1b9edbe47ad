/*
 * Collects requests and their attributes into a message set, checks them, and writes them as one
 * request document. An Append method creates a request's object and shares it between the caller
 * and the set, so whatever the caller fills in later is what gets verified and written.
 * ToXMLString walks attributes first and then requests in append order, each XMLRequest handing
 * over to its object. Verify walks the same data independently: writing neither runs it nor
 * depends on its outcome. The tables at the top describe both interfaces to late-bound callers.
 */
#include "msgset.h"

#include <charconv>

#include "com/errorinfo.h"
#include "com/registry.h"
#include "kvfc1/errors.h"
#include "kvfc1/strings.h"
#include "kvfc1/tags.h"
#include "kvfc1/xml_builder.h"
#include "library_error.h"
#include "text/utf.h"

namespace kvfc1 {

namespace {

using kvcom::DispParam;


constexpr DispParam kOnErrorRet[] = {{"pVal", VT_I4, kvcom::kRetval, "ENRqOnError"}};
constexpr DispParam kOnErrorIn[] = {{"newVal", VT_I4, kvcom::kIn, "ENRqOnError"}};
constexpr DispParam kBstrIn[] = {{"newVal", VT_BSTR, kvcom::kIn, nullptr}};
constexpr DispParam kBstrRet[] = {{"pVal", VT_BSTR, kvcom::kRetval, nullptr}};

// The get and put of a property share one identifier; the call's flags tell them apart.
const kvcom::DispMember kAttributesMembers[] = {
    KVCOM_DISP_PROPGET(IAttributesRqSet, OnError, 2, "property OnError", kOnErrorRet),
    KVCOM_DISP_PROPPUT(IAttributesRqSet, OnError, 2, "property OnError", kOnErrorIn),
    KVCOM_DISP_PROPPUT(IAttributesRqSet, OldMessageSetID, 3, "property OldMessageSetID", kBstrIn),
    KVCOM_DISP_PROPGET(IAttributesRqSet, OldMessageSetID, 3, "property OldMessageSetID", kBstrRet),
    KVCOM_DISP_PROPPUT(IAttributesRqSet, NewMessageSetID, 4, "property NewMessageSetID", kBstrIn),
    KVCOM_DISP_PROPGET(IAttributesRqSet, NewMessageSetID, 4, "property NewMessageSetID", kBstrRet),
};

constexpr DispParam kAttributesRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IAttributesRqSet"}};
constexpr DispParam kXmlRet[] = {{"kvXMLRequest", VT_BSTR, kvcom::kRetval, nullptr}};
// A late-bound caller receives isOK as the call's result and the text through the errorMsg
// argument.
constexpr DispParam kVerify[] = {{"errorMsg", VT_BSTR, kvcom::kOut, nullptr},
                                 {"isOK", VT_BOOL, kvcom::kRetval, nullptr}};

// Rows of the member table below refer to these arrays by name, so they have to be generated
// first. A kind without an object gets no array, since its Append method takes no parameters.
#define KVFC1_APPEND_PARAMS(index, Request, Interface, Class, since_minor) \
  constexpr DispParam kAppend##Request[] = {{"val", VT_DISPATCH, kvcom::kRetval, #Interface}};
#define KVFC1_APPEND_PARAMS0(index, Request, since_minor)
// The index of a kind fixes its dispatch identifier as 6 + index: index 0 gives 6, index 3 gives
// 9. Renumbering a kind therefore breaks late-bound clients that stored the identifier.
KVFC1_REQUEST_KINDS(KVFC1_APPEND_PARAMS, KVFC1_APPEND_PARAMS0)
#undef KVFC1_APPEND_PARAMS
#undef KVFC1_APPEND_PARAMS0

const kvcom::DispMember kMsgSetMembers[] = {
    KVCOM_DISP_PROPGET(IMsgSetRequest, Attributes, 1, "property Attributes", kAttributesRet),
    KVCOM_DISP_METHOD0(IMsgSetRequest, ClearRequests, 2, "method ClearRequests"),
    KVCOM_DISP_METHOD(IMsgSetRequest, ToXMLString, 3, "method ToXMLString", kXmlRet),
    KVCOM_DISP_METHOD(IMsgSetRequest, Verify, 4, "method Verify", kVerify),
// Identifier 5 is not used: the Append methods start at 6.
#define KVFC1_APPEND_ROW(index, Request, Interface, Class, since_minor) \
  KVCOM_DISP_METHOD(IMsgSetRequest, Append##Request##Rq, 6 + (index), "method Append" #Request "Rq", kAppend##Request),
#define KVFC1_APPEND_ROW0(index, Request, since_minor) \
  KVCOM_DISP_METHOD0(IMsgSetRequest, Append##Request##Rq, 6 + (index), "method Append" #Request "Rq"),
    KVFC1_REQUEST_KINDS(KVFC1_APPEND_ROW, KVFC1_APPEND_ROW0)
#undef KVFC1_APPEND_ROW
#undef KVFC1_APPEND_ROW0
};

constexpr kvcom::EnumValue kOnErrorValues[] = {{"roeStop", 0}, {"roeContinue", 1}, {"roeRollback", 2}};

}  // namespace

const kvcom::DispInterface kDispIAttributesRqSet{"IAttributesRqSet", kvcom::IidOf<IAttributesRqSet>(),
                                                 "IAttributesRqSet Interface", nullptr, kAttributesMembers,
                                                 std::size(kAttributesMembers)};
const kvcom::DispInterface kDispIMsgSetRequest{"IMsgSetRequest", kvcom::IidOf<IMsgSetRequest>(),
                                               "IMsgSetRequest Interface", nullptr, kMsgSetMembers,
                                               std::size(kMsgSetMembers)};
const kvcom::EnumDesc kEnumENRqOnError{"ENRqOnError", kOnErrorValues, std::size(kOnErrorValues)};

// The value indexes the array directly, so the names must keep the order of the enumeration (0, 1,
// 2) and the value must be in range. put_OnError refuses anything else before it is stored.
const char* OnErrorName(ENRqOnError value) {
  static constexpr const char* kNames[] = {"stopOnError", "continueOnError", "rollbackOnError"};
  return kNames[value];
}

// ---- XMLRequest ----------------------------------------------------------------------------

void XMLRequest::ToXML(const char*, XMLBuilderInterface& builder) {
  builder.OpenAggregate(name_);
  char id[16];  // every int
  // The longest int, -2147483648, takes 11 characters, so the conversion fits. No terminator is
  // written; the length comes from `end`.
  const auto [end, ec] = std::to_chars(id, id + sizeof id, request_id_);
  (void)ec;
  builder.WriteAttribute("requestID", std::string_view(id, static_cast<std::size_t>(end - id)));
  // Null both for a request without an object and for an object that cannot write XML; either way
  // the element carries only its requestID.
  XMLBuildable* object = object_ ? AsXMLBuildable(object_.Get()) : nullptr;
  if (!object) {
    builder.CloseEmptyAggregate();
    return;
  }
  // An element group writes its own element; a transparent group only its children.
  object->ToXML("", builder);
  builder.CloseAggregate(name_);
}

// Appends to `text` only on failure. The object's messages are gathered separately because the
// type name has to stand before them: name, messages, then the "end of" text with the name again.
bool XMLRequest::Verify(bool required, std::string& text) {
  XMLBuildable* object = object_ ? AsXMLBuildable(object_.Get()) : nullptr;
  if (!object) return true;
  std::string own;
  if (object->Verify(required, own)) return true;
  std::string type_name;
  kvcom::ComPtr<IObjectType> type;
  // A type that cannot be obtained leaves the name empty; the messages are still reported.
  if (SUCCEEDED(object_->get_Type(type.GetAddressOf())) && type) {
    kvcom::Bstr name;
    type->GetAsString(name.Out());
    type_name = name.Utf8();
  }
  text += type_name;
  text += "\r\n";
  text += own;
  text += LoadText(IDS_END_OF);
  text += type_name;
  text += "\r\n";
  return false;
}

// ---- the set -------------------------------------------------------------------------------

CMsgSetRequest::~CMsgSetRequest() {
  requests_.clear();  // each request releases its object
  attributes_ = nullptr;
}

CMsgSetRequest* CMsgSetRequest::FromInterface(IMsgSetRequest* request) noexcept {
  void* self = nullptr;
  // Only sets of this library answer this identifier, through QueryExtra. That returns a
  // CMsgSetRequest pointer as void*, so the cast below must name exactly that class.
  if (!request || FAILED(request->QueryInterface(kSelfIid, &self)) || !self) return nullptr;
  auto* set = static_cast<CMsgSetRequest*>(self);
  set->Release();  // the caller holds the set through `request`
  return set;
}

HRESULT CMsgSetRequest::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == kvcom::IidOf<IMsgSetRequest>() ? S_OK : S_FALSE;
}

// The attributes object is made on first request, even when pVal is null, and later calls return
// the same one. Until then the set has no onError, which VerifySet reports as missing.
HRESULT CMsgSetRequest::get_Attributes(IAttributesRqSet** pVal) {
  if (!attributes_) {
    if (pVal) *pVal = nullptr;
    CAttributesRqSet* made = CAttributesRqSet::CreateRaw();
    if (!made) return E_OUTOFMEMORY;
    attributes_ = kvcom::Adopt(made);
  }
  if (!pVal) return S_OK;
  IAttributesRqSet* attributes = attributes_.Get();
  // The caller gets a reference of its own beside the one the set keeps.
  attributes->AddRef();
  *pVal = attributes;
  return S_OK;
}

// Attributes and version stay as they are. Request numbers restart at 0, because Append takes them
// from the size of the list.
HRESULT CMsgSetRequest::ClearRequests() {
  requests_.clear();
  return S_OK;
}

std::string DoctypeSystemId() {
  // Every document needs it; the store is read again only when it has changed.
  static kvcom::registry::CachedString cached(kSettingsKey, kDoctypeSystemIdValue);
  auto setting = cached.Get();
  return setting && !setting->empty() ? *setting : std::string(kKVXMLDoctypeSystemId);
}

void CMsgSetRequest::WriteDocument(XMLBuilderInterface& builder) {
  builder.OpenAggregate("KVXML");
  builder.OpenAggregate("KVXMLMsgsRq");
  // Attributes belong to the element just opened, so they must be written before the first request
  // adds a child.
  if (attributes_) attributes_->WriteAttributes(builder);
  for (XMLRequest& request : requests_) request.ToXML("", builder);
  builder.CloseAggregate("KVXMLMsgsRq");
  builder.CloseAggregate("KVXML");
}

HRESULT CMsgSetRequest::ToXMLString(BSTR* kvXMLRequest) {
  KVCOM_TRY
  if (!kvXMLRequest) return E_POINTER;
  // The written text goes straight into the BSTR's block, converted on the way: the document
  // is not copied into a string first.
  XMLBuilder builder(version_.major_version, version_.minor_version, DoctypeSystemId());
  WriteDocument(builder);
  *kvXMLRequest = kvcom::AllocBstrUtf8(builder.View());
  return *kvXMLRequest ? S_OK : E_OUTOFMEMORY;
  KVCOM_CATCH
}

// Checks every request instead of stopping at the first failure, so the text covers all of them.
bool CMsgSetRequest::VerifySet(std::string& text) {
  bool ok = true;
  if (!attributes_ || !attributes_->OnErrorSet()) {
    text = FormatMissingOnError();
    ok = false;
  }
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    std::string own;
    if (requests_[i].Verify(true, own)) continue;
    // A lone request needs no label. With two requests of which the second fails, the label gets
    // index 1, the same number as its requestID.
    if (requests_.size() > 1) text += FormatRequestError(static_cast<int>(i), requests_[i].Name());
    text += own;
    ok = false;
  }
  return ok;
}

// A set that fails verification is a normal outcome: the call still returns S_OK and isOK carries
// the answer. Either pointer may be null.
HRESULT CMsgSetRequest::Verify(BSTR* errorMsg, VARIANT_BOOL* isOK) {
  KVCOM_TRY
  std::string text;
  const bool ok = VerifySet(text);
  if (!ok && errorMsg) *errorMsg = kvcom::AllocBstrUtf8(text);
  if (isOK) *isOK = ok ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
  KVCOM_CATCH
}

// With since_minor 1, version 1.0 is refused (0 < 1) while 1.1 and any other major version pass;
// since_minor 0 passes everywhere. A new set starts at 1.0, so SetMessageVersion has to come
// before appending newer requests.
HRESULT CMsgSetRequest::CheckRequestSupported(int, int since_minor) {
  // Six requests came with kvXML 1.1.
  if (since_minor > 0 && version_.major_version == 1 && version_.minor_version < since_minor)
    return SetLibraryError(KV_E_NOT_IN_VERSION, GUID_NULL, IDS_NOT_IN_VERSION);
  return S_OK;
}

HRESULT CMsgSetRequest::Append(const char* name, IKVBase* object) {
  try {
    // The size before insertion becomes the requestID, so the first request is 0 and the numbers
    // follow document order. A null object is allowed and marks a request that has none.
    requests_.emplace_back(static_cast<int>(requests_.size()), name, kvcom::ComPtr<IKVBase>(object));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CMsgSetRequest::AppendEmptyRequest(int tag, const char* name, int since_minor) {
  KVCOM_TRY
  const HRESULT hr = CheckRequestSupported(tag, since_minor);
  // A refused request is never added and so uses up no requestID.
  if (FAILED(hr)) return hr;
  return Append(name, nullptr);
  KVCOM_CATCH
}

}  // namespace kvfc1
