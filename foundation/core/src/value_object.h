// The common part of every value and enum value object: the COM root, IDispatch from the
// interface's table, the IBasicPropertyType members and the kvXML text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "com/dispatch.h"
#include "com/object.h"
#include "kvfc1/basic_property.h"
#include "kvfc1/errors.h"
#include "kvfc1/values.h"

namespace kvfc1::detail {

/// Identifier through which AsBasicProperty asks a value object for its state part. It is
/// private to the library: no interface of the type library has it, and the pointer that
/// QueryInterface returns for it is a BasicPropertyType*, not an interface.
inline constexpr IID kIID_BasicPropertyState = kvcom::ProjectGuid("iid:kvfc1.BasicPropertyState");

/// I is the object's own dual interface (derived from IBasicPropertyType). The object holds
/// its value as the kvXML text; classes without a text (the Boolean) override the text hooks.
template <class Derived, class I>
class ValueObject : public kvcom::ComObject<Derived, kvcom::DispatchOf<I>>, public BasicPropertyType {
  using Root = kvcom::ComObject<Derived, kvcom::DispatchOf<I>>;

 public:
  // The writer asks for the state part of every value it writes; answer that first.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == kIID_BasicPropertyState && ppv) {
      *ppv = static_cast<BasicPropertyType*>(this);
      this->AddRef();
      return S_OK;
    }
    return Root::QueryInterface(riid, ppv);
  }

  HRESULT IsSet(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = set_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = empty_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT Unset() override {
    set_ = 0;
    empty_ = 0;
    static_cast<Derived*>(this)->ClearValue();
    return S_OK;
  }
  HRESULT SetEmpty() override {
    set_ = 1;
    empty_ = 1;
    static_cast<Derived*>(this)->ClearValue();
    return S_OK;
  }

  bool GetXMLText(std::string& text) const override {
    if (!set_) return false;
    if (!empty_) static_cast<const Derived*>(this)->AppendValueText(text);
    return true;
  }
  bool SetXMLText(std::string_view text) override {
    static_cast<Derived*>(this)->StoreResponseText(text);
    set_ = 1;
    empty_ = 0;
    return true;
  }

  // Hooks for the derived class (a class without a text replaces them).
  void ClearValue() noexcept { text_.clear(); }
  void AppendValueText(std::string& out) const { out += text_; }
  void StoreResponseText(std::string_view text) { text_.assign(text.data(), text.size()); }

 protected:
  ValueObject() = default;
  ~ValueObject() = default;

  /// S_OK when the value can be read; the codes of an unset or empty value otherwise.
  HRESULT Readable() const noexcept {
    if (!set_) return KV_E_NOT_SET;
    if (empty_) return KV_E_SET_EMPTY;
    return S_OK;
  }
  /// An accepted setter: set, not empty, the new text.
  void Accept(std::string&& text) noexcept {
    text_ = std::move(text);
    set_ = 1;
    empty_ = 0;
  }

  std::string text_;
};

/// Creator body shared by every value and enum class.
template <class Object, class I, class... Args>
HRESULT CreateValue(I** out, Args&&... args) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  Object* object = Object::CreateRaw(std::forward<Args>(args)...);
  if (!object) return E_OUTOFMEMORY;
  *out = object;  // the one reference of CreateRaw
  return S_OK;
}

}  // namespace kvfc1::detail
