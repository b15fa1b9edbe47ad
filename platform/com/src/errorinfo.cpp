/*
 * Carries error details that an HRESULT cannot hold from a failing call to its caller, through one
 * slot per thread. An ErrorObject is created, filled through ICreateErrorInfo and placed in the
 * slot as IErrorInfo; GetErrorInfo then moves it out, leaving the slot empty. SetThreadError does
 * the writing in one call, TakeErrorDescription reads just the text, and
 * HResultFromCurrentException feeds C++ exceptions into the same slot. Setting and reading must
 * happen on the same thread.
 */
#include "com/errorinfo.h"

#include <exception>
#include <new>

#include "com/object.h"
#include "text/utf.h"

namespace {

class ErrorObject final : public kvcom::ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
 public:
  // IErrorInfo
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return CopyOut(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return CopyOut(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return CopyOut(help_file_, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (!out) return E_POINTER;
    *out = help_context_;
    return S_OK;
  }
  // ICreateErrorInfo
  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPCOLESTR text) override { return Store(source_, text); }
  HRESULT SetDescription(LPCOLESTR text) override { return Store(description_, text); }
  HRESULT SetHelpFile(LPCOLESTR text) override { return Store(help_file_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    help_context_ = context;
    return S_OK;
  }

 private:
  // The string handed out belongs to the caller, who frees it; the object keeps its own.
  static HRESULT CopyOut(const kvcom::Bstr& value, BSTR* out) {
    if (!out) return E_POINTER;
    *out = value.Copy();
    return S_OK;
  }
  static HRESULT Store(kvcom::Bstr& field, LPCOLESTR text) {
    KVCOM_TRY
    field = kvcom::Bstr(text);
    return S_OK;
    KVCOM_CATCH
  }

  GUID guid_ = GUID_NULL;
  kvcom::Bstr source_, description_, help_file_;
  DWORD help_context_ = 0;
};

// The thread's error slot. Its reference is released when the thread ends.
thread_local kvcom::ComPtr<IErrorInfo> t_error;

}  // namespace

// Error objects belong to the platform layer's own module.
KVCOM_DEFINE_MODULE(nullptr)

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return ErrorObject::NewInstance(IID_ICreateErrorInfo, reinterpret_cast<void**>(out));
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // Replaces an earlier error that nobody read; a null info simply empties the slot.
  t_error = info;
  return S_OK;
}

// Moves the slot's reference to the caller, who must release it. A second call without a new error
// returns S_FALSE and null.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *out = t_error.Detach();
  return *out ? S_OK : S_FALSE;
}

namespace kvcom {

HRESULT SetThreadError(const GUID& iid, std::u16string_view source, std::u16string_view description) {
  try {
    ComPtr<ICreateErrorInfo> create;
    HRESULT hr = CreateErrorInfo(create.GetAddressOf());
    if (FAILED(hr)) return hr;
    create->SetGUID(iid);
    if (!source.empty()) create->SetSource(std::u16string(source).c_str());
    // A view need not end in a zero, so a terminated copy is made; it lives until the call
    // returns.
    create->SetDescription(std::u16string(description).c_str());
    ComPtr<IErrorInfo> info;
    // The object was created through its writing interface, while the slot holds the reading one.
    hr = create.As(&info);
    if (FAILED(hr)) return hr;
    return SetErrorInfo(0, info.Get());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Empties the slot even though only the description is used, so source and help details are lost.
// Returns an empty string when no error is set.
std::u16string TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) return {};
  Bstr text;
  info->GetDescription(text.Out());
  return std::u16string(text.View());
}

HRESULT HResultFromCurrentException() noexcept {
  try {
    // Valid only while an exception is being handled; a bare throw without one ends the process.
    throw;
  } catch (const std::bad_alloc&) {
    // No error object is made here, since that would need memory again.
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    // Converting the message can itself throw, and leaving a noexcept function that way would end
    // the process. The text is then given up and E_FAIL still returned.
    try {
      SetThreadError(GUID_NULL, {}, kvtext::Utf8ToUtf16(e.what()));
    } catch (...) {
    }
    return E_FAIL;
  } catch (...) {
    SetThreadError(GUID_NULL, {}, u"An unexpected error occurred.");
    return E_FAIL;
  }
}

}  // namespace kvcom
