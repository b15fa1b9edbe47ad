#include "text/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kvtext {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The blanks the C library's isspace() knows in the "C" locale.
constexpr bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Runs to_chars into a buffer that grows until the text fits.
template <typename... Args>
void AppendToChars(std::string& out, std::size_t guess, Args... args) {
  const std::size_t start = out.size();
  std::size_t room = guess;
  for (;;) {
    out.resize(start + room);
    char* first = out.data() + start;
    const auto result = std::to_chars(first, first + room, args...);
    if (result.ec == std::errc{}) {
      out.resize(static_cast<std::size_t>(result.ptr - out.data()));
      return;
    }
    room *= 2;
  }
}

// Length of the decimal number at the start of `text` (optional sign, digits with at most
// one point and at least one digit, then an exponent only when it has digits), 0 when there
// is none. This is the decimal part of what strtod reads.
std::size_t ScanDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

enum class Range { kOk, kOverflow };

// Converts a number that ScanDecimal accepted in full. A value too small for a double
// becomes a zero of the right sign (the nearest double); one too large reports overflow.
Range ConvertDecimal(std::string_view number, double& value) {
  const bool negative = !number.empty() && number[0] == '-';
  // from_chars takes a minus sign but no plus sign.
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  const auto result =
      std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  if (result.ec == std::errc{}) return Range::kOk;

  // Out of range: which way follows from the decimal exponent of the first non-zero digit.
  if (negative) number.remove_prefix(1);
  long long int_digits = 0;
  long long digit_index = 0;
  long long first_nonzero = -1;
  bool seen_point = false;
  std::size_t i = 0;
  for (; i < number.size() && (IsDigit(number[i]) || number[i] == '.'); ++i) {
    if (number[i] == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++int_digits;
    if (first_nonzero < 0 && number[i] != '0') first_nonzero = digit_index;
    ++digit_index;
  }
  const long long magnitude = first_nonzero < 0 ? 0 : int_digits - 1 - first_nonzero;
  long long exponent = 0;
  if (i < number.size()) {  // 'e' or 'E'
    std::size_t j = i + 1;
    bool exp_negative = false;
    if (number[j] == '+' || number[j] == '-') exp_negative = number[j++] == '-';
    for (; j < number.size(); ++j) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[j] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (magnitude + exponent < 0) {
    value = negative ? -0.0 : 0.0;
    return Range::kOk;
  }
  value = negative ? -HUGE_VAL : HUGE_VAL;
  return Range::kOverflow;
}

}  // namespace

void AppendInt(std::int64_t value, std::string& out) { AppendToChars(out, 24, value); }

std::string FormatInt(std::int64_t value) {
  std::string out;
  AppendInt(value, out);
  return out;
}

void AppendFixed(double value, int decimals, std::string& out) {
  if (decimals < 0) decimals = 6;  // as printf takes a negative precision
  // Up to 309 integer digits, the sign and the point.
  AppendToChars(out, 320 + static_cast<std::size_t>(decimals), value, std::chars_format::fixed, decimals);
}

std::string FormatFixed(double value, int decimals) {
  std::string out;
  AppendFixed(value, decimals, out);
  return out;
}

std::string FormatGeneral(double value, int digits) {
  if (digits < 0) digits = 6;
  if (digits == 0) digits = 1;
  std::string out;
  AppendToChars(out, 32 + static_cast<std::size_t>(digits), value, std::chars_format::general, digits);
  return out;
}

std::string FormatShortest(double value) {
  // The shortest digits that read back, laid out the way "%.17g" lays out a number:
  // plain notation for decimal exponents -4 to 16, scientific beyond.
  std::string sci;
  AppendToChars(sci, 32, value, std::chars_format::scientific);
  const std::size_t e = sci.find('e');
  if (e == std::string::npos) return sci;  // inf, nan
  int exponent = 0;
  const char* first = sci.data() + e + 1;
  if (*first == '+') ++first;
  std::from_chars(first, sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 17) return sci;
  std::string fixed;
  AppendToChars(fixed, 32, value, std::chars_format::fixed);
  return fixed;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (!IsDigit(text[j])) return std::nullopt;
  }
  if (text[0] == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  const auto value = ParseInt(text);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::optional<double> ParseDouble(std::string_view text) {
  if (text.empty() || ScanDecimal(text) != text.size()) return std::nullopt;
  double value = 0;
  if (ConvertDecimal(text, value) != Range::kOk) return std::nullopt;
  return value;
}

std::int64_t ReadLongPrefix(std::string_view text, std::size_t* consumed) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  // Accumulate towards the sign so that the minimum fits; clamp like strtol.
  std::int64_t value = 0;
  bool clamped = false;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (clamped) continue;
    const int d = text[i] - '0';
    if (negative) {
      if (value < (kMin + d) / 10) {
        value = kMin;
        clamped = true;
      } else {
        value = value * 10 - d;
      }
    } else {
      if (value > (kMax - d) / 10) {
        value = kMax;
        clamped = true;
      } else {
        value = value * 10 + d;
      }
    }
  }
  if (i == digits_start) {
    if (consumed) *consumed = 0;
    return 0;
  }
  if (consumed) *consumed = i;
  return value;
}

double ReadDoublePrefix(std::string_view text, std::size_t* consumed) {
  std::size_t start = 0;
  while (start < text.size() && IsCSpace(text[start])) ++start;
  const std::size_t length = ScanDecimal(text.substr(start));
  if (length == 0) {
    if (consumed) *consumed = 0;
    return 0.0;
  }
  double value = 0;
  ConvertDecimal(text.substr(start, length), value);  // overflow gives ±HUGE_VAL, as strtod
  if (consumed) *consumed = start + length;
  return value;
}

}  // namespace kvtext
