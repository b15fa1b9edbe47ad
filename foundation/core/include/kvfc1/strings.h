// The library's string table: the texts of its error information and of its verification
// findings, by the ids of errors.h.
//
// The table belongs to the library itself rather than to whatever module it is linked into,
// so that the verification texts are the same in the component module, in a test program and
// in a benchmark. The component module hands the same table to KVCOM_DEFINE_MODULE.
#pragma once

#include <string_view>

#include "com/strings.h"

namespace kvfc1 {

/// Every text of the library, US English.
const kvcom::StringTable& LibraryStrings() noexcept;

/// The text of string `id` as 8-bit (UTF-8) text, at most 198 characters; "" for an id of 0
/// or less and for an id the table does not hold. The texts are converted once and live until
/// the library is unloaded.
std::string_view LoadText(int id) noexcept;

}  // namespace kvfc1
