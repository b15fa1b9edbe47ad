// Error information: the rich error object that travels beside a failing HRESULT.
//
// Each thread has one slot. SetErrorInfo puts an error object into it (replacing what was
// there), GetErrorInfo takes it out (the slot is empty afterwards) and returns S_FALSE when
// there is none.
#pragma once

#include <string_view>

#include "com/base.h"
#include "com/bstr.h"
#include "com/unknown.h"

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* help_file) = 0;
  virtual HRESULT GetHelpContext(DWORD* help_context) = 0;
};
KVCOM_INTERFACE(IErrorInfo, IUnknown,
                GUID{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}});

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPCOLESTR source) = 0;
  virtual HRESULT SetDescription(LPCOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPCOLESTR help_file) = 0;
  virtual HRESULT SetHelpContext(DWORD help_context) = 0;
};
KVCOM_INTERFACE(ICreateErrorInfo, IUnknown,
                GUID{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}});

inline constexpr const IID& IID_IErrorInfo = kvcom::IidOf<IErrorInfo>();
inline constexpr const IID& IID_ICreateErrorInfo = kvcom::IidOf<ICreateErrorInfo>();

KVCOM_API HRESULT CreateErrorInfo(ICreateErrorInfo** out);
/// `reserved` must be 0. A null `info` empties the slot.
KVCOM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
/// Transfers the thread's error object to the caller and empties the slot; S_FALSE and null
/// when there is none.
KVCOM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out);

namespace kvcom {

/// Makes an error object with the given parts and puts it into the thread's slot.
/// A null `iid` and an empty source are left out as the error object allows.
KVCOM_API HRESULT SetThreadError(const GUID& iid, std::u16string_view source, std::u16string_view description);

/// Takes the thread's error object and returns its description ("" when there is none).
KVCOM_API std::u16string TakeErrorDescription();

/// Turns any exception in flight into an HRESULT for an interface boundary: std::bad_alloc
/// becomes E_OUTOFMEMORY; anything else E_FAIL with error information carrying its text.
/// Call only from a catch block.
KVCOM_API HRESULT HResultFromCurrentException() noexcept;

}  // namespace kvcom

/// Wraps the body of an interface method so that no exception crosses it.
#define KVCOM_TRY try {
#define KVCOM_CATCH                                   \
  }                                                   \
  catch (...) {                                       \
    return ::kvcom::HResultFromCurrentException();    \
  }
