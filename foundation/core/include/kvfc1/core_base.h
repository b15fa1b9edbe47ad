// The aggregate base of every generated element class, and what it stands on: the writing and
// reading sides every object of the model shares (XMLBuildable, SAXParseable), the exception
// that ends a response parse, the verification texts, and IKVBase's dispatch table (IKVBase
// itself is in base_interfaces.h, for clients).
//
// Table-driven: a class describes itself once, in a static ClassInfo (element name, object
// type, group kind and its children in document order, each with tag, kind, required flag,
// limit and creator). KVCoreBase implements from that table, once for all classes, the child
// getters, writing (ToXML, HasData), verification (Verify with every text), Type, and both SAX
// handlers. A generated class adds only its interface and one-line getters:
//
//   class CAddress final : public kvfc1::Aggregate<CAddress, IAddress, 7> {
//    public:
//     CAddress() : Aggregate(kAddressInfo) {}
//     HRESULT get_Addr1(IKVStringType** out) override { return GetChild(0, out); }
//     ...
//   };
//
// and its table:
//
//   constexpr kvfc1::ChildInfo kAddressChildren[] = {
//       {tag::Addr1, ChildKind::kValue, 0, 41, &CreateChild<&CKVStringType::Create>},  ...};
//   constexpr kvfc1::ClassInfo kAddressInfo{"Address", 349, GroupKind::kElement, kAddressChildren};
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "com/arena.h"
#include "com/dispatch.h"
#include "kvfc1/base_interfaces.h"
#include "kvfc1/basic_property.h"
#include "kvfc1/object_type.h"
#include "kvfc1/xml_builder.h"

namespace kvfc1 {

extern const kvcom::DispInterface kDispIKVBase;

/// The kvXML version of a message set (or message-set response). Creators are handed its
/// address (null: no version known); every object keeps a copy of the pair, so that an object
/// that outlives its message set never reads freed memory. Only version-gated getters read it.
struct VersionPair {
  SHORT major_version = 1;
  SHORT minor_version = 0;
};
using VersionContext = const VersionPair*;

/// The copy of a version context that an object keeps: empty for a null context.
class KeptVersion {
 public:
  KeptVersion& operator=(VersionContext context) noexcept {
    has_ = context != nullptr;
    pair_ = has_ ? *context : VersionPair{};
    return *this;
  }
  /// The context to hand on to children: the kept copy's address, null when there is none.
  VersionContext Get() const noexcept { return has_ ? &pair_ : nullptr; }
  /// major * 10 + minor is below `version` (11 for 1.1); false without a context.
  bool Below(int version) const noexcept {
    return has_ && pair_.major_version * 10 + pair_.minor_version < version;
  }

 private:
  VersionPair pair_{};
  bool has_ = false;
};

// ---- the writing and the reading side ----------------------------------------------------

/// What every aggregate and list does for the request writer.
class XMLBuildable {
 public:
  /// Writes the object under `name` (empty or null: the object's own element name).
  virtual void ToXML(const char* name, XMLBuilderInterface& builder) = 0;
  virtual bool HasData() = 0;
  /// True when valid; findings are appended to `text`.
  virtual bool Verify(bool required, std::string& text) = 0;
  virtual ~XMLBuildable() = default;
};

/// What every object that reads a response element does for the response reader. Handlers
/// report a failure by throwing SAXParseHandlerException, which ends the parse.
class SAXParseable {
 public:
  /// The handler of the content of a child element with `tag`, or null.
  virtual SAXParseable* HandleAggregate(int tag) = 0;
  /// A child element with text (`text` null when there is none).
  virtual void HandleElement(int tag, const std::string_view* text) = 0;
  virtual void HandleAttribute(int tag, const std::string_view* value) = 0;
  virtual void EndAggregate(int tag) = 0;
  /// An element without children and without text (<Name/>): true when the handler takes it
  /// as a value that is present but empty; otherwise the reader takes it as an empty aggregate.
  virtual bool HandleEmptyValue(int tag) {
    (void)tag;
    return false;
  }

 protected:
  ~SAXParseable() = default;
};

/// VerifyAsRequired of every aggregate and typed list: Verify(true) into a new text; invalid
/// gives the text as a new BSTR in errorMessage and VARIANT_FALSE, valid VARIANT_TRUE
/// (errorMessage untouched). S_OK, or E_OUTOFMEMORY when memory runs out.
HRESULT VerifyAsRequiredOf(XMLBuildable& object, BSTR* errorMessage, VARIANT_BOOL* isOK) noexcept;

/// Both sides in one: every aggregate and every list of the model is a KVNode.
class KVNode : public XMLBuildable, public SAXParseable {};

/// Answered only by nodes of this library, with their node side: finding a child's node side
/// is then one QueryInterface rather than a cross-cast through the class hierarchy.
inline constexpr IID kIID_KVNode = kvcom::ProjectGuid("iid:kvfc1.KVNode.self");

/// The COM root of every node class (aggregates and lists).
template <class Derived, class... Interfaces>
class NodeObject : public kvcom::ComObject<Derived, Interfaces...> {
 public:
  void* QueryExtra(REFIID riid) {
    return riid == kIID_KVNode ? static_cast<KVNode*>(static_cast<Derived*>(this)) : nullptr;
  }
};

/// The node side of a held aggregate or list, or null for an object of another kind.
KVNode* AsKVNode(IUnknown* object) noexcept;
/// The side of a held child that writes and verifies it, or null when it has none.
XMLBuildable* AsXMLBuildable(IUnknown* object) noexcept;
/// The side of a held child that reads a response element, or null when it has none.
SAXParseable* AsSAXParseable(IUnknown* object) noexcept;

/// Thrown by SAX handlers (and by writing on an internal inconsistency); the response reader
/// turns its message into the parsing error of the whole response.
class SAXParseHandlerException : public std::exception {
 public:
  explicit SAXParseHandlerException(const char* message) : message_(message ? message : "") {}
  explicit SAXParseHandlerException(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// ---- verification texts ------------------------------------------------------------------

/// Findings are cut to this many characters before a parent wraps them.
inline constexpr std::size_t kNestedTextChars = 1900;

/// "<tag>: required field is missing\r\n"
std::string FormatMissingField(int tag);
/// "<tag>List: required list is empty\r\n"
std::string FormatRequiredListEmpty(int tag);
/// "<tag>:\r\n" + text (cut) + "End of <tag>\r\n"
std::string FormatObjectWrapper(int tag, std::string_view text);
/// "<tag>List:\r\n" + text (cut) + "End of <tag>List\r\n"
std::string FormatListWrapper(int tag, std::string_view text);
/// "OR object has multiple values\r\n"
std::string FormatORMultipleValues();
/// "Required object is empty\r\n"
std::string FormatRequiredObjectEmpty();
/// "List is empty \r\n"
std::string FormatListEmpty();
/// "element(<index>) - " + text (cut), no line end of its own.
std::string FormatElementError(int index, std::string_view text);
/// "Request[<index>]: <name>\r\n"
std::string FormatRequestError(int index, std::string_view name);
/// "Missing 'onError' attribute. \r\n"
std::string FormatMissingOnError();

// ---- class tables --------------------------------------------------------------------------

enum class GroupKind : std::uint8_t {
  kElement = 0,      // own start and end tag
  kOrChoice = 1,     // no tag of its own; at most one alternative may hold data
  kTransparent = 2,  // no tag of its own; children written into the parent's element
};

enum class ChildKind : std::uint8_t {
  kValue,          // a value or enum value object (BasicPropertyType)
  kAggregate,      // a generated aggregate or a reference
  kValueList,      // a string list or an account-type list
  kAggregateList,  // a typed list or a reference list
};

/// Flags of a child.
enum ChildFlag : std::uint8_t {
  kRequired = 1,  // must be present (no effect in an OR choice)
  kParsed = 2,    // the class's SAX handlers accept it (response classes)
};

/// ChildInfo::since of a child that every kvXML version has.
inline constexpr std::uint8_t kEveryVersion = 0;

/// Makes a child: `limit` is the table's (or the object's) limit, kNoLimit when none.
using ChildCreator = HRESULT (*)(IUnknown** out, int limit, bool writable, VersionContext context);

struct ClassInfo;

struct ChildInfo {
  int tag;
  ChildKind kind;
  std::uint8_t flags;
  int limit;
  ChildCreator create;
  /// The table of the child's class (of its elements' class for a list). Needed when that
  /// class is an OR choice: its alternatives stand in this element without a tag of the
  /// choice around them, and the handlers route their tags to the child. May be null otherwise.
  const ClassInfo* child_class = nullptr;
  /// The kvXML version the child needs, as major * 10 + minor (11 for 1.1): before it the
  /// getter refuses outside response reading. kEveryVersion for none.
  std::uint8_t since = kEveryVersion;

  constexpr bool Required() const { return (flags & kRequired) != 0; }
  constexpr bool IsList() const { return kind == ChildKind::kValueList || kind == ChildKind::kAggregateList; }
};

struct ClassInfo {
  const char* xml_name;  // the class element name ("PaymentMethodRet")
  SHORT object_type;     // its ENObjectType value
  GroupKind group;
  std::span<const ChildInfo> children;  // document order
  /// An object none of whose children holds data passes verification as required (a query
  /// asks for nothing then); otherwise it fails with "Required object is empty".
  bool empty_passes = false;
};

namespace detail {
template <class F>
struct CreatorTraits;
template <class I, class... A>
struct CreatorTraits<HRESULT (*)(I**, A...)> {
  using Interface = I;
  using Args = std::tuple<A...>;
};
template <class I, class... A>
struct CreatorTraits<HRESULT (*)(I**, A...) noexcept> : CreatorTraits<HRESULT (*)(I**, A...)> {};
}  // namespace detail

/// A ChildCreator over a class's own creator, whatever it takes of (limit, writable, context).
template <auto Create>
HRESULT CreateChild(IUnknown** out, int limit, bool writable, VersionContext context) {
  using Traits = detail::CreatorTraits<decltype(Create)>;
  using I = typename Traits::Interface;
  using Args = typename Traits::Args;
  I* made = nullptr;
  HRESULT hr;
  if constexpr (std::is_same_v<Args, std::tuple<int, bool, VersionContext>>) {
    hr = Create(&made, limit, writable, context);
  } else if constexpr (std::is_same_v<Args, std::tuple<int, bool>>) {
    hr = Create(&made, limit, writable);
  } else if constexpr (std::is_same_v<Args, std::tuple<bool, VersionContext>>) {
    (void)limit;
    hr = Create(&made, writable, context);
  } else if constexpr (std::is_same_v<Args, std::tuple<bool>>) {
    (void)limit;
    (void)context;
    hr = Create(&made, writable);
  } else {
    static_assert(sizeof(I) == 0, "unsupported creator signature");
  }
  *out = made;
  return hr;
}

// ---- the base --------------------------------------------------------------------------------

/// The value texts an object read from a response keeps until something asks for their value
/// objects, in one buffer, one entry after the other: the child's index, a flag byte, the
/// text's length (four bytes) and the text. A record of a large answer then costs one
/// allocation for all its values.
class KeptTexts {
 public:
  static constexpr std::size_t kHeader = 6;
  static constexpr std::uint8_t kEmpty = 1;  // flag: the element was empty (<Name/>)

  explicit KeptTexts(kvcom::ArenaAllocator<char> allocator) noexcept : allocator_(allocator) {}
  ~KeptTexts() {
    if (data_) allocator_.deallocate(data_, capacity_);
  }
  KeptTexts(const KeptTexts&) = delete;
  KeptTexts& operator=(const KeptTexts&) = delete;

  /// Where the buffer takes its memory from: the home of the object that keeps the texts.
  const kvcom::ArenaAllocator<char>& Allocator() const noexcept { return allocator_; }
  bool Empty() const noexcept { return size_ == 0; }
  /// Adds an entry; the buffer starts at `first_capacity` bytes (or what the entry needs).
  /// Throws std::bad_alloc when memory runs out or the buffer would pass 4 GB.
  void Append(std::size_t index, std::uint8_t flags, std::string_view text, std::size_t first_capacity) {
    const std::size_t need = std::size_t{size_} + kHeader + text.size();
    if (need > capacity_) Grow(need, first_capacity);
    char* entry = data_ + size_;
    entry[0] = static_cast<char>(index);
    entry[1] = static_cast<char>(flags);
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(entry + 2, &length, sizeof length);
    if (!text.empty()) std::memcpy(entry + kHeader, text.data(), text.size());
    size_ = static_cast<std::uint32_t>(need);
  }
  /// Visits every entry in the order they were added: f(index, flags, text).
  template <class F>
  void ForEach(F&& f) const {
    for (std::uint32_t at = 0; at < size_;) {
      const char* entry = data_ + at;
      std::uint32_t length;
      std::memcpy(&length, entry + 2, sizeof length);
      f(static_cast<std::uint8_t>(entry[0]), static_cast<std::uint8_t>(entry[1]),
        std::string_view(entry + kHeader, length));
      at += static_cast<std::uint32_t>(kHeader) + length;
    }
  }

 private:
  void Grow(std::size_t need, std::size_t first_capacity);

  char* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  kvcom::ArenaAllocator<char> allocator_;
};

/// A held child: its interface pointer (the one reference the parent owns) and, found once
/// when the child is made, its BasicPropertyType (a value) or KVNode (anything else), so
/// that writing, verifying and reading never search for them again.
struct ChildSlot {
  IUnknown* object = nullptr;
  void* side = nullptr;
};

class KVCoreBase : public KVNode {
 public:
  // XMLBuildable
  void ToXML(const char* name, XMLBuilderInterface& builder) override;
  bool HasData() override;
  bool Verify(bool required, std::string& text) override;
  ~KVCoreBase() override;
  /// See VerifyAsRequiredOf.
  virtual HRESULT VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK);
  /// The type object, made on the first call and kept; a null out is no error.
  virtual HRESULT Type(IObjectType** out);

  // SAXParseable: a value child marked kParsed takes the element's text, an aggregate child
  // the element's content, a list child a new element; the alternatives of an OR-choice child
  // (or of the choices of a list) go to that child. Any other tag gets the throwing default.
  SAXParseable* HandleAggregate(int tag) override;
  void HandleElement(int tag, const std::string_view* text) override;
  void HandleAttribute(int tag, const std::string_view* value) override;
  void EndAggregate(int tag) override;
  /// A declared value child written as an empty element is set empty.
  bool HandleEmptyValue(int tag) override;

  /// The index of the first child with `tag`, -1 when none.
  int GetElementIndex(int tag) const noexcept;

  /// Set by the creator right after construction; the version pair is copied.
  void SetCreation(bool writable, VersionContext context) noexcept {
    writable_ = writable;
    version_ = context;
  }
  bool Writable() const noexcept { return writable_; }
  /// The object's own copy of its version pair (null when it was made without one).
  VersionContext Context() const noexcept { return version_.Get(); }
  int CurrentTag() const noexcept { return current_tag_; }
  bool InParse() const noexcept { return in_parse_; }
  const ClassInfo& Info() const noexcept { return *info_; }
  /// The held child at `index` (no reference added; a value kept from a response is made
  /// first), null while missing.
  IUnknown* ChildAt(std::size_t index) noexcept {
    if (!Held(index) && !kept_.Empty()) EnsureChild(index);
    const ChildSlot* slot = Held(index);
    return slot ? slot->object : nullptr;
  }

 protected:
  /// `positions` has one byte per child of `info`, zeroed and owned by the derived class.
  KVCoreBase(const ClassInfo& info, std::uint8_t* positions) noexcept
      : info_(&info),
        positions_(positions),
        kept_(kvcom::ArenaAllocator<char>(kvcom::CurrentArena())),
        route_hint_(static_cast<std::uint16_t>(info.children.size() - 1)) {}
  KVCoreBase(const KVCoreBase&) = delete;
  KVCoreBase& operator=(const KVCoreBase&) = delete;

  /// The getter of child `index`: creates it when missing and the object is writable or being
  /// read, then hands it out with a new reference (null when still missing). A null out only
  /// creates. Returns the creation's failure, or 0x8004030B for a child of a later version.
  template <class I>
  HRESULT GetChild(std::size_t index, I** out) {
    return HandOut(EnsureChild(index), index, out);
  }
  /// The limit given to child `index` when it is made: the table's, unless the object has
  /// one of its own (a reference's FullName maximum).
  virtual int ChildLimit(std::size_t index) const { return info_->children[index].limit; }
  /// ortype of an OR choice: the index of the alternative made last, -1 for none.
  template <class E>
  HRESULT GetOrType(E* out) const noexcept {
    if (!out) return E_POINTER;
    *out = static_cast<E>(GetElementIndex(current_tag_));
    return S_OK;
  }

  HRESULT EnsureChild(std::size_t index);
  /// The value side of child `index` (a value child), null while missing.
  BasicPropertyType* ValueAt(std::size_t index) const noexcept {
    const ChildSlot* slot = Held(index);
    return slot ? static_cast<BasicPropertyType*>(slot->side) : nullptr;
  }
  /// The node side of child `index` (an aggregate or list child), null while missing.
  KVNode* NodeAt(std::size_t index) const noexcept {
    const ChildSlot* slot = Held(index);
    return slot ? static_cast<KVNode*>(slot->side) : nullptr;
  }

  /// The throwing defaults ("class %s got unexpected ...").
  [[noreturn]] void ThrowUnexpectedAggregate(int tag) const;
  [[noreturn]] void ThrowUnexpectedElement(int tag, const std::string_view* text) const;
  [[noreturn]] void ThrowUnexpectedAttribute(int tag, const std::string_view* value) const;

 private:
  template <class I>
  HRESULT HandOut(HRESULT hr, std::size_t index, I** out) {
    if (FAILED(hr) || !out) return hr;
    const ChildSlot* slot = Held(index);
    IUnknown* child = slot ? slot->object : nullptr;
    // The slot holds the pointer the child's creator returned as I*, so the cast is exact.
    *out = static_cast<I*>(child);
    if (child) child->AddRef();
    return S_OK;
  }
  /// The slot of child `index`, null while the child is missing.
  ChildSlot* Held(std::size_t index) const noexcept {
    const std::uint8_t position = positions_[index];
    return position ? &held_[position - 1] : nullptr;
  }
  /// A new slot for child `index` (missing so far); null when memory runs out.
  ChildSlot* AddSlot(std::size_t index) noexcept;
  void WriteChild(std::size_t index, XMLBuilderInterface& builder, std::string& text);
  SAXParseable* RouteAggregate(int tag);
  bool RouteElement(int tag, const std::string_view* text);
  /// A value read from a response is kept as its text until something asks for the value
  /// object: most values of a large answer are never looked at, and one object per value is
  /// what reading would otherwise cost.
  void KeepValue(std::size_t index, const std::string_view* text, bool empty);
  /// Makes the value objects of every kept text (before writing, verifying or HasData).
  void MakeKeptValues();
  /// The last kept entry of child `index` (a repeated element: the later text wins): true with
  /// its flags and text, false when there is none.
  bool FindKept(std::size_t index, std::uint8_t& flags, std::string_view& text) const noexcept;

  const ClassInfo* info_;
  // Children are held in a small array sized to what the object holds (most children of a
  // record read from a response are never made): positions_ maps a child's index to its
  // place there, plus one (0: missing).
  std::uint8_t* positions_;
  ChildSlot* held_ = nullptr;
  std::uint8_t held_count_ = 0;
  std::uint8_t held_capacity_ = 0;
  // The kept texts and the held array of an object made in an arena (a response's record) grow
  // in that arena while the response is read; the allocator is the object's home.
  KeptTexts kept_;
  kvcom::ComPtr<IObjectType> type_;
  KeptVersion version_;
  int current_tag_ = -1;
  bool writable_ = false;
  bool in_parse_ = false;
  std::uint16_t route_hint_;  // the child matched last: the handlers look for a tag after it
};

/// The COM object around a table-driven class: reference count and module lock, QueryInterface
/// (I, IKVBase, IDispatch, IUnknown), IDispatch from I's table, Type, the creator and the map
/// of its N children to the held ones (released latest made first when the object dies).
template <class Derived, class I, std::size_t N>
class Aggregate : public NodeObject<Derived, kvcom::DispatchOf<I>>, public KVCoreBase {
  static_assert(N < 255, "a child's place in the held array is one byte");

 public:
  /// C<Name>::Create: a new object for I with one reference, the caller's; S_OK or
  /// E_OUTOFMEMORY (out null).
  static HRESULT Create(I** out, bool writable, VersionContext context) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    Derived* object = Derived::CreateRaw();
    if (!object) return E_OUTOFMEMORY;
    object->SetCreation(writable, context);
    *out = object;
    return S_OK;
  }

  HRESULT get_Type(IObjectType** out) override { return KVCoreBase::Type(out); }

 protected:
  explicit Aggregate(const ClassInfo& info) noexcept : KVCoreBase(info, positions_) {}

 private:
  std::uint8_t positions_[N > 0 ? N : 1] = {};
};

/// The dispatch tables of IKVBase and of the list and reference interfaces, for the type library.
std::span<const kvcom::DispInterface* const> CoreDispInterfaces();

}  // namespace kvfc1

KVCOM_DISPATCH_TABLE(IKVBase, ::kvfc1::kDispIKVBase);
