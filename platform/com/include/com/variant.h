// VARIANT: the tagged value of late-bound calls, its coercions and the owning wrapper Variant.
#pragma once

#include <string_view>
#include <utility>

#include "com/base.h"
#include "com/bstr.h"
#include "com/unknown.h"

struct IDispatch;

using VARTYPE = std::uint16_t;
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_USERDEFINED = 29,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    std::int64_t llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    signed char cVal;
    USHORT uiVal;
    ULONG ulVal;
    std::uint64_t ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    std::int64_t* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    HRESULT* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

KVCOM_API void VariantInit(VARIANT* v);
/// Releases what the variant owns (a BSTR, an interface) and leaves it VT_EMPTY. A by-reference
/// variant owns nothing.
KVCOM_API HRESULT VariantClear(VARIANT* v);
/// Deep copy (a new BSTR, one more interface reference). `dest` is cleared first.
KVCOM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
/// Copies the value a by-reference variant points at (or the variant itself).
KVCOM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
/// Coerces `src` (by-reference variants are read through) to `vt` into `dest`, as OLE
/// Automation does for arguments: numbers between each other with range checks
/// (DISP_E_OVERFLOW), Booleans as 0 / -1, text through the locale-free number reader,
/// "True"/"False" for Booleans, interfaces through QueryInterface. DISP_E_TYPEMISMATCH
/// when there is no coercion. `dest` may equal `src`.
KVCOM_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

namespace kvcom {

/// Owns one VARIANT.
class Variant {
 public:
  Variant() noexcept { VariantInit(&v_); }
  Variant(const Variant& o) : Variant() { VariantCopy(&v_, &o.v_); }
  Variant(Variant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
  Variant& operator=(Variant o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~Variant() { VariantClear(&v_); }

  static Variant I2(SHORT x) { return Make(VT_I2, [&](VARIANT& v) { v.iVal = x; }); }
  static Variant I4(LONG x) { return Make(VT_I4, [&](VARIANT& v) { v.lVal = x; }); }
  static Variant R8(double x) { return Make(VT_R8, [&](VARIANT& v) { v.dblVal = x; }); }
  static Variant Date(DATE x) { return Make(VT_DATE, [&](VARIANT& v) { v.date = x; }); }
  static Variant Bool(bool x) {
    return Make(VT_BOOL, [&](VARIANT& v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  static Variant Str(std::u16string_view s) {
    return Make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = AllocBstr(s); });
  }
  static Variant StrUtf8(std::string_view s) {
    return Make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = AllocBstrUtf8(s); });
  }
  /// Takes one new reference to `p`.
  static Variant Unknown(IUnknown* p);
  static Variant Dispatch(IDispatch* p);
  /// A by-reference variant pointing at caller storage (owns nothing).
  static Variant ByRef(VARTYPE vt, void* target) {
    return Make(static_cast<VARTYPE>(vt | VT_BYREF), [&](VARIANT& v) { v.byref = target; });
  }

  VARIANT* operator&() noexcept { return &v_; }  // for [out] VARIANT* parameters
  VARIANT* Get() noexcept { return &v_; }
  const VARIANT* Get() const noexcept { return &v_; }
  VARIANT* Out() noexcept {
    VariantClear(&v_);
    return &v_;
  }
  const VARIANT& operator*() const noexcept { return v_; }
  const VARIANT* operator->() const noexcept { return &v_; }
  VARTYPE Type() const noexcept { return v_.vt; }
  /// Gives the raw variant to the caller, which must clear it.
  VARIANT Detach() noexcept {
    VARIANT r = v_;
    VariantInit(&v_);
    return r;
  }
  HRESULT ChangeType(VARTYPE vt) { return VariantChangeType(&v_, &v_, 0, vt); }

 private:
  template <class F>
  static Variant Make(VARTYPE vt, F&& fill) {
    Variant r;
    r.v_.vt = vt;
    fill(r.v_);
    return r;
  }
  VARIANT v_;
};

}  // namespace kvcom
