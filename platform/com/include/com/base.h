// Basic types and result codes of the component layer.
//
// The layer keeps the shape of the component object model that the system was designed
// for: results are 32-bit HRESULTs, strings crossing an interface are BSTRs of 16-bit
// characters, Booleans of the automation world are 16-bit VARIANT_BOOLs. The names below
// are the ones callers expect; the numeric values are the standard ones.
#pragma once

#include <cstdint>

// Default visibility keeps a symbol exported from a shared object even when the build hides
// symbols by default; put on a class, it covers the members, the vtable and the type information
// as well.
#define KVCOM_API __attribute__((visibility("default")))
// C linkage adds an unmangled name, so a lookup by plain string at run time can find the function.
// The price is that functions marked this way cannot be overloaded.
#define KVCOM_EXPORT extern "C" __attribute__((visibility("default")))

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using MEMBERID = DISPID;
using VARIANT_BOOL = std::int16_t;
using DATE = double;  // days since 1899-12-30, the fraction is the time of day
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// All 16 bits are set, so a bitwise NOT turns one VARIANT_BOOL value into the other. A 1, such as
// TRUE, stored in a VARIANT_BOOL is non-zero yet compares unequal to VARIANT_TRUE.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The sign bit of an HRESULT is its severity, so the sign alone decides. S_FALSE (1) passes too,
// which makes a comparison with S_OK the stricter test.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Severity must be 0 or 1 and code must fit in 16 bits: nothing is masked, so a larger code would
// spill into the facility. MakeHResult(1, FACILITY_ITF, 0x201) gives 0x80040201, the value of
// SELFREG_E_CLASS.
constexpr HRESULT MakeHResult(unsigned severity, unsigned facility, unsigned code) {
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
// Codes of this facility are defined by each interface for itself, so the same number may mean
// different things depending on which interface returned it.
inline constexpr unsigned FACILITY_ITF = 4;
// The unsigned view suits hexadecimal output and comparison with literals: E_FAIL is -2147467259
// as an HRESULT and 0x80004005 here.
constexpr std::uint32_t HResultBits(HRESULT hr) { return static_cast<std::uint32_t>(hr); }
// Failure literals such as 0x80004001 exceed the largest signed 32-bit value, so they are unsigned
// and need this explicit conversion, which keeps the bit pattern.
constexpr HRESULT HResultFromBits(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HResultFromBits(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = HResultFromBits(0x80004002);
inline constexpr HRESULT E_POINTER = HResultFromBits(0x80004003);
inline constexpr HRESULT E_ABORT = HResultFromBits(0x80004004);
inline constexpr HRESULT E_FAIL = HResultFromBits(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = HResultFromBits(0x8000FFFF);
// This value and the three after it are folded Win32 errors 5, 6, 14 and 87, so
// HRESULT_FROM_WIN32(5) compares equal to E_ACCESSDENIED.
inline constexpr HRESULT E_ACCESSDENIED = HResultFromBits(0x80070005);
inline constexpr HRESULT E_HANDLE = HResultFromBits(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = HResultFromBits(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HResultFromBits(0x80070057);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = HResultFromBits(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HResultFromBits(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = HResultFromBits(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = HResultFromBits(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = HResultFromBits(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = HResultFromBits(0x80040154);
inline constexpr HRESULT REGDB_E_IIDNOTREG = HResultFromBits(0x80040155);
inline constexpr HRESULT CO_E_NOTINITIALIZED = HResultFromBits(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = HResultFromBits(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = HResultFromBits(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = HResultFromBits(0x800401F9);
inline constexpr HRESULT CO_E_OBJISREG = HResultFromBits(0x800401FB);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = HResultFromBits(0x80080005);
inline constexpr HRESULT RPC_E_CHANGED_MODE = HResultFromBits(0x80010106);
inline constexpr HRESULT RPC_E_DISCONNECTED = HResultFromBits(0x80010108);
inline constexpr HRESULT RPC_E_INVALID_DATA = HResultFromBits(0x8001010F);
// Already folded, unlike the raw ERROR_ numbers below: 0x6D1 is Win32 error 1745.
inline constexpr HRESULT RPC_S_PROCNUM_OUT_OF_RANGE_HR = HResultFromBits(0x800706D1);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = HResultFromBits(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = HResultFromBits(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = HResultFromBits(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = HResultFromBits(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = HResultFromBits(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = HResultFromBits(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = HResultFromBits(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = HResultFromBits(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = HResultFromBits(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = HResultFromBits(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = HResultFromBits(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HResultFromBits(0x8002000F);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = HResultFromBits(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = HResultFromBits(0x8002801D);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = HResultFromBits(0x80029C4A);

inline constexpr HRESULT SELFREG_E_CLASS = HResultFromBits(0x80040201);
inline constexpr HRESULT SELFREG_E_TYPELIB = HResultFromBits(0x80040200);

/// The Win32 error space folded into HRESULTs (facility 7).
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
  // Zero is handled apart because folding it would give 0x80070000, a failure. Only the low 16
  // bits survive: 126 becomes 0x8007007E, and a value already in facility 7 comes back unchanged,
  // but 0x80040154 would lose its facility and become 0x80070154.
  return error == 0 ? S_OK : HResultFromBits((error & 0xFFFFu) | 0x80070000u);
}
// These are raw Win32 numbers, not HRESULTs: returned as they stand they are positive and would
// pass SUCCEEDED, so they go through HRESULT_FROM_WIN32 first.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr std::uint32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr std::uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
