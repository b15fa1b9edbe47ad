#include "kvfc1/core_base.h"

#include "kvfc1/basic_property.h"
#include "kvfc1/errors.h"
#include "kvfc1/strings.h"
#include "kvfc1/tags.h"
#include "kvfc1/text.h"
#include "kvfc1/value_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace kvfc1 {

// ---- IKVBase's dispatch table ------------------------------------------------------------

namespace {
constexpr kvcom::DispParam kTypeParams[] = {{"pVal", VT_DISPATCH, kvcom::kRetval, "IObjectType"}};
const kvcom::DispMember kIKVBaseMembers[] = {
    KVCOM_DISP_PROPGET(IKVBase, Type, 1, "property Type", kTypeParams),
};
}  // namespace

const kvcom::DispInterface kDispIKVBase{"IKVBase", kvcom::IidOf<IKVBase>(), "IKVBase Interface",
                                        nullptr,   kIKVBaseMembers,          std::size(kIKVBaseMembers)};

// ---- sides of held children --------------------------------------------------------------

// Children are held through their COM interface; the writing and reading sides are further
// bases of the same objects, reached by a cross-cast.
KVNode* AsKVNode(IUnknown* object) noexcept {
  void* node = nullptr;
  if (!object || FAILED(object->QueryInterface(kIID_KVNode, &node)) || !node) return nullptr;
  object->Release();  // the caller holds the object through `object`
  return static_cast<KVNode*>(node);
}

XMLBuildable* AsXMLBuildable(IUnknown* object) noexcept { return AsKVNode(object); }

SAXParseable* AsSAXParseable(IUnknown* object) noexcept { return AsKVNode(object); }

// ---- verification texts ------------------------------------------------------------------

std::string FormatMissingField(int tag) {
  const std::string_view name = TagName(tag);
  return name.empty() ? std::string() : FormatText(LoadText(IDS_REQUIRED_MISSING), {name});
}

std::string FormatRequiredListEmpty(int tag) {
  const std::string_view name = TagName(tag);
  return name.empty() ? std::string() : FormatText(LoadText(IDS_REQUIRED_LIST_EMPTY), {name});
}

std::string FormatObjectWrapper(int tag, std::string_view text) {
  const std::string_view name = TagName(tag);
  if (name.empty()) return {};
  return FormatText("%s:\r\n%s%s%s\r\n", {name, CutChars(text, kNestedTextChars), LoadText(IDS_END_OF), name});
}

std::string FormatListWrapper(int tag, std::string_view text) {
  const std::string_view name = TagName(tag);
  if (name.empty()) return {};
  return FormatText(LoadText(IDS_LIST_BLOCK), {name, CutChars(text, kNestedTextChars), LoadText(IDS_END_OF), name});
}

std::string FormatORMultipleValues() { return std::string(LoadText(IDS_OR_MULTIPLE)); }
std::string FormatRequiredObjectEmpty() { return std::string(LoadText(IDS_REQUIRED_EMPTY)); }
std::string FormatListEmpty() { return std::string(LoadText(IDS_LIST_EMPTY)); }

std::string FormatElementError(int index, std::string_view text) {
  return FormatText(LoadText(IDS_ELEMENT), {index, CutChars(text, kNestedTextChars)});
}

std::string FormatRequestError(int index, std::string_view name) {
  return FormatText("Request[%d]: %s\r\n", {index, name});
}

std::string FormatMissingOnError() { return std::string(LoadText(IDS_NO_ONERROR)); }

// ---- KVCoreBase ----------------------------------------------------------------------------

namespace {

constexpr char kInternalError[] = "Internal error.";
constexpr char kUnknownValue[] = "Unknown value";

// Holds the in-parse flag while a handler runs, and clears it however the handler ends.
class InParseScope {
 public:
  explicit InParseScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
  ~InParseScope() { flag_ = before_; }
  InParseScope(const InParseScope&) = delete;
  InParseScope& operator=(const InParseScope&) = delete;

 private:
  bool& flag_;
  bool before_;
};

// A child whose own table is an OR choice (an OR-choice child, or a list of OR choices): the
// alternatives have no element of their own around them, so their tags arrive at this object.
bool RoutesAlternatives(const ChildInfo& c) {
  return (c.kind == ChildKind::kAggregate || c.kind == ChildKind::kAggregateList) && c.child_class &&
         c.child_class->group == GroupKind::kOrChoice;
}

// The alternative of an OR-choice child class that has `tag`, or null.
const ChildInfo* Alternative(const ChildInfo& c, int tag) {
  for (const ChildInfo& alt : c.child_class->children)
    if (alt.tag == tag) return &alt;
  return nullptr;
}

bool IsValueKind(ChildKind kind) { return kind == ChildKind::kValue || kind == ChildKind::kValueList; }

std::string_view XmlName(const ClassInfo& info) { return info.xml_name ? std::string_view(info.xml_name) : std::string_view(); }

}  // namespace

KVCoreBase::~KVCoreBase() {
  // The latest made first.
  for (std::size_t i = held_count_; i-- > 0;)
    if (held_[i].object) held_[i].object->Release();
  if (held_) kvcom::ArenaAllocator<ChildSlot>(kept_.Allocator()).deallocate(held_, held_capacity_);
}

ChildSlot* KVCoreBase::AddSlot(std::size_t index) noexcept {
  if (held_count_ == held_capacity_) {
    const std::size_t capacity = std::min<std::size_t>(held_capacity_ ? held_capacity_ * 2u : 2u, 254);
    kvcom::ArenaAllocator<ChildSlot> slots(kept_.Allocator());  // the object's home
    ChildSlot* grown;
    try {
      grown = slots.allocate(capacity);
    } catch (...) {
      return nullptr;
    }
    std::uninitialized_fill_n(grown, capacity, ChildSlot{});
    std::copy(held_, held_ + held_count_, grown);
    if (held_) slots.deallocate(held_, held_capacity_);
    held_ = grown;
    held_capacity_ = static_cast<std::uint8_t>(capacity);
  }
  positions_[index] = ++held_count_;
  return &held_[held_count_ - 1];
}

int KVCoreBase::GetElementIndex(int tag) const noexcept {
  const auto& children = info_->children;
  for (std::size_t i = 0; i < children.size(); ++i)
    if (children[i].tag == tag) return static_cast<int>(i);
  return -1;
}

HRESULT KVCoreBase::EnsureChild(std::size_t index) {
  const ChildInfo& c = info_->children[index];
  if (c.since != kEveryVersion && !in_parse_ && version_.Below(c.since)) return KV_E_NOT_IN_VERSION;
  if (Held(index)) return S_OK;
  // A value kept from a response is made now, with its text.
  std::uint8_t kept_flags = 0;
  std::string_view kept_text;
  const bool kept = !kept_.Empty() && FindKept(index, kept_flags, kept_text);
  if (!(writable_ || in_parse_ || kept)) return S_OK;
  if (!kept) current_tag_ = c.tag;  // a kept value was named current when it was read
  IUnknown* made = nullptr;
  const HRESULT hr = c.create(&made, ChildLimit(index), writable_, version_.Get());
  if (FAILED(hr)) return hr;
  ChildSlot* slot = AddSlot(index);
  if (!slot) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  slot->object = made;
  slot->side = c.kind == ChildKind::kValue ? static_cast<void*>(AsBasicProperty(made))
                                           : static_cast<void*>(AsKVNode(made));
  if (kept && slot->side) {
    BasicPropertyType* value = ValueAt(index);
    if ((kept_flags & KeptTexts::kEmpty) != 0)
      value->SetEmptyFromResponse();
    else
      value->SetXMLText(kept_text);
  }
  return S_OK;
}

void KeptTexts::Grow(std::size_t need, std::size_t first_capacity) {
  if (need > UINT32_MAX) throw std::bad_alloc();  // beyond what an entry's length holds
  const std::size_t capacity =
      std::min<std::size_t>(std::max({need, first_capacity, std::size_t{capacity_} * 2}), UINT32_MAX);
  char* grown = allocator_.allocate(capacity);
  if (size_ > 0) std::memcpy(grown, data_, size_);
  if (data_) allocator_.deallocate(data_, capacity_);
  data_ = grown;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

bool KVCoreBase::FindKept(std::size_t index, std::uint8_t& flags, std::string_view& text) const noexcept {
  bool found = false;
  kept_.ForEach([&](std::size_t i, std::uint8_t entry_flags, std::string_view entry_text) {
    if (i != index) return;
    found = true;
    flags = entry_flags;
    text = entry_text;
  });
  return found;
}

inline void KVCoreBase::KeepValue(std::size_t index, const std::string_view* text, bool empty) {
  if (Held(index)) [[unlikely]] {  // already made: the later text wins, as on any value
    if (!ValueAt(index)) return;
    if (empty)
      ValueAt(index)->SetEmptyFromResponse();
    else
      ValueAt(index)->SetXMLText(text ? std::string_view(*text) : std::string_view());
    return;
  }
  // A repeated element adds another entry: the later text wins (FindKept takes the last).
  // The buffer starts at what a record of the class keeps in most answers.
  kept_.Append(index, empty ? KeptTexts::kEmpty : 0, text ? *text : std::string_view(),
               std::min<std::size_t>(info_->children.size() * 16, 256));
}

void KVCoreBase::MakeKeptValues() {
  if (kept_.Empty()) return;
  // Each kept text was read during the parse, where a version-gated child is allowed; it is
  // made now as it would have been then.
  InParseScope scope(in_parse_);
  kept_.ForEach([this](std::size_t index, std::uint8_t, std::string_view) {
    if (!Held(index)) EnsureChild(index);
  });
}

bool KVCoreBase::HasData() {
  MakeKeptValues();
  const auto& children = info_->children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!Held(i) || !Held(i)->side) continue;
    if (children[i].kind == ChildKind::kValue) {
      if (ValueAt(i)->IsValueSet()) return true;
    } else if (NodeAt(i)->HasData()) {
      return true;
    }
  }
  return false;
}

void KVCoreBase::ToXML(const char* name, XMLBuilderInterface& builder) {
  if (!HasData()) return;
  const bool own_tag = info_->group == GroupKind::kElement;
  const char* tag = (name && *name) ? name : info_->xml_name;
  if (own_tag) builder.OpenAggregate(tag);
  // The writer's buffer for every value's text: long texts (notes) are not allocated one by one.
  std::string& text = builder.ValueText();
  // Most children of a request are never made: they are passed over without a call.
  for (std::size_t i = 0; i < info_->children.size(); ++i)
    if (const ChildSlot* slot = Held(i); slot && slot->object) WriteChild(i, builder, text);
  if (own_tag) builder.CloseAggregate(tag);
}

void KVCoreBase::WriteChild(std::size_t index, XMLBuilderInterface& builder, std::string& text) {
  const ChildInfo& c = info_->children[index];
  const char* name = TagNameCStr(c.tag);
  const ChildSlot* slot = Held(index);
  if (!name || !slot || !slot->object) return;
  // A held object without the side its kind needs is an inconsistency of the class tables.
  if (!slot->side) throw SAXParseHandlerException(kInternalError);
  if (c.kind == ChildKind::kValue) {
    // GetXMLText answers false for a value that is not set: nothing is written then.
    text.clear();
    if (static_cast<const BasicPropertyType*>(slot->side)->GetXMLText(text)) builder.WriteElement(name, text);
    return;
  }
  static_cast<KVNode*>(slot->side)->ToXML(name, builder);
}

bool KVCoreBase::Verify(bool required, std::string& text) {
  MakeKeptValues();
  if (!required && !HasData()) return true;
  const bool or_choice = info_->group == GroupKind::kOrChoice;
  bool result = true;
  bool reported = false;
  int counted = 0;
  const auto& children = info_->children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const ChildInfo& c = children[i];
    const bool child_required = c.Required() && !or_choice;
    if (c.kind == ChildKind::kValue) {
      const BasicPropertyType* value = ValueAt(i);
      const bool present = value && value->HasValue();
      if (present && value->IsValueSet()) ++counted;
      if (child_required && !present) {
        AppendString(text, FormatMissingField(c.tag));
        result = false;
        reported = true;
      }
      continue;
    }
    KVNode* sub = NodeAt(i);
    if (!sub) {
      if (child_required) {
        AppendString(text, c.IsList() ? FormatRequiredListEmpty(c.tag) : FormatMissingField(c.tag));
        result = false;
        reported = true;
      }
      continue;
    }
    std::string sub_text;
    if (!sub->Verify(child_required, sub_text)) {
      AppendString(text, c.IsList() ? FormatListWrapper(c.tag, sub_text) : FormatObjectWrapper(c.tag, sub_text));
      result = false;
      reported = true;
    }
    if (sub->HasData()) ++counted;
  }
  if (or_choice && counted > 1) {
    AppendString(text, FormatORMultipleValues());
    result = false;
  }
  if (counted == 0 && !reported && !info_->empty_passes) {
    AppendString(text, FormatRequiredObjectEmpty());
    result = false;
  }
  return result;
}

HRESULT KVCoreBase::VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK) {
  return VerifyAsRequiredOf(*this, errorMessage, isOK);
}

HRESULT VerifyAsRequiredOf(XMLBuildable& object, BSTR* errorMessage, VARIANT_BOOL* isOK) noexcept {
  try {
    std::string text;
    const bool ok = object.Verify(true, text);
    if (!ok && errorMessage) {
      BSTR message = StringToBSTR(text);
      if (!message) return E_OUTOFMEMORY;
      *errorMessage = message;
    }
    if (isOK) *isOK = ok ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  } catch (...) {
    return kvcom::HResultFromCurrentException();
  }
}

HRESULT KVCoreBase::Type(IObjectType** out) {
  HRESULT hr = S_OK;
  if (!type_) {
    IObjectType* made = nullptr;
    hr = CObjectType::Create(&made, info_->object_type, XmlName(*info_));
    if (FAILED(hr)) return hr;
    type_.Attach(made);
  }
  if (out) {
    *out = type_.Get();
    (*out)->AddRef();
  }
  return hr;
}

// ---- reading ---------------------------------------------------------------------------------

bool KVCoreBase::RouteElement(int tag, const std::string_view* text) {
  const auto& children = info_->children;
  // Elements arrive in table order, so the search starts after the child matched last (and
  // comes to it at the end, for a repeated element).
  const std::size_t n = children.size();
  for (std::size_t k = 1; k <= n; ++k) {
    std::size_t i = route_hint_ + k;
    if (i >= n) i -= n;
    const ChildInfo& c = children[i];
    if (!(c.flags & kParsed)) continue;
    if (c.tag == tag && c.kind == ChildKind::kValue) {
      current_tag_ = tag;
      route_hint_ = static_cast<std::uint16_t>(i);
      if (writable_) {  // a request-side object reading (not a response record): made at once
        BasicPropertyType* value = SUCCEEDED(EnsureChild(i)) ? ValueAt(i) : nullptr;
        if (!value) return false;
        value->SetXMLText(text ? std::string_view(*text) : std::string_view());
      } else {
        KeepValue(i, text, false);
      }
      return true;
    }
    if (c.tag == tag && c.kind == ChildKind::kValueList) {
      KVNode* list = SUCCEEDED(EnsureChild(i)) ? NodeAt(i) : nullptr;
      if (!list) return false;
      list->HandleElement(tag, text);
      current_tag_ = tag;
      route_hint_ = static_cast<std::uint16_t>(i);
      return true;
    }
    if (RoutesAlternatives(c)) {
      const ChildInfo* alt = Alternative(c, tag);
      if (!alt || !IsValueKind(alt->kind)) continue;
      KVNode* choice = SUCCEEDED(EnsureChild(i)) ? NodeAt(i) : nullptr;
      if (!choice) return false;
      choice->HandleElement(tag, text);  // a list makes a new choice for it
      current_tag_ = c.tag;
      route_hint_ = static_cast<std::uint16_t>(i);
      return true;
    }
  }
  return false;
}

SAXParseable* KVCoreBase::RouteAggregate(int tag) {
  const auto& children = info_->children;
  // Elements arrive in table order, so the search starts after the child matched last (and
  // comes to it at the end, for a repeated element).
  const std::size_t n = children.size();
  for (std::size_t k = 1; k <= n; ++k) {
    std::size_t i = route_hint_ + k;
    if (i >= n) i -= n;
    const ChildInfo& c = children[i];
    if (!(c.flags & kParsed)) continue;
    // An OR-choice child has no element of its own: its tag is no child of the document.
    if (c.tag == tag && !RoutesAlternatives(c) &&
        (c.kind == ChildKind::kAggregate || c.kind == ChildKind::kAggregateList)) {
      KVNode* child = SUCCEEDED(EnsureChild(i)) ? NodeAt(i) : nullptr;
      if (!child) return nullptr;
      SAXParseable* handler = c.kind == ChildKind::kAggregate ? child : child->HandleAggregate(tag);
      current_tag_ = tag;
      route_hint_ = static_cast<std::uint16_t>(i);
      return handler;
    }
    if (RoutesAlternatives(c)) {
      const ChildInfo* alt = Alternative(c, tag);
      if (!alt || IsValueKind(alt->kind)) continue;
      KVNode* choice = SUCCEEDED(EnsureChild(i)) ? NodeAt(i) : nullptr;
      if (!choice) return nullptr;
      SAXParseable* handler = choice->HandleAggregate(tag);
      current_tag_ = c.tag;
      route_hint_ = static_cast<std::uint16_t>(i);
      return handler;
    }
  }
  return nullptr;
}

bool KVCoreBase::HandleEmptyValue(int tag) {
  InParseScope scope(in_parse_);
  const auto& children = info_->children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const ChildInfo& c = children[i];
    if (!(c.flags & kParsed)) continue;
    if (c.tag == tag && c.kind == ChildKind::kValue) {
      current_tag_ = tag;
      if (writable_) {
        BasicPropertyType* value = SUCCEEDED(EnsureChild(i)) ? ValueAt(i) : nullptr;
        if (!value) return false;
        value->SetEmptyFromResponse();
      } else {
        KeepValue(i, nullptr, true);
      }
      return true;
    }
    if (c.tag == tag && c.kind == ChildKind::kValueList) {  // an empty item
      KVNode* list = SUCCEEDED(EnsureChild(i)) ? NodeAt(i) : nullptr;
      if (!list) return false;
      list->HandleElement(tag, nullptr);
      current_tag_ = tag;
      return true;
    }
    if (RoutesAlternatives(c)) {  // a value alternative of an OR choice, as RouteElement routes it
      const ChildInfo* alt = Alternative(c, tag);
      if (!alt || !IsValueKind(alt->kind)) continue;
      KVNode* choice = SUCCEEDED(EnsureChild(i)) ? NodeAt(i) : nullptr;
      if (!choice || !choice->HandleEmptyValue(tag)) return false;
      current_tag_ = c.tag;
      return true;
    }
  }
  return false;
}

void KVCoreBase::HandleElement(int tag, const std::string_view* text) {
  // Most elements of a large answer are the next value of a record read from a response: a
  // forward scan from the child matched last finds it and keeps its text. Anything else (a
  // request-side object, a list or OR choice on the way, a repeated element) takes the full
  // search, which finds the same child wherever this scan finds one.
  if (!writable_) {
    const auto& children = info_->children;
    // The hint starts at the last child, so that the first element is looked for from the first.
    const std::size_t start = route_hint_ + 1u == children.size() ? 0 : route_hint_ + 1u;
    for (std::size_t i = start; i < children.size(); ++i) {
      const ChildInfo& c = children[i];
      if (c.tag != tag) {
        if (c.child_class && c.child_class->group == GroupKind::kOrChoice) break;  // may take the tag
        continue;
      }
      if (c.kind != ChildKind::kValue || !(c.flags & kParsed)) break;
      current_tag_ = tag;
      route_hint_ = static_cast<std::uint16_t>(i);
      KeepValue(i, text, false);
      return;
    }
  }
  bool handled;
  {
    InParseScope scope(in_parse_);
    handled = RouteElement(tag, text);
  }
  if (!handled) ThrowUnexpectedElement(tag, text);
}

SAXParseable* KVCoreBase::HandleAggregate(int tag) {
  SAXParseable* handler;
  {
    InParseScope scope(in_parse_);
    handler = RouteAggregate(tag);
  }
  if (!handler) ThrowUnexpectedAggregate(tag);
  return handler;
}

void KVCoreBase::HandleAttribute(int tag, const std::string_view* value) { ThrowUnexpectedAttribute(tag, value); }

void KVCoreBase::EndAggregate(int) {}

void KVCoreBase::ThrowUnexpectedAggregate(int tag) const {
  throw SAXParseHandlerException(
      FormatText("class %s got unexpected agg tag id %d (%s).", {info_->xml_name, tag, TagName(tag)}));
}

void KVCoreBase::ThrowUnexpectedElement(int tag, const std::string_view* text) const {
  throw SAXParseHandlerException(FormatText("class %s got unexpected tag id %d (%s) with value %s.",
                                            {info_->xml_name, tag, TagName(tag),
                                             text ? std::string_view(*text) : std::string_view(kUnknownValue)}));
}

void KVCoreBase::ThrowUnexpectedAttribute(int tag, const std::string_view* value) const {
  throw SAXParseHandlerException(
      FormatText("class %s got unexpected attrib = %d with value %s.",
                 {info_->xml_name, tag, value ? std::string_view(*value) : std::string_view(kUnknownValue)}));
}

}  // namespace kvfc1
