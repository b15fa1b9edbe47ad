// The library's routine for error information: an error object with the null interface
// identifier, the ProgID registered for a class as its source (none for the null class), and
// a text or a string-table entry as its description.
#pragma once

#include <string_view>

#include "com/base.h"
#include "com/guid.h"

namespace kvfc1 {

/// Sets the thread's error information and returns `code` (never the routine's own result).
HRESULT SetLibraryError(HRESULT code, const CLSID& source_class, std::u16string_view description);
/// The same with the text of string-table entry `id` ("Unknown Error" when it is missing).
HRESULT SetLibraryError(HRESULT code, const CLSID& source_class, UINT id);

}  // namespace kvfc1
