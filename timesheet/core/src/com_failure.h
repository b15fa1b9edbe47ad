// A failed COM call as the program reports it.
#pragma once

#include <string>
#include <string_view>

#include "com/base.h"
#include "timesheet/failure.h"

namespace timesheet::detail {

/// "0x" and eight upper-case hex digits.
std::string HexCode(HRESULT hr);

/// The call's code as a signed 32-bit number and the description of the error information
/// it left on the thread (taken, so the slot is empty afterwards); when it left none,
/// `fallback`, " (", the code in hex and ").".
Failure ComFailure(HRESULT hr, std::string_view fallback);

}  // namespace timesheet::detail
