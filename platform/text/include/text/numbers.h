// Number formatting and parsing that never depends on the process locale.
//
// The user-interface toolkit sets the process locale; a document must still never carry
// "7,5". Everything here is built on std::to_chars / std::from_chars, which are exact:
// formatting is correctly rounded and parsing gives the nearest double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvtext {

/// "%d"
std::string FormatInt(std::int64_t value);
/// "%.<decimals>f": fixed notation, correctly rounded (halfway cases follow the exact
/// binary value, as the C library does).
std::string FormatFixed(double value, int decimals);
/// Shortest text that reads back as the same double ("%.17g" without the noise).
std::string FormatShortest(double value);
/// "%.<digits>g": general notation with at most `digits` significant digits.
std::string FormatGeneral(double value, int digits);

/// Appending forms for the writers' hot paths.
void AppendInt(std::int64_t value, std::string& out);
void AppendFixed(double value, int decimals, std::string& out);

/// Whole text as a decimal integer: optional sign, digits, nothing else. Empty on any
/// other text or on overflow of the type.
std::optional<std::int64_t> ParseInt(std::string_view text);
std::optional<std::int32_t> ParseInt32(std::string_view text);
/// Whole text as a decimal number (optional sign, digits with at most one point, optional
/// exponent); the nearest double. Empty on any other text and when the value is too large
/// for a double; a value too small for one reads as zero.
std::optional<double> ParseDouble(std::string_view text);

/// C-library-like prefix readers (atol / atof without the locale): skip leading blanks
/// (the six of isspace in the "C" locale), read the longest valid prefix, 0 when there is
/// none. `consumed` (optional) receives the count of characters read, blanks included, and
/// 0 when there is no number. Only decimal text is read: no hexadecimal, no "inf"/"nan"
/// ("0x10" reads as 0, one character). Out of range, the long reader clamps to the type's
/// limits (as strtol) and the double reader gives +-HUGE_VAL, or +-0 below the smallest
/// double (as strtod).
std::int64_t ReadLongPrefix(std::string_view text, std::size_t* consumed = nullptr);
double ReadDoublePrefix(std::string_view text, std::size_t* consumed = nullptr);

}  // namespace kvtext
