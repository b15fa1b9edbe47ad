// Exact decimal numbers for hours. Binary floating point turns 7.1 + 7.1 + 8.9 into a
// number a hair off, and that hair would travel into a duration ("PT7H6.3E-15M"); hours
// are therefore scaled integers.
//
// Limits: nine digits after the point; the magnitude stays below 10^9 (the value is held
// as a 64-bit count of 10^-9 units). An hours text holds at most six digits before the
// point (leading zeros aside) and nine after it (trailing zeros aside), so the sum of all
// 112 cells of a time sheet stays far inside the limit.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace timesheet {

class Decimal {
 public:
  static constexpr int kFractionDigits = 9;
  static constexpr std::int64_t kScale = 1'000'000'000;
  /// Largest magnitude in units (just below 10^9 whole).
  static constexpr std::int64_t kMaxUnits = 999'999'999'999'999'999;
  /// Largest whole part of an hours text.
  static constexpr std::int64_t kMaxHoursWhole = 999'999;

  constexpr Decimal() = default;
  static constexpr Decimal FromUnits(std::int64_t units) { return Decimal(units); }
  static constexpr Decimal FromWhole(std::int64_t whole) { return Decimal(whole * kScale); }

  constexpr std::int64_t Units() const { return units_; }

  /// Reads "digits with at most one point and at least one digit" after an optional "-";
  /// no blanks, no exponent. Empty when the text is anything else or does not fit exactly
  /// (more than nine significant fraction digits, magnitude of 10^9 or more).
  static std::optional<Decimal> Parse(std::string_view text);

  /// The general number form: at most 15 significant digits (rounded half away from zero),
  /// no exponent, no thousands separators, no trailing zeros, no trailing point, a leading
  /// "0" before a point ("0.5"), "-" for negatives, "0" for zero.
  std::string ToGeneral() const;

  friend constexpr Decimal operator+(Decimal a, Decimal b) { return Decimal(a.units_ + b.units_); }
  friend constexpr Decimal operator-(Decimal a, Decimal b) { return Decimal(a.units_ - b.units_); }
  friend constexpr Decimal operator*(Decimal a, std::int64_t k) { return Decimal(a.units_ * k); }
  Decimal& operator+=(Decimal b) { units_ += b.units_; return *this; }
  Decimal& operator-=(Decimal b) { units_ -= b.units_; return *this; }
  friend constexpr auto operator<=>(Decimal, Decimal) = default;
  friend constexpr bool operator==(Decimal, Decimal) = default;

 private:
  constexpr explicit Decimal(std::int64_t units) : units_(units) {}
  std::int64_t units_ = 0;
};

/// An hours text as the hours check accepts it: optional blanks, digits with at most one
/// point and at least one digit, optional blanks (".5" and "7." included), within the
/// limits above. Empty for anything else (negative numbers, letters, "1e3", "").
std::optional<Decimal> ParseHours(std::string_view text);

/// Whether the text has the hours grammar (blanks, digits, at most one point, at least one
/// digit, blanks), whatever its size.
bool HasHoursForm(std::string_view text);

/// The kvXML duration of an hours text: "PT", the whole part as typed (blanks trimmed; "0"
/// when the text starts with the point), "H", and, when a digit follows the point, the
/// fraction times 60 in the general number form (exact, not rounded to whole minutes) and
/// "M". 7.33 -> "PT7H19.8M", 7.5 -> "PT7H30M", .5 -> "PT0H30M", 7. -> "PT7H",
/// 7.0 -> "PT7H0M", 8 -> "PT8H". An empty (or all-blank) text gives "". Empty optional
/// for a text that ParseHours refuses.
std::optional<std::string> HoursToDuration(std::string_view hours_text);

}  // namespace timesheet
