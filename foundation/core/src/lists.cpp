/*
 * Implements lists of strings, account types, references and typed elements, together with the
 * reference object itself. Each list faces two ways: COM clients fill it and read it by index,
 * while the XML side writes it with ToXML and may fill it through HandleElement or
 * HandleAggregate, both working on the same vector. Lists of objects own one COM reference for
 * each element and pass their creation settings on to the elements they make. Client calls report
 * trouble as an HRESULT, whereas the XML side throws.
 */
#include "kvfc1/lists.h"

#include <algorithm>
#include <limits>

#include "kvfc1/tags.h"
#include "kvfc1/text.h"
#include "kvfc1/value_text.h"
#include "text/utf.h"

namespace kvfc1 {
namespace {

constexpr char kInternalError[] = "Internal error.";
constexpr std::string_view kUnknownValue = "Unknown value";

std::string_view TextOr(const std::string_view* text) { return text ? std::string_view(*text) : kUnknownValue; }

[[noreturn]] void ThrowFormatted(std::string_view format, std::initializer_list<FormatArg> args) {
  throw SAXParseHandlerException(FormatText(format, args));
}

// "<C><class name>::HandleAggregate() unexpected agg tag id %d." and its siblings: the class's
// own name leads every message of a list.
std::string ListMessage(std::string_view class_name, std::string_view what) {
  std::string format = "C";
  format.append(class_name);
  format.append(what);
  return format;
}

// Makes the type object at the first request and keeps it in the caller's cache, so later calls
// return the same object with one more reference. A null out is accepted: the object is made and
// cached, and S_OK is returned.
HRESULT TypeObject(kvcom::ComPtr<IObjectType>& cache, SHORT value, std::string_view name, IObjectType** out) {
  HRESULT hr = S_OK;
  if (!cache) {
    IObjectType* made = nullptr;
    hr = CObjectType::Create(&made, value, name);
    if (FAILED(hr)) return hr;
    cache.Attach(made);
  }
  if (out) {
    *out = cache.Get();
    (*out)->AddRef();
  }
  return hr;
}

// The negative test comes before the cast, which would turn -1 into a huge unsigned number. With
// three elements 0 to 2 pass and 3 is refused; an empty list refuses every index.
HRESULT CheckIndex(LONG index, std::size_t size) {
  return (index < 0 || static_cast<std::size_t>(index) >= size) ? KV_E_OUT_OF_RANGE : S_OK;
}

// A size beyond the range of LONG is capped at its maximum, since a plain cast could come out
// negative.
LONG CountAsLong(std::size_t size) {
  return static_cast<LONG>(std::min<std::size_t>(size, std::numeric_limits<LONG>::max()));
}

// Value lists and reference lists have their value semantics for Verify in common: a required
// list without data is reported, nothing else is checked.
bool VerifyNotEmpty(bool required, bool has_data, std::string& text) {
  if (required && !has_data) {
    AppendString(text, FormatListEmpty());
    return false;
  }
  return true;
}

[[noreturn]] void ThrowUnexpectedAttribute(int tag, const std::string_view* value) {
  ThrowFormatted("unexpected tag = %d with value %s.", {tag, TextOr(value)});
}

}  // namespace

// ---- the typed-list shape ------------------------------------------------------------------

TypedListCore::~TypedListCore() {
  // Elements are released from last to first. This gives back the list's own reference, so an
  // element that a client still holds lives on after the list.
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) it->object->Release();
}

HRESULT TypedListCore::TypeOf(IObjectType** out) {
  return TypeObject(type_, info_->object_type, info_->class_name, out);
}

// Lends the element without AddRef, so a caller that passes it on to a client has to add the
// reference itself. The index is checked, out is not: it must point to a valid variable.
HRESULT TypedListCore::ElementAt(LONG index, IUnknown** out) const noexcept {
  const HRESULT hr = CheckIndex(index, elements_.size());
  if (FAILED(hr)) return hr;
  *out = elements_[static_cast<std::size_t>(index)].object;
  return S_OK;
}

HRESULT TypedListCore::CountOf(LONG* out) const noexcept {
  if (!out) return E_POINTER;
  *out = CountAsLong(elements_.size());
  return S_OK;
}

// Appends a new element and returns it to the client. A list that is not writable answers S_OK
// with a null pointer, so success alone does not prove that there is an element. Out must not be
// null, as it is cleared at once.
HRESULT TypedListCore::AppendNew(IUnknown** out) noexcept {
  *out = nullptr;
  if (!writable_) return S_OK;
  IUnknown* element = nullptr;
  const HRESULT hr = info_->create_element(&element, kNoLimit, writable_, version_.Get());
  if (FAILED(hr)) return hr;
  // Growing the vector can throw after the element exists. The handler releases the element, which
  // the list does not own yet, and turns the exception into an HRESULT because the method is
  // noexcept.
  try {
    // The node pointer is kept beside the object so that writing and verifying need not look it up
    // again. The destructor releases only the object, not this pointer.
    elements_.push_back({element, AsKVNode(element)});
  } catch (...) {
    element->Release();
    return E_OUTOFMEMORY;
  }
  element->AddRef();  // the list keeps the creator's reference, the caller gets this one
  *out = element;
  return S_OK;
}

// Writes the elements one after another under the same name, with no enclosing tag for the list;
// an empty list writes nothing.
void TypedListCore::ToXML(const char* name, XMLBuilderInterface& builder) {
  for (const ChildSlot& element : elements_) {
    if (!element.side) throw SAXParseHandlerException(kInternalError);
    static_cast<KVNode*>(element.side)->ToXML(name, builder);
  }
}

// An element counts as data even when it holds nothing itself, unlike in KVBaseRefList below,
// which asks its references.
bool TypedListCore::HasData() { return !elements_.empty(); }

// The required flag concerns only an empty list: elements that are present are verified as
// required even in an optional one. With three elements of which the second fails,
// FormatElementError gets index 1, the third is still checked and the result is false.
bool TypedListCore::Verify(bool required, std::string& text) {
  if (required && elements_.empty()) {
    AppendString(text, FormatListEmpty());
    return false;
  }
  bool valid = true;
  std::string element_text;
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    auto* sub = static_cast<KVNode*>(elements_[i].side);
    if (!sub) continue;
    // The buffer is shared by all rounds; without clearing, the finding of one element could be
    // repeated under the next.
    element_text.clear();
    if (!sub->Verify(true, element_text)) {
      // Every failing element is reported, one finding after the other.
      AppendString(text, FormatElementError(static_cast<int>(i), element_text));
      valid = false;
    }
  }
  return valid;
}

[[noreturn]] void TypedListCore::ThrowUnexpected(int tag, const std::string_view* text, bool element) const {
  if (element)
    ThrowFormatted(ListMessage(info_->class_name, "::HandleElement unexpected tag = %d with value %s."),
                   {tag, TextOr(text)});
  ThrowFormatted(ListMessage(info_->class_name, "::HandleAggregate() unexpected agg tag id %d."), {tag});
}

// The counterpart of AppendNew for the XML side. It does not stop at a list that is not writable,
// so a response can fill lists that clients may not extend; the flag is only handed on to the
// element. Failures leave as exceptions, and a failed creation is reported as an unexpected tag.
SAXParseable* TypedListCore::AppendForReading(int tag, const std::string_view* text, bool element) {
  IUnknown* made = nullptr;
  if (FAILED(info_->create_element(&made, kNoLimit, writable_, version_.Get())) || !made)
    ThrowUnexpected(tag, text, element);
  KVNode* reader = AsKVNode(made);
  try {
    // The element joins the list before its node is tested, so when the test below throws, the
    // list already owns the element and releases it in its destructor.
    elements_.push_back({made, reader});
  } catch (...) {
    made->Release();
    throw;
  }
  if (!reader) throw SAXParseHandlerException(kInternalError);
  return reader;
}

// In a kDirect list the new element is itself the reader of the aggregate. Otherwise the tag names
// something inside the new element, so the call is passed on and the reader found there is
// returned.
SAXParseable* TypedListCore::HandleAggregate(int tag) {
  SAXParseable* element = AppendForReading(tag, nullptr, false);
  return info_->dispatch == ListDispatch::kDirect ? element : element->HandleAggregate(tag);
}

// A kDirect list accepts aggregates only. In the other kind each call makes a new element for its
// one value, so two XML elements in a row give two list entries.
void TypedListCore::HandleElement(int tag, const std::string_view* text) {
  if (info_->dispatch == ListDispatch::kDirect) ThrowUnexpected(tag, text, true);
  AppendForReading(tag, text, true)->HandleElement(tag, text);
}

bool TypedListCore::HandleEmptyValue(int tag) {
  // Only a list of OR choices takes values: a new choice holds the empty one.
  if (info_->dispatch == ListDispatch::kDirect) return false;
  return AppendForReading(tag, nullptr, true)->HandleEmptyValue(tag);
}

void TypedListCore::HandleAttribute(int tag, const std::string_view* value) { ThrowUnexpectedAttribute(tag, value); }

void TypedListCore::EndAggregate(int) {}

// ---- CBSTRList -------------------------------------------------------------------------------

namespace {

constexpr kvcom::DispParam kBstrIn[] = {{"value", VT_BSTR, kvcom::kIn, nullptr}};
constexpr kvcom::DispParam kBstrRet[] = {{"value", VT_BSTR, kvcom::kRetval, nullptr}};
constexpr kvcom::DispParam kCountRet[] = {{"count", VT_I4, kvcom::kRetval, nullptr}};
constexpr kvcom::DispParam kGetAtBstr[] = {{"index", VT_I4, kvcom::kIn, nullptr},
                                           {"value", VT_BSTR, kvcom::kRetval, nullptr}};
const kvcom::DispMember kBSTRListMembers[] = {
    KVCOM_DISP_METHOD(IBSTRList, Add, 4, "method Add", kBstrIn),
    KVCOM_DISP_METHOD(IBSTRList, Count, 5, "method Count", kCountRet),
    KVCOM_DISP_METHOD(IBSTRList, GetAt, 6, "method GetAt", kGetAtBstr),
    KVCOM_DISP_METHOD(IBSTRList, GetMaxLength, 7, "method GetMaxLength", kBstrRet),
};

constexpr kvcom::DispParam kAccountTypeIn[] = {{"value", VT_I4, kvcom::kIn, "ENAccountType"}};
constexpr kvcom::DispParam kGetAtAccountType[] = {{"index", VT_I4, kvcom::kIn, nullptr},
                                                  {"value", VT_I4, kvcom::kRetval, "ENAccountType"}};
const kvcom::DispMember kENAccountTypeListMembers[] = {
    KVCOM_DISP_METHOD(IENAccountTypeList, Add, 4, "method Add", kAccountTypeIn),
    KVCOM_DISP_METHOD(IENAccountTypeList, Count, 5, "method Count", kCountRet),
    KVCOM_DISP_METHOD(IENAccountTypeList, GetAt, 6, "method GetAt", kGetAtAccountType),
};

constexpr kvcom::DispParam kListIDRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IKVIDType"}};
constexpr kvcom::DispParam kFullNameRet[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IKVStringType"}};
const kvcom::DispMember kKVBaseRefMembers[] = {
    KVCOM_DISP_PROPGET(IKVBaseRef, ListID, 4, "property ListID", kListIDRet),
    KVCOM_DISP_PROPGET(IKVBaseRef, FullName, 5, "property FullName", kFullNameRet),
};

constexpr kvcom::DispParam kGetAtRef[] = {{"index", VT_I4, kvcom::kIn, nullptr},
                                          {"item", VT_DISPATCH, kvcom::kRetval, "IKVBaseRef"}};
constexpr kvcom::DispParam kAppendRef[] = {{"item", VT_DISPATCH, kvcom::kRetval, "IKVBaseRef"}};
const kvcom::DispMember kKVBaseRefListMembers[] = {
    KVCOM_DISP_METHOD(IKVBaseRefList, GetAt, 4, "method GetAt", kGetAtRef),
    KVCOM_DISP_METHOD(IKVBaseRefList, Count, 5, "method Count", kCountRet),
    KVCOM_DISP_METHOD(IKVBaseRefList, Append, 6, "method Append", kAppendRef),
};

}  // namespace

const kvcom::DispInterface kDispIBSTRList{"IBSTRList",       kvcom::IidOf<IBSTRList>(), "IBSTRList Interface",
                                         &kDispIKVBase,     kBSTRListMembers,          std::size(kBSTRListMembers)};
const kvcom::DispInterface kDispIENAccountTypeList{"IENAccountTypeList",
                                                  kvcom::IidOf<IENAccountTypeList>(),
                                                  "IENAccountTypeList Interface",
                                                  &kDispIKVBase,
                                                  kENAccountTypeListMembers,
                                                  std::size(kENAccountTypeListMembers)};
const kvcom::DispInterface kDispIKVBaseRef{"IKVBaseRef",   kvcom::IidOf<IKVBaseRef>(), "IKVBaseRef Interface",
                                          &kDispIKVBase,  kKVBaseRefMembers,          std::size(kKVBaseRefMembers)};
const kvcom::DispInterface kDispIKVBaseRefList{"IKVBaseRefList",
                                              kvcom::IidOf<IKVBaseRefList>(),
                                              "IKVBaseRefList Interface",
                                              &kDispIKVBase,
                                              kKVBaseRefListMembers,
                                              std::size(kKVBaseRefListMembers)};

std::span<const kvcom::DispInterface* const> CoreDispInterfaces() {
  // Static storage keeps the returned view valid after the call. The other four tables name
  // kDispIKVBase as their base.
  static const kvcom::DispInterface* const kAll[] = {&kDispIKVBase, &kDispIBSTRList, &kDispIENAccountTypeList,
                                                     &kDispIKVBaseRef, &kDispIKVBaseRefList};
  return kAll;
}

namespace {

// Keeps its items as UTF-16, the form clients pass in, and converts only when XML is read or
// written. Lengths are therefore counted in UTF-16 units on both paths.
class BSTRList final : public NodeObject<BSTRList, kvcom::DispatchOf<IBSTRList>>, public KVNode {
 public:
  explicit BSTRList(int max_length) : max_length_(max_length) {}

  HRESULT get_Type(IObjectType** out) override { return TypeObject(type_, otBSTRList, "BSTRList", out); }

  HRESULT Add(BSTR value) override {
    KVCOM_TRY
    const std::u16string_view text = kvcom::BstrView(value);
    // A maximum of zero or less switches the check off. With 3, "abc" is stored and "abcd" returns
    // KV_E_TOO_LONG; a character outside the basic plane counts as two.
    if (max_length_ > 0 && text.size() > static_cast<std::size_t>(max_length_)) return KV_E_TOO_LONG;
    items_.emplace_back(text);
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT Count(LONG* out) override {
    if (!out) return E_POINTER;
    *out = CountAsLong(items_.size());
    return S_OK;
  }
  // A bad index is reported before out is looked at, and a null out with a good index returns
  // S_OK. The string returned is a fresh copy that the caller has to free.
  HRESULT GetAt(LONG index, BSTR* out) override {
    const HRESULT hr = CheckIndex(index, items_.size());
    if (FAILED(hr) || !out) return hr;
    BSTR copy = kvcom::AllocBstr(items_[static_cast<std::size_t>(index)]);
    if (!copy) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
  }
  HRESULT GetMaxLength(BSTR* out) override {
    if (!out) return E_POINTER;
    KVCOM_TRY
    BSTR text = max_length_ == kNoLimit ? SysAllocString(u"") : LongToBSTR(max_length_);
    if (!text) return E_OUTOFMEMORY;
    *out = text;
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT VerifyAsRequired(BSTR*, VARIANT_BOOL* isOK) override {
    if (isOK) *isOK = VARIANT_TRUE;
    return S_OK;
  }

  void ToXML(const char* name, XMLBuilderInterface& builder) override {
    std::string text;
    for (const std::u16string& item : items_) {
      // The conversion appends to its target, so the buffer has to be emptied for each item.
      text.clear();
      // As the 8-bit text of the item: up to its first NUL character.
      kvtext::AppendUtf16ToUtf8(std::u16string_view(item).substr(0, item.find(u'\0')), text);
      builder.WriteElement(name, text);
    }
  }
  bool HasData() override { return !items_.empty(); }
  bool Verify(bool required, std::string& text) override { return VerifyNotEmpty(required, HasData(), text); }

  SAXParseable* HandleAggregate(int tag) override {
    ThrowFormatted("CBSTRList::HandleAggregate() unexpected agg tag id %d.", {tag});
  }
  void HandleElement(int, const std::string_view* text) override {
    // Read as the client's Add would take it; a text beyond the maximum is dropped quietly.
    const std::u16string value = kvtext::Utf8ToUtf16(text ? std::string_view(*text) : std::string_view());
    // The length is taken after the conversion to match Add: a text of two bytes in UTF-8 may be a
    // single unit here.
    if (max_length_ > 0 && value.size() > static_cast<std::size_t>(max_length_)) return;
    items_.push_back(value);
  }
  void HandleAttribute(int tag, const std::string_view* value) override { ThrowUnexpectedAttribute(tag, value); }
  void EndAggregate(int) override {}

 private:
  std::vector<std::u16string> items_;
  int max_length_;
  kvcom::ComPtr<IObjectType> type_;
};

}  // namespace

HRESULT CBSTRList::Create(IBSTRList** out, int maxLength, bool) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  BSTRList* list = BSTRList::CreateRaw(maxLength);
  if (!list) return E_OUTOFMEMORY;
  *out = list;
  return S_OK;
}

// ---- CENAccountTypeList ------------------------------------------------------------------------

namespace {

// Stores the numbers, unlike the enum value objects, which store words; the word is looked up for
// output only when XML is written.
class ENAccountTypeList final : public NodeObject<ENAccountTypeList, kvcom::DispatchOf<IENAccountTypeList>>,
                                public KVNode {
 public:
  HRESULT get_Type(IObjectType** out) override {
    return TypeObject(type_, otENAccountTypeList, "ENAccountTypeList", out);
  }
  HRESULT Add(ENAccountType value) override {
    // Only the values 0 to 15 have a word in the table. Refusing the rest here means that ToXML
    // finds a word for what the list holds, such as "Bank" for 2.
    if (!LookupEnumName(EnumTableOf<ENAccountType>(), value)) return KV_E_ENUM_RANGE;
    KVCOM_TRY
    items_.push_back(value);
    return S_OK;
    KVCOM_CATCH
  }
  HRESULT Count(LONG* out) override {
    if (!out) return E_POINTER;
    *out = CountAsLong(items_.size());
    return S_OK;
  }
  HRESULT GetAt(LONG index, ENAccountType* out) override {
    const HRESULT hr = CheckIndex(index, items_.size());
    if (FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = items_[static_cast<std::size_t>(index)];
    return S_OK;
  }
  HRESULT VerifyAsRequired(BSTR*, VARIANT_BOOL* isOK) override {
    if (isOK) *isOK = VARIANT_TRUE;
    return S_OK;
  }

  void ToXML(const char* name, XMLBuilderInterface& builder) override {
    for (ENAccountType value : items_) {
      const char* word = LookupEnumName(EnumTableOf<ENAccountType>(), value);
      builder.WriteElement(name, word ? std::string_view(word) : std::string_view());
    }
  }
  bool HasData() override { return !items_.empty(); }
  bool Verify(bool required, std::string& text) override { return VerifyNotEmpty(required, HasData(), text); }

  SAXParseable* HandleAggregate(int tag) override {
    ThrowFormatted("CENAccountTypeList::HandleAggregate() unexpected agg tag id %d.", {tag});
  }
  // Account-type lists stand only in requests.
  void HandleElement(int, const std::string_view*) override { throw SAXParseHandlerException(kInternalError); }
  void HandleAttribute(int tag, const std::string_view* value) override { ThrowUnexpectedAttribute(tag, value); }
  void EndAggregate(int) override {}

 private:
  std::vector<ENAccountType> items_;
  kvcom::ComPtr<IObjectType> type_;
};

}  // namespace

HRESULT CENAccountTypeList::Create(IENAccountTypeList** out, bool) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  ENAccountTypeList* list = ENAccountTypeList::CreateRaw();
  if (!list) return E_OUTOFMEMORY;
  *out = list;
  return S_OK;
}

// ---- CKVBaseRef ------------------------------------------------------------------------------

namespace {

// The order is fixed by kListID and kFullName, which index these entries. The kNoLimit given for
// FullName is not the final word, since KVBaseRef::ChildLimit answers with the limit of the single
// reference.
constexpr ChildInfo kRefChildren[] = {
    {tag::ListID, ChildKind::kValue, kParsed, kNoLimit, &CreateChild<&CKVIDType::Create>},
    {tag::FullName, ChildKind::kValue, kParsed, kNoLimit, &CreateChild<&CKVStringType::Create>},
};
constexpr ClassInfo kRefInfo{"KVBaseRef", otKVBaseRef, GroupKind::kElement, kRefChildren};
constexpr std::size_t kListID = 0;
constexpr std::size_t kFullName = 1;

class KVBaseRef final : public Aggregate<KVBaseRef, IKVBaseRef, 2> {
 public:
  explicit KVBaseRef(int full_name_max) noexcept : Aggregate(kRefInfo), full_name_max_(full_name_max) {}

  HRESULT get_ListID(IKVIDType** out) override { return GetChild(kListID, out); }
  HRESULT get_FullName(IKVStringType** out) override { return GetChild(kFullName, out); }

  // A reference asks only for one of its two parts.
  bool Verify(bool required, std::string& text) override {
    // An optional reference passes in any state. A required one passes with a FullName and no
    // ListID, or the other way round, and fails only when both are without a value.
    if (!required || HasValue(kListID) || HasValue(kFullName)) return true;
    AppendString(text, FormatRequiredObjectEmpty());
    return false;
  }

 protected:
  // The limit for FullName comes from whoever created the reference, so two references can differ
  // in it; ListID keeps the limit of the base class.
  int ChildLimit(std::size_t index) const override {
    return index == kFullName ? full_name_max_ : KVCoreBase::ChildLimit(index);
  }

 private:
  bool HasValue(std::size_t index) {
    ChildAt(index);  // a value read from a response is made from its kept text first
    const BasicPropertyType* value = ValueAt(index);
    return value && value->HasValue();
  }

  int full_name_max_;
};

}  // namespace

HRESULT CKVBaseRef::Create(IKVBaseRef** out, int fullNameMax, bool writable) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  KVBaseRef* ref = KVBaseRef::CreateRaw(fullNameMax);
  if (!ref) return E_OUTOFMEMORY;
  // The flag is set before the pointer is handed out, so no client meets a reference without its
  // settings.
  ref->SetCreation(writable, nullptr);
  *out = ref;
  return S_OK;
}

// ---- CKVBaseRefList ----------------------------------------------------------------------------

namespace {

// Owns one reference for each pointer in its vector, taken over from the creator and given back in
// the destructor. It has its own storage instead of building on TypedListCore, and therefore its
// own rules for HasData and Verify.
class KVBaseRefList final : public NodeObject<KVBaseRefList, kvcom::DispatchOf<IKVBaseRefList>>,
                            public KVNode {
 public:
  KVBaseRefList(int full_name_max, bool writable) noexcept : full_name_max_(full_name_max), writable_(writable) {}
  ~KVBaseRefList() override {
    for (auto it = references_.rbegin(); it != references_.rend(); ++it) (*it)->Release();
  }

  HRESULT get_Type(IObjectType** out) override { return TypeObject(type_, otKVBaseRefList, "KVBaseRefList", out); }
  HRESULT GetAt(LONG index, IKVBaseRef** out) override {
    const HRESULT hr = CheckIndex(index, references_.size());
    if (FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = references_[static_cast<std::size_t>(index)];
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT Count(LONG* out) override {
    if (!out) return E_POINTER;
    *out = CountAsLong(references_.size());
    return S_OK;
  }
  HRESULT Append(IKVBaseRef** out) override {
    if (out) *out = nullptr;
    // A list that is not writable stays unchanged and still answers S_OK, so the client has to
    // look at the pointer.
    if (!writable_) return S_OK;
    IKVBaseRef* ref = nullptr;
    const HRESULT hr = NewRef(&ref);
    if (FAILED(hr)) return hr;
    // A null out is allowed: the reference is appended all the same and can be reached with GetAt.
    // Otherwise the object now has two owners, the list and the caller.
    if (out) {
      ref->AddRef();
      *out = ref;
    }
    return S_OK;
  }
  HRESULT VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK) override {
    return VerifyAsRequiredOf(*this, errorMessage, isOK);
  }
  HRESULT Reserved(LONG) override { return S_OK; }

  void ToXML(const char* name, XMLBuilderInterface& builder) override {
    for (IKVBaseRef* ref : references_) {
      XMLBuildable* sub = AsXMLBuildable(ref);
      if (!sub) throw SAXParseHandlerException(kInternalError);
      sub->ToXML(name, builder);
    }
  }
  // Two appended but empty references still count as no data, so a required list of them fails
  // Verify. A reference without an XML side counts as empty here, while ToXML throws for it.
  bool HasData() override {
    return std::any_of(references_.begin(), references_.end(), [](IKVBaseRef* ref) {
      XMLBuildable* sub = AsXMLBuildable(ref);
      return sub && sub->HasData();
    });
  }
  // The references are not verified one by one.
  bool Verify(bool required, std::string& text) override { return VerifyNotEmpty(required, HasData(), text); }

  // Does not look at writable_, so a response can fill a list that clients cannot extend. The list
  // already owns the new reference when its reader is looked up, so the exception for a missing
  // reader leaks nothing.
  SAXParseable* HandleAggregate(int tag) override {
    IKVBaseRef* ref = nullptr;
    if (FAILED(NewRef(&ref))) ThrowFormatted("CKVBaseRefList::HandleAggregate() unexpected agg tag id %d.", {tag});
    SAXParseable* reader = AsSAXParseable(ref);
    if (!reader) throw SAXParseHandlerException(kInternalError);
    return reader;
  }
  void HandleElement(int tag, const std::string_view* text) override {
    ThrowFormatted("CKVBaseRefList::HandleElement unexpected tag = %d with value %s.", {tag, TextOr(text)});
  }
  void HandleAttribute(int tag, const std::string_view* value) override { ThrowUnexpectedAttribute(tag, value); }
  void EndAggregate(int) override {}

 private:
  // Makes a reference and appends it; the list holds the creator's reference.
  HRESULT NewRef(IKVBaseRef** out) noexcept {
    IKVBaseRef* ref = nullptr;
    const HRESULT hr = CKVBaseRef::Create(&ref, full_name_max_, writable_);
    if (FAILED(hr)) return hr;
    // If the vector cannot grow, the list does not own the reference yet, so it is released here.
    // On success out receives a borrowed pointer, and Append adds a reference before passing it to
    // a client.
    try {
      references_.push_back(ref);
    } catch (...) {
      ref->Release();
      return E_OUTOFMEMORY;
    }
    *out = ref;
    return S_OK;
  }

  std::vector<IKVBaseRef*> references_;
  kvcom::ComPtr<IObjectType> type_;
  // Handed unchanged to each reference the list makes, as the limit for its FullName.
  int full_name_max_;
  bool writable_;
};

}  // namespace

HRESULT CKVBaseRefList::Create(IKVBaseRefList** out, int fullNameMax, bool writable, VersionContext) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  KVBaseRefList* list = KVBaseRefList::CreateRaw(fullNameMax, writable);
  if (!list) return E_OUTOFMEMORY;
  *out = list;
  return S_OK;
}

}  // namespace kvfc1
