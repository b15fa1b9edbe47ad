/*
 * Records a failure as the thread's error information and hands the same code back, so a caller
 * can report and return in one statement. The string-table form only resolves its text, then goes
 * through the other overload.
 */
#include "library_error.h"

#include "com/activation.h"
#include "com/errorinfo.h"
#include "kvfc1/strings.h"
#include "text/utf.h"

namespace kvfc1 {

HRESULT SetLibraryError(HRESULT code, const CLSID& source_class, std::u16string_view description) {
  std::u16string source;
  if (source_class != GUID_NULL) {
    LPOLESTR progid = nullptr;
    // A class without a registered ProgID leaves the source empty; the error is still set.
    if (SUCCEEDED(ProgIDFromCLSID(source_class, &progid)) && progid) {
      source = progid;
      CoTaskMemFree(progid);
    }
  }
  kvcom::SetThreadError(GUID_NULL, source, description);
  return code;
}

HRESULT SetLibraryError(HRESULT code, const CLSID& source_class, UINT id) {
  const std::string_view text = LoadText(static_cast<int>(id));
  return SetLibraryError(code, source_class, text.empty() ? u"Unknown Error" : kvtext::Utf8ToUtf16(text));
}

}  // namespace kvfc1
