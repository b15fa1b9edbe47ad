// A failure as the program reports it: a number and a description. The number is either a
// run-time error number of the program itself (the constants below) or a COM result code
// written as a signed 32-bit number (0x8004040C is -2147220468).
#pragma once

#include <string>

namespace timesheet {

struct Failure {
  long number = 0;
  std::string description;
};

// The program's own failure numbers.
inline constexpr long kErrOverflow = 6;          // a setting does not fit its 16-bit variable
inline constexpr long kErrTypeMismatch = 13;     // a setting that is empty or not a number
inline constexpr long kErrInvalidSetting = 380;  // a setting the program refuses (negative overtime)
inline constexpr long kErrObjectNotSet = 91;     // a record without its key element
inline constexpr long kErrDuplicateKey = 457;    // a key the record collection already holds
inline constexpr long kErrAnswer = 1001;         // Kelvara's answer rejects an entry or cannot be read

}  // namespace timesheet
