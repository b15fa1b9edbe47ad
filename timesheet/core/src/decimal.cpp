/*
 * Converts hour figures between text and an exact fixed-point number held as a count of 1/kScale
 * units, so the conversions here use no floating point. Text must pass IsPlainNumber before its
 * digits are gathered. ParseHours narrows Decimal::Parse to unsigned values under a limit, and
 * HoursToDuration builds on both, with ToGeneral writing the minutes. Unusable text comes back as
 * nullopt, not as an exception.
 */
#include "timesheet/decimal.h"

#include <charconv>

namespace timesheet {
namespace {

// Indexed by exponent: kPow10[n] is ten to the power n. The last entry, 10^18, is the largest
// power of ten that std::int64_t can hold.
constexpr std::int64_t kPow10[] = {1,
                                   10,
                                   100,
                                   1000,
                                   10000,
                                   100000,
                                   1000000,
                                   10000000,
                                   100000000,
                                   1000000000,
                                   10000000000,
                                   100000000000,
                                   1000000000000,
                                   10000000000000,
                                   100000000000000,
                                   1000000000000000,
                                   10000000000000000,
                                   100000000000000000,
                                   1000000000000000000};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// Digits with at most one point and at least one digit, nothing else.
bool IsPlainNumber(std::string_view t) {
  bool point = false;
  bool digit = false;
  for (char c : t) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (IsDigit(c)) {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

// Accepts one leading minus but no plus sign and no blanks. "-.5" and "5." are read, while "", "-"
// and "." are refused for want of a digit.
std::optional<Decimal> Decimal::Parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (!IsPlainNumber(text)) return std::nullopt;
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // The sizes are taken after the padding zeros are gone, so "0001.50" counts one digit on each
  // side. Longer numbers are refused, not rounded.
  if (whole.size() > 9 || fraction.size() > static_cast<std::size_t>(kFractionDigits)) return std::nullopt;
  std::int64_t units = 0;
  for (char c : whole) units = units * 10 + (c - '0');
  units *= kScale;
  std::int64_t frac = 0;
  for (char c : fraction) frac = frac * 10 + (c - '0');
  // Scales the fraction up to full units: "0.25" gives frac 25 with two digits, so it is
  // multiplied by ten to the power kFractionDigits - 2. This relies on kScale being ten to the
  // power kFractionDigits.
  units += frac * kPow10[kFractionDigits - fraction.size()];
  return Decimal(negative ? -units : units);
}

std::string Decimal::ToGeneral() const {
  if (units_ == 0) return "0";
  // |units| < 2^63 fits an unsigned count; the smallest value cannot occur within the limits.
  std::uint64_t magnitude = units_ < 0 ? 0 - static_cast<std::uint64_t>(units_) : static_cast<std::uint64_t>(units_);
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
  (void)ec;
  const int count = static_cast<int>(end - digits);
  if (count > 15) {
    // Round to 15 significant digits, halves away from zero.
    const std::uint64_t unit = static_cast<std::uint64_t>(kPow10[count - 15]);
    const std::uint64_t rest = magnitude % unit;
    magnitude -= rest;
    if (rest * 2 >= unit) magnitude += unit;
  }
  const std::uint64_t scale = static_cast<std::uint64_t>(kScale);
  std::string out;
  if (units_ < 0) out += '-';
  char buffer[24];
  auto [whole_end, ec2] = std::to_chars(buffer, buffer + sizeof buffer, magnitude / scale);
  (void)ec2;
  out.append(buffer, whole_end);
  std::uint64_t fraction = magnitude % scale;
  if (fraction != 0) {
    char frac[kFractionDigits];
    // Filled from the right so that zeros just after the point survive: 0.05 must not turn into
    // 0.5.
    for (int i = kFractionDigits - 1; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    int length = kFractionDigits;
    while (length > 0 && frac[length - 1] == '0') --length;
    out += '.';
    out.append(frac, static_cast<std::size_t>(length));
  }
  return out;
}

// Checks the form only. A number too large for ParseHours still passes here.
bool HasHoursForm(std::string_view text) { return IsPlainNumber(TrimBlanks(text)); }

std::optional<Decimal> ParseHours(std::string_view text) {
  text = TrimBlanks(text);
  // Tested before Decimal::Parse because that would accept a minus sign, and hours may not be
  // negative.
  if (!IsPlainNumber(text)) return std::nullopt;
  auto value = Decimal::Parse(text);
  // The limit includes the largest fraction, so every value below kMaxHoursWhole + 1 is accepted.
  if (!value || value->Units() > Decimal::kMaxHoursWhole * Decimal::kScale + (Decimal::kScale - 1))
    return std::nullopt;
  return value;
}

// Blank text is no error and gives an empty duration; nullopt is kept for text that is not valid
// hours. "8" gives PT8H, "7.5" gives PT7H30M and ".25" gives PT0H15M. The whole part is copied as
// typed, so leading zeros stay.
std::optional<std::string> HoursToDuration(std::string_view hours_text) {
  const std::string_view t = TrimBlanks(hours_text);
  if (t.empty()) return std::string();
  if (!ParseHours(t)) return std::nullopt;
  const std::size_t point = t.find('.');
  if (point == std::string_view::npos) return "PT" + std::string(t) + "H";
  std::string whole(t.substr(0, point));
  if (whole.empty()) whole = "0";
  const std::string_view fraction = t.substr(point + 1);
  if (fraction.empty()) return "PT" + whole + "H";
  // Only the fraction becomes minutes: 0.33 times 60 is 19.8, written as 19.8M with no rounding to
  // whole minutes.
  const auto part = Decimal::Parse("0." + std::string(fraction));
  if (!part) return std::nullopt;
  return "PT" + whole + "H" + (*part * 60).ToGeneral() + "M";
}

}  // namespace timesheet
