// Lists of repeated children: the one typed-list shape of the generated lists (direct lists
// and lists of OR choices alike), the string list, the account-type list, and the list-record
// reference with its list. The interfaces of the last four are in list_interfaces.h, for
// clients; their classes and dispatch tables are here.
//
// A typed list is one template over a small traits class. Its interface is declared by the
// generator alone (kvfc1/interfaces.h), which writes, per list,
//
//   struct PaymentMethodRetListTraits {
//     using Interface = IPaymentMethodRetList;
//     using Element = IPaymentMethodRet;
//     static constexpr const char* kClassName = "PaymentMethodRetList";
//     static constexpr SHORT kObjectType = 407;
//     static constexpr kvfc1::ListDispatch kDispatch = kvfc1::ListDispatch::kDirect;
//     static constexpr auto kCreateElement = &CPaymentMethodRet::Create;
//   };
//   using CPaymentMethodRetList = kvfc1::TypedList<PaymentMethodRetListTraits>;
//
// Interface members after Type (dispatch identifier 1) have identifiers 4 upward in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvfc1/core_base.h"
#include "kvfc1/enums.h"
#include "kvfc1/errors.h"
#include "kvfc1/list_interfaces.h"
#include "kvfc1/values.h"

namespace kvfc1 {

extern const kvcom::DispInterface kDispIBSTRList;
extern const kvcom::DispInterface kDispIENAccountTypeList;
extern const kvcom::DispInterface kDispIKVBaseRef;
extern const kvcom::DispInterface kDispIKVBaseRefList;

// ---- the typed-list shape ------------------------------------------------------------------

/// How a list hands a response element to a new element.
enum class ListDispatch : std::uint8_t {
  kDirect,          // the new element reads the element itself
  kThroughElement,  // the new element is an OR choice: it gets the tag and makes the alternative
};

struct ListInfo {
  const char* class_name;  // "PaymentMethodRetList"
  SHORT object_type;
  ListDispatch dispatch;
  ChildCreator create_element;  // the element class's creator (limit unused)
};

/// Everything of a typed list that does not depend on its interface.
class TypedListCore : public KVNode {
 public:
  void ToXML(const char* name, XMLBuilderInterface& builder) override;
  bool HasData() override;
  bool Verify(bool required, std::string& text) override;
  ~TypedListCore() override;

  SAXParseable* HandleAggregate(int tag) override;
  void HandleElement(int tag, const std::string_view* text) override;
  bool HandleEmptyValue(int tag) override;
  void HandleAttribute(int tag, const std::string_view* value) override;
  void EndAggregate(int tag) override;

  /// The version pair is copied.
  void SetCreation(bool writable, VersionContext context) noexcept {
    writable_ = writable;
    version_ = context;
  }
  bool Writable() const noexcept { return writable_; }
  /// The list's own copy of its version pair, handed to every element it makes.
  VersionContext Context() const noexcept { return version_.Get(); }
  std::size_t Size() const noexcept { return elements_.size(); }
  const ListInfo& Info() const noexcept { return *info_; }

 protected:
  explicit TypedListCore(const ListInfo& info) noexcept
      : info_(&info), elements_(kvcom::ArenaAllocator<ChildSlot>(kvcom::CurrentArena())) {}
  TypedListCore(const TypedListCore&) = delete;
  TypedListCore& operator=(const TypedListCore&) = delete;

  HRESULT TypeOf(IObjectType** out);
  /// The element at `index` (no reference added); 0x80040303 out of range.
  HRESULT ElementAt(LONG index, IUnknown** out) const noexcept;
  HRESULT CountOf(LONG* out) const noexcept;
  /// Writable: makes, appends and hands out a new element (one more reference for the
  /// caller). Read-only: *out null, S_OK.
  HRESULT AppendNew(IUnknown** out) noexcept;

 private:
  /// Makes and appends a new element for a response element; throws the list's "unexpected"
  /// message when it cannot be made, "Internal error." when it has no reading side.
  SAXParseable* AppendForReading(int tag, const std::string_view* text, bool element);
  [[noreturn]] void ThrowUnexpected(int tag, const std::string_view* text, bool element) const;

  const ListInfo* info_;
  // Each holds one reference; side is the element's KVNode. A list made in an arena (a
  // response's) grows there while the response is read, up to the largest arena block.
  std::vector<ChildSlot, kvcom::ArenaAllocator<ChildSlot>> elements_;
  kvcom::ComPtr<IObjectType> type_;
  KeptVersion version_;
  bool writable_ = false;
};

template <class Traits>
class TypedList final : public NodeObject<TypedList<Traits>, kvcom::DispatchOf<typename Traits::Interface>>,
                        public TypedListCore {
 public:
  using IList = typename Traits::Interface;
  using IElement = typename Traits::Element;

  TypedList() noexcept : TypedListCore(kInfo) {}

  /// C<Name>List::Create: a new, empty list with one reference, the caller's.
  static HRESULT Create(IList** out, bool writable, VersionContext context) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    TypedList* list = TypedList::CreateRaw();
    if (!list) return E_OUTOFMEMORY;
    list->SetCreation(writable, context);
    *out = list;
    return S_OK;
  }

  HRESULT get_Type(IObjectType** out) override { return TypeOf(out); }
  HRESULT GetAt(LONG index, IElement** out) override {
    IUnknown* element = nullptr;
    const HRESULT hr = ElementAt(index, &element);
    if (FAILED(hr)) return hr;
    if (!out) return E_POINTER;
    *out = static_cast<IElement*>(element);  // stored as the creator's IElement*
    element->AddRef();
    return S_OK;
  }
  HRESULT Count(LONG* out) override { return CountOf(out); }
  HRESULT Append(IElement** out) override {
    IUnknown* element = nullptr;
    const HRESULT hr = AppendNew(&element);
    if (out) {
      *out = static_cast<IElement*>(element);
    } else if (element) {
      element->Release();
    }
    return hr;
  }
  HRESULT VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK) override {
    return VerifyAsRequiredOf(*this, errorMessage, isOK);
  }

 private:
  static constexpr ListInfo kInfo{Traits::kClassName, Traits::kObjectType, Traits::kDispatch,
                                  &CreateChild<Traits::kCreateElement>};
};

// ---- value lists and references --------------------------------------------------------------

/// Creators; each sets *out to null first and gives the new object with one reference:
/// S_OK, E_OUTOFMEMORY, or E_POINTER for a null out.
struct CBSTRList {
  /// `maxLength` is kept unless it is kNoLimit; `writable` is not kept.
  static HRESULT Create(IBSTRList** out, int maxLength = kNoLimit, bool writable = false) noexcept;
};
struct CENAccountTypeList {
  static HRESULT Create(IENAccountTypeList** out, bool writable = false) noexcept;
};
struct CKVBaseRef {
  /// Its FullName gets at most `fullNameMax` characters (kNoLimit: any).
  static HRESULT Create(IKVBaseRef** out, int fullNameMax, bool writable) noexcept;
};
struct CKVBaseRefList {
  /// References made by Append and by the reader get `fullNameMax`; `context` is not kept.
  static HRESULT Create(IKVBaseRefList** out, int fullNameMax, bool writable, VersionContext context = nullptr) noexcept;
};

}  // namespace kvfc1

KVCOM_DISPATCH_TABLE(IBSTRList, ::kvfc1::kDispIBSTRList);
KVCOM_DISPATCH_TABLE(IENAccountTypeList, ::kvfc1::kDispIENAccountTypeList);
KVCOM_DISPATCH_TABLE(IKVBaseRef, ::kvfc1::kDispIKVBaseRef);
KVCOM_DISPATCH_TABLE(IKVBaseRefList, ::kvfc1::kDispIKVBaseRefList);
