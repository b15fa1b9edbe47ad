// BSTR: length-prefixed strings of 16-bit characters, and the owning wrapper Bstr.
//
// A BSTR points at the first character; the 32-bit byte length stands just before it and a
// null character just after the last. A null BSTR is the empty string. BSTRs are made only
// by the SysAlloc* functions and freed only by SysFreeString; the layer counts the live ones
// so that tests can show that nothing leaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "com/base.h"

KVCOM_API BSTR SysAllocString(LPCOLESTR text);
/// Copies `length` characters (embedded nulls included); a null `text` gives a string of
/// `length` uninitialised characters. Null when memory runs out.
KVCOM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
/// A BSTR of `bytes` bytes (odd lengths allowed), copied from `data` unless it is null.
KVCOM_API BSTR SysAllocStringByteLen(const char* data, UINT bytes);
/// Replaces *target by a copy of `text`; FALSE when memory runs out (then *target is unchanged).
KVCOM_API BOOL SysReAllocString(BSTR* target, LPCOLESTR text);
KVCOM_API BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
KVCOM_API void SysFreeString(BSTR text);
/// Length in 16-bit characters; 0 for a null BSTR.
KVCOM_API UINT SysStringLen(BSTR text);
KVCOM_API UINT SysStringByteLen(BSTR text);

namespace kvcom {

/// BSTRs made and not yet freed, in this process.
KVCOM_API long LiveBstrCount();

/// The characters of a BSTR (null is empty), embedded nulls included. Its length is read in
/// front of the text: undefined for anything but a BSTR.
inline std::u16string_view BstrView(const OLECHAR* b) {
  return b ? std::u16string_view(b, SysStringLen(const_cast<BSTR>(b))) : std::u16string_view();
}

KVCOM_API BSTR AllocBstr(std::u16string_view text);
/// From UTF-8 text. A byte that neither starts nor continues a valid sequence becomes the
/// Latin-1 character of its value.
KVCOM_API BSTR AllocBstrUtf8(std::string_view text);
/// The BSTR's text as UTF-8 (a lone surrogate becomes U+FFFD). Undefined for anything but a
/// BSTR (or null): its length is read in front of the text, so a u16string's c_str() or a
/// literal gives garbage or reads out of bounds. Plain UTF-16 text goes to Utf16ToUtf8.
KVCOM_API std::string BstrToUtf8(const OLECHAR* b);
/// Plain UTF-16 text (a std::u16string, a literal, a Bstr's View()) as UTF-8; a lone
/// surrogate becomes U+FFFD.
KVCOM_API std::string Utf16ToUtf8(std::u16string_view text);

/// Owns one BSTR.
class Bstr {
 public:
  Bstr() noexcept = default;
  explicit Bstr(std::u16string_view text) : b_(AllocBstr(text)) {}
  explicit Bstr(const char16_t* text) : b_(text ? SysAllocString(text) : nullptr) {}
  static Bstr FromUtf8(std::string_view text) { return Adopt(AllocBstrUtf8(text)); }
  /// Takes over a BSTR the caller owns.
  static Bstr Adopt(BSTR b) noexcept {
    Bstr r;
    r.b_ = b;
    return r;
  }
  Bstr(const Bstr& o) : b_(o.b_ ? SysAllocStringLen(o.b_, SysStringLen(o.b_)) : nullptr) {}
  Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Bstr& operator=(Bstr o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~Bstr() { SysFreeString(b_); }

  BSTR Get() const noexcept { return b_; }
  operator BSTR() const noexcept { return b_; }
  std::u16string_view View() const { return BstrView(b_); }
  std::string Utf8() const { return BstrToUtf8(b_); }
  UINT Length() const { return SysStringLen(b_); }
  bool Empty() const { return Length() == 0; }

  /// For an [out] BSTR parameter: frees the current string first.
  BSTR* Out() noexcept {
    Reset();
    return &b_;
  }
  void Reset() noexcept { SysFreeString(std::exchange(b_, nullptr)); }
  [[nodiscard]] BSTR Detach() noexcept { return std::exchange(b_, nullptr); }
  /// A new copy that the receiver owns (for returning through an [out] parameter).
  BSTR Copy() const { return b_ ? SysAllocStringLen(b_, SysStringLen(b_)) : nullptr; }

  friend bool operator==(const Bstr& a, std::u16string_view b) { return a.View() == b; }
  friend bool operator==(const Bstr& a, const char16_t* b) { return a.View() == BstrViewOfText(b); }

 private:
  static std::u16string_view BstrViewOfText(const char16_t* b) { return b ? std::u16string_view(b) : std::u16string_view(); }

  BSTR b_ = nullptr;
};

}  // namespace kvcom
