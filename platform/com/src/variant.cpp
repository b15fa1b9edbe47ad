/*
 * Implements the VARIANT lifetime functions and the conversion between value types.
 * VariantChangeType makes an owned copy with any reference followed, lets Coerce build the result
 * in a second VARIANT, and replaces the destination only on success. Coerce sends text and
 * interfaces to separate helpers and converts numbers through a double, with exact side paths for
 * 64-bit integers. Ownership follows vt: a BSTR or interface pointer held without VT_BYREF is
 * owned, anything under VT_BYREF is borrowed.
 */
#include "com/variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "com/dispatch.h"
#include "text/numbers.h"
#include "text/utf.h"

// Overwrites without releasing, so it is for raw memory or contents that have moved elsewhere; a
// live variant needs VariantClear.
void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_DISPATCH:
        if (v->pdispVal) v->pdispVal->Release();
        break;
      case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      default: break;
    }
  }
  VariantInit(v);
  return S_OK;
}

// The copy is complete in tmp before dest is cleared, so running out of memory leaves dest as it
// was. A by-reference source is copied as the bare pointer; VariantCopyInd follows it instead.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_POINTER;
  if (dest == src) return S_OK;
  VARIANT tmp = *src;
  if (!(src->vt & VT_BYREF)) {
    switch (src->vt) {
      case VT_BSTR:
        // The length is passed along, so zeros inside the string survive.
        tmp.bstrVal = src->bstrVal ? SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal)) : nullptr;
        if (src->bstrVal && !tmp.bstrVal) return E_OUTOFMEMORY;
        break;
      case VT_DISPATCH:
        if (tmp.pdispVal) tmp.pdispVal->AddRef();
        break;
      case VT_UNKNOWN:
        if (tmp.punkVal) tmp.punkVal->AddRef();
        break;
      default: break;
    }
  }
  VariantClear(dest);
  *dest = tmp;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_POINTER;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  const VARTYPE base = src->vt & VT_TYPEMASK;
  if (!src->byref) return E_INVALIDARG;
  // Borrows the pointed-at string or interface without a reference of its own, so it must not be
  // cleared. The VariantCopy at the end makes what dest owns.
  VARIANT v;
  VariantInit(&v);
  v.vt = base;
  switch (base) {
    case VT_I2: v.iVal = *src->piVal; break;
    case VT_BOOL: v.boolVal = *src->pboolVal; break;
    case VT_I4: v.lVal = *src->plVal; break;
    case VT_ERROR: v.scode = *src->pscode; break;
    case VT_R4: v.fltVal = *src->pfltVal; break;
    case VT_R8: v.dblVal = *src->pdblVal; break;
    case VT_DATE: v.date = *src->pdate; break;
    case VT_UI1: v.bVal = *src->pbVal; break;
    case VT_I8:
    case VT_UI8: v.llVal = *src->pllVal; break;
    case VT_BSTR: v.bstrVal = *src->pbstrVal; break;
    case VT_DISPATCH: v.pdispVal = *src->ppdispVal; break;
    case VT_UNKNOWN: v.punkVal = *src->ppunkVal; break;
    // The inner variant may itself be a reference, so it is followed in turn.
    case VT_VARIANT: return VariantCopyInd(dest, src->pvarVal);
    default: return DISP_E_BADVARTYPE;
  }
  return VariantCopy(dest, &v);  // deep copy of the pointed-at value
}

namespace {

// Empty counts as a number, read as 0, and an error as its code; VT_NULL and text do not.
bool IsNumeric(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_DATE: case VT_BOOL: case VT_EMPTY: case VT_ERROR:
      return true;
    default:
      return false;
  }
}

// A numeric variant as a double (every 32-bit integer is exact in a double).
double AsDouble(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    // Values beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    case VT_BOOL: return v.boolVal ? -1.0 : 0.0;
    case VT_ERROR: return v.scode;
    default: return 0.0;
  }
}

// Automation rounds to the nearest integer, halves to even.
std::optional<std::int64_t> ToInteger(double d, double lo, double hi) {
  if (std::isnan(d)) return std::nullopt;
  const double r = std::nearbyint(d);  // default rounding mode: to nearest, ties to even
  // The range is tested after rounding: for VT_UI1, 255.4 gives 255, but 255.5 rounds to 256 and
  // is refused. NaN has to go first, as it would slip past both comparisons.
  if (r < lo || r > hi) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A plain whole number read exactly: S_OK, DISP_E_OVERFLOW, or nothing when the text is no
// plain whole number (it is then read as a double).
template <class N>
std::optional<HRESULT> ReadWide(std::string_view digits, N& value) {
  const char* end = digits.data() + digits.size();
  const auto r = std::from_chars(digits.data(), end, value);
  // The whole text must be used up: "12.5" stops at the point and yields nothing, so the caller
  // reads it as a double.
  if (r.ec == std::errc() && r.ptr == end) return S_OK;
  if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  return std::nullopt;
}

HRESULT FromText(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  const std::string text = kvcom::BstrToUtf8(src.bstrVal);
  const std::string_view t = TrimBlanks(text);
  if (vt == VT_BOOL) {
    if (kvtext::EqualsIgnoreAsciiCase(t, "true")) {
      out.vt = VT_BOOL;
      out.boolVal = VARIANT_TRUE;
      return S_OK;
    }
    if (kvtext::EqualsIgnoreAsciiCase(t, "false")) {
      out.vt = VT_BOOL;
      out.boolVal = VARIANT_FALSE;
      return S_OK;
    }
  }
  if (vt == VT_I8 || vt == VT_UI8) {
    // Whole numbers reach the wide integers exactly, not through a double.
    std::string_view digits = t;
    // from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::optional<HRESULT> hr;
    // For VT_UI8 a leading minus leaves hr unset; "-1" then goes through the double and ends in
    // DISP_E_OVERFLOW.
    if (vt == VT_I8)
      hr = ReadWide(digits, out.llVal);
    else if (!digits.empty() && digits.front() != '-')
      hr = ReadWide(digits, out.ullVal);
    if (hr) {
      out.vt = SUCCEEDED(*hr) ? vt : static_cast<VARTYPE>(VT_EMPTY);
      return *hr;
    }
  }
  const auto d = kvtext::ParseDouble(t);
  if (!d) return DISP_E_TYPEMISMATCH;
  // Wrapped as a VT_R8 so that text gets the same rounding and range checks as numbers: "2.5" to
  // VT_I4 gives 2. The recursion ends there, since the source is no longer text.
  VARIANT num;
  VariantInit(&num);
  num.vt = VT_R8;
  num.dblVal = *d;
  return VariantChangeType(&out, &num, 0, vt);
}

HRESULT ToText(const VARIANT& src, VARIANT& out) {
  std::string text;
  switch (src.vt) {
    case VT_EMPTY: break;
    case VT_BOOL: text = src.boolVal ? "True" : "False"; break;
    // A single holds about 7 significant digits: more would show its binary rounding (0.1f).
    case VT_R4: text = kvtext::FormatGeneral(src.fltVal, 7); break;
    case VT_R8: text = kvtext::FormatGeneral(src.dblVal, 15); break;
    case VT_I8: text = kvtext::FormatInt(src.llVal); break;
    case VT_UI8: {
      // The largest value, 18446744073709551615, has 20 digits and lies beyond a signed 64-bit
      // number.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, src.ullVal).ptr;
      text.assign(digits, end);
      break;
    }
    default:
      if (!IsNumeric(src.vt) || src.vt == VT_DATE) return DISP_E_TYPEMISMATCH;
      // The types that get here are at most 32 bits wide, so the way through a double loses
      // nothing.
      text = kvtext::FormatInt(static_cast<std::int64_t>(AsDouble(src)));
      break;
  }
  out.vt = VT_BSTR;
  out.bstrVal = kvcom::AllocBstrUtf8(text);
  return out.bstrVal ? S_OK : E_OUTOFMEMORY;
}

// A null pointer converts to a null of the target type. Otherwise out gets a reference of its own,
// from AddRef or from QueryInterface, and src keeps the one it has.
HRESULT ToInterface(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  IUnknown* p = src.vt == VT_DISPATCH ? static_cast<IUnknown*>(src.pdispVal) : src.punkVal;
  out.vt = vt;
  out.punkVal = nullptr;
  if (!p) return S_OK;
  if (vt == VT_UNKNOWN) {
    p->AddRef();
    out.punkVal = p;
    return S_OK;
  }
  void* d = nullptr;
  if (FAILED(p->QueryInterface(IID_IDispatch, &d))) {
    out.vt = VT_EMPTY;
    return DISP_E_TYPEMISMATCH;
  }
  out.pdispVal = static_cast<IDispatch*>(d);
  return S_OK;
}

// Expects src without VT_BYREF and out freshly initialised, as VariantChangeType passes them. The
// order of the tests matters: equal types are copied first, so VT_NULL to VT_NULL works, while
// VT_NULL to another concrete type is a mismatch.
HRESULT Coerce(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  if (vt == VT_VARIANT || src.vt == vt) return VariantCopy(&out, &src);
  if (src.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) return ToText(src, out);
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) return ToInterface(src, vt, out);
    if (src.vt == VT_EMPTY) {
      out.vt = vt;
      out.punkVal = nullptr;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (src.vt == VT_BSTR) return FromText(src, vt, out);
  if (!IsNumeric(src.vt)) return DISP_E_TYPEMISMATCH;

  const double d = AsDouble(src);
  out.vt = vt;
  switch (vt) {
    case VT_BOOL: out.boolVal = d != 0.0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case VT_R8: out.dblVal = d; return S_OK;
    case VT_DATE: out.date = d; return S_OK;
    case VT_R4:
      // Infinity is refused here too, while NaN compares false and passes through.
      if (std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      return S_OK;
    default: break;
  }
  struct Range { double lo, hi; };
  Range r{};
  switch (vt) {
    case VT_I1: r = {-128, 127}; break;
    case VT_UI1: r = {0, 255}; break;
    case VT_I2: r = {-32768, 32767}; break;
    case VT_UI2: r = {0, 65535}; break;
    case VT_I4: case VT_INT: r = {-2147483648.0, 2147483647.0}; break;
    case VT_UI4: case VT_UINT: r = {0, 4294967295.0}; break;
    // The upper bounds here and for VT_UI8 are the largest doubles below 2^63 and 2^64. The
    // integer maximum itself would round up to the power of two and let through a value the cast
    // cannot represent.
    case VT_I8: r = {-9223372036854775808.0, 9223372036854774784.0}; break;
    case VT_UI8: r = {0, 18446744073709549568.0}; break;
    default: out.vt = VT_EMPTY; return DISP_E_TYPEMISMATCH;
  }
  if (src.vt == VT_UI8 && vt == VT_I8) {  // exactly, not through a double
    if (src.ullVal > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out.vt = VT_EMPTY;
      return DISP_E_OVERFLOW;
    }
    out.llVal = static_cast<std::int64_t>(src.ullVal);
    return S_OK;
  }
  if (vt == VT_UI8) {
    // Above the signed range: taken as unsigned, never through a signed 64-bit number.
    if (src.vt == VT_I8) {
      if (src.llVal < 0) {
        out.vt = VT_EMPTY;
        return DISP_E_OVERFLOW;
      }
      out.ullVal = static_cast<std::uint64_t>(src.llVal);
      return S_OK;
    }
    // -0.4 rounds to zero and is accepted; -0.6 rounds to -1 and overflows.
    const double rounded = std::nearbyint(d);
    if (std::isnan(d) || rounded < r.lo || rounded > r.hi) {
      out.vt = VT_EMPTY;
      return DISP_E_OVERFLOW;
    }
    out.ullVal = static_cast<std::uint64_t>(rounded);
    return S_OK;
  }
  // Wide integers are taken exactly, not through a double.
  std::optional<std::int64_t> n;
  // A VT_I8 outside the target range falls to ToInteger, which refuses it: 5000000000 to VT_I4 is
  // DISP_E_OVERFLOW.
  if (src.vt == VT_I8 && (vt == VT_I8 || (src.llVal >= r.lo && src.llVal <= r.hi))) n = src.llVal;
  else n = ToInteger(d, r.lo, r.hi);
  if (!n) {
    out.vt = VT_EMPTY;
    return DISP_E_OVERFLOW;
  }
  switch (vt) {
    case VT_I1: out.cVal = static_cast<signed char>(*n); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(*n); break;
    case VT_I2: out.iVal = static_cast<SHORT>(*n); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(*n); break;
    case VT_I4: case VT_INT: out.lVal = static_cast<LONG>(*n); break;
    case VT_UI4: case VT_UINT: out.ulVal = static_cast<ULONG>(*n); break;
    case VT_I8: out.llVal = *n; break;
    default: break;
  }
  return S_OK;
}

}  // namespace

// dest and src may be the same variant: the input is an owned copy, and dest is cleared only once
// the result exists. On failure dest keeps its value. The flags argument is ignored.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT, VARTYPE vt) {
  if (!dest || !src) return E_POINTER;
  VARIANT in;
  VariantInit(&in);
  HRESULT hr = VariantCopyInd(&in, src);
  if (FAILED(hr)) return hr;
  VARIANT out;
  VariantInit(&out);
  hr = Coerce(in, vt, out);
  VariantClear(&in);
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  VariantClear(dest);
  *dest = out;
  return S_OK;
}

namespace kvcom {

// The variant gets a reference of its own, so the caller's reference to p stays the caller's to
// release; null is stored as it is.
Variant Variant::Unknown(IUnknown* p) {
  if (p) p->AddRef();
  return Make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = p; });
}

Variant Variant::Dispatch(IDispatch* p) {
  if (p) p->AddRef();
  return Make(VT_DISPATCH, [&](VARIANT& v) { v.pdispVal = p; });
}

}  // namespace kvcom
