// Text conversions of the value types: strings, numbers, flags, OLE Automation dates and
// kvXML durations. Nothing here depends on the process locale.
#include "kvfc1/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "com/bstr.h"
#include "text/numbers.h"
#include "text/utf.h"

namespace kvfc1 {

namespace {

std::string_view UpToNul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// ---- dates ---------------------------------------------------------------------------------

constexpr int kCumulativeDays[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// DATE 0.0 (30 December 1899) counted in days from 1 January of year 0.
constexpr long kDayZero = 693959;
constexpr double kMaxDate = 2958465.0;   // 31 December 9999
constexpr double kMinDate = -657434.0;   // 1 January 100
constexpr double kHalfSecond = 1.0 / 172800.0;

constexpr bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr unsigned MonthLength(unsigned year, unsigned month) {
  const unsigned days = static_cast<unsigned>(kCumulativeDays[month] - kCumulativeDays[month - 1]);
  return (month == 2 && IsLeapYear(year)) ? days + 1 : days;
}

void AppendPadded(std::string& out, int value, int width, char pad) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 16 characters hold every int
  const int length = static_cast<int>(end - digits);
  if (length < width) out.append(static_cast<std::size_t>(width - length), pad);
  out.append(digits, end);
}

// The fields of a date text as the C library's scanf reads "%Nd" conversions and literal
// characters: a conversion skips blanks, then reads a sign and digits, at most N characters
// in all; a field that cannot be read stops the scan and the fields after it stay 0.
class FieldScanner {
 public:
  explicit FieldScanner(std::string_view text) : text_(text) {}

  bool Int(int width, int& out) {
    if (stopped_) return false;
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    std::size_t i = pos_;
    const std::size_t limit = std::min(text_.size(), pos_ + static_cast<std::size_t>(width));
    bool negative = false;
    if (i < limit && (text_[i] == '+' || text_[i] == '-')) negative = text_[i++] == '-';
    const std::size_t digits = i;
    int value = 0;
    for (; i < limit && text_[i] >= '0' && text_[i] <= '9'; ++i) value = value * 10 + (text_[i] - '0');
    if (i == digits) return Stop();
    pos_ = i;
    out = negative ? -value : value;
    return true;
  }

  bool Literal(char c) {
    if (stopped_) return false;
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return Stop();
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  bool Stop() {
    stopped_ = true;
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool stopped_ = false;
};

DATE PartsToDateOrZero(int year, int month, int day, int hour, int minute, int second) {
  // The parts are taken as unsigned 16-bit numbers: a negative part becomes a large one.
  DATE result = 0.0;
  if (!DatePartsToDATE(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                       static_cast<unsigned short>(day), static_cast<unsigned short>(hour),
                       static_cast<unsigned short>(minute), static_cast<unsigned short>(second), &result))
    return 0.0;
  return result;
}

void AppendDate(std::string& out, const DateParts& p) {
  AppendPadded(out, p.year, 4, ' ');
  out += '-';
  AppendPadded(out, p.month, 2, '0');
  out += '-';
  AppendPadded(out, p.day, 2, '0');
}

// A decimal integer of a duration, read as scanf's "%d" (blanks, sign, digits) and saturated.
bool ReadDurationNumber(std::string_view text, std::size_t& pos, std::int64_t& out) {
  std::size_t consumed = 0;
  const std::int64_t value = kvtext::ReadLongPrefix(text.substr(pos), &consumed);
  if (consumed == 0) return false;
  pos += consumed;
  out = value;
  return true;
}

std::int64_t SaturatedMinutes(std::int64_t hours, std::int64_t minutes) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t from_hours = 0;
  if (__builtin_mul_overflow(hours, std::int64_t{60}, &from_hours)) return hours < 0 ? kMin : kMax;
  std::int64_t total = 0;
  if (__builtin_add_overflow(from_hours, minutes, &total)) return minutes < 0 ? kMin : kMax;
  return total;
}

}  // namespace

// ---- strings -------------------------------------------------------------------------------

std::u16string_view BSTRUpToNul(const OLECHAR* value) {
  const std::u16string_view all = kvcom::BstrView(value);
  const std::size_t nul = all.find(u'\0');
  return nul == std::u16string_view::npos ? all : all.substr(0, nul);
}

BSTR StringToBSTR(std::string_view text) {
  text = UpToNul(text);
  // Most values are ASCII: widened straight into the new string, with no text in between.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (text.size() > std::numeric_limits<UINT>::max()) return nullptr;
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (out) std::copy(text.begin(), text.end(), out);
    return out;
  }
  const std::u16string wide = kvtext::Utf8ToUtf16(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string BSTRToString(const OLECHAR* value) { return kvtext::Utf16ToUtf8(BSTRUpToNul(value)); }

// ---- numbers and flags -----------------------------------------------------------------------

BSTR LongToBSTR(long value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  std::u16string wide(digits, end);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string IntToString(int value) { return kvtext::FormatInt(value); }

LONG ReadLong(std::string_view text) {
  const std::int64_t value = kvtext::ReadLongPrefix(text);
  if (value > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  if (value < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(value);
}

double ReadDouble(std::string_view text) { return kvtext::ReadDoublePrefix(text); }

bool TextToBool(std::string_view text) { return text == "1" || text == "true"; }

const char* BoolToText(bool value) { return value ? "1" : "0"; }

// ---- dates ---------------------------------------------------------------------------------

bool DatePartsToDATE(unsigned short year, unsigned short month, unsigned short day, unsigned short hour,
                     unsigned short minute, unsigned short second, DATE* out) {
  if (year > 9999 || month == 0 || month > 12 || day == 0 || day > MonthLength(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  const long y = year;
  long days = y * 365 + y / 4 - y / 100 + y / 400 + kCumulativeDays[month - 1] + day;
  if (month <= 2 && IsLeapYear(year)) --days;
  days -= kDayZero;
  const double fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  if (out) *out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return true;
}

bool DATEToDateParts(DATE date, DateParts& parts) {
  if (std::isnan(date) || date > kMaxDate || date < kMinDate) return false;
  const double rounded = date > 0 ? date + kHalfSecond : date - kHalfSecond;
  // A negative value counts its fraction forward from midnight of its truncated day.
  const long day_number = static_cast<long>(std::trunc(rounded));
  const double magnitude = std::fabs(rounded);
  long seconds = static_cast<long>((magnitude - std::floor(magnitude)) * 86400.0);
  if (seconds > 86399) seconds = 86399;  // a fraction a hair below 1 must not make a 25th hour

  // Civil date from the count of days since 1 January of year 0, taken from 1 March of year 0
  // so that the leap day is the last day of its year (400-year eras of 146097 days).
  const long z = day_number + kDayZero - 60;
  const long era = z / 146097;  // z >= 0 within the range above
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  parts.year = static_cast<unsigned short>(year);
  parts.month = static_cast<unsigned short>(month);
  parts.day = static_cast<unsigned short>(day);
  parts.hour = static_cast<unsigned short>(seconds / 3600);
  parts.minute = static_cast<unsigned short>(seconds / 60 % 60);
  parts.second = static_cast<unsigned short>(seconds % 60);
  return true;
}

DATE DateTextToDATE(std::string_view text) {
  int year = 0, month = 0, day = 0;
  FieldScanner scan(text);
  scan.Int(4, year) && scan.Literal('-') && scan.Int(2, month) && scan.Literal('-') && scan.Int(2, day);
  return PartsToDateOrZero(year, month, day, 0, 0, 0);
}

DATE DateTimeTextToDATE(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  FieldScanner scan(text);
  scan.Int(4, year) && scan.Literal('-') && scan.Int(2, month) && scan.Literal('-') && scan.Int(2, day) &&
      scan.Literal('T') && scan.Int(2, hour) && scan.Literal(':') && scan.Int(2, minute) && scan.Literal(':') &&
      scan.Int(2, second);
  return PartsToDateOrZero(year, month, day, hour, minute, second);
}

std::string DATEToDateText(DATE date) {
  DateParts parts;
  std::string text;
  if (!DATEToDateParts(date, parts)) return text;
  AppendDate(text, parts);
  return text;
}

std::string DATEToDateTimeText(DATE date) {
  DateParts parts;
  std::string text;
  if (!DATEToDateParts(date, parts)) return text;
  AppendDate(text, parts);
  text += 'T';
  AppendPadded(text, parts.hour, 2, '0');
  text += ':';
  AppendPadded(text, parts.minute, 2, '0');
  text += ':';
  AppendPadded(text, parts.second, 2, '0');
  return text;
}

// ---- time intervals --------------------------------------------------------------------------

std::int64_t IntervalTextToMinutes(std::string_view text) {
  if (text.substr(0, 2) != "PT") return 0;
  std::size_t pos = 2;
  std::int64_t first = 0;
  if (!ReadDurationNumber(text, pos, first)) return 0;
  const char designator = pos < text.size() ? text[pos] : '\0';
  if (designator == 'M') return first;  // minutes only: "PT30M"
  if (designator != 'H') return SaturatedMinutes(first, 0);  // no designator: taken as hours, as read so far
  ++pos;
  std::int64_t minutes = 0;
  ReadDurationNumber(text, pos, minutes);  // "PT2H" has no minutes part
  return SaturatedMinutes(first, minutes);
}

std::string MinutesToIntervalText(short minutes) {
  const int total = minutes > 0 ? minutes : 0;
  std::string text = "PT";
  AppendPadded(text, total / 60, 1, '0');
  text += 'H';
  AppendPadded(text, total % 60, 2, '0');
  text += 'M';
  return text;
}

}  // namespace kvfc1
