/*
 * Finds the program's folder and reads and writes its settings.ini. LoadSettings gathers the
 * texts, then turns the two numeric entries into 16-bit numbers with ParseWholeNumber and checks
 * their ranges, stopping at the first failure. Writing goes through WriteIni, which
 * StoreEmployeeName uses for the user's name.
 */
#include "timesheet/settings.h"

#include <unistd.h>

#include <climits>

#include "profile/profile.h"

namespace timesheet {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

Failure TypeMismatch() { return Failure{kErrTypeMismatch, "Type mismatch"}; }
Failure Overflow() { return Failure{kErrOverflow, "Overflow"}; }

}  // namespace

std::string ProgramFolder() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return ".";
  // readlink adds no terminating null and returns the length, so the buffer is cut to it.
  path.resize(static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For a program in the root folder the result is empty, so that adding "/settings.ini" gives a
  // path with one slash.
  if (slash == 0) return "";
  return path.substr(0, slash);
}

std::string ReadIni(const std::string& file, std::string_view section, std::string_view key) {
  // A buffer of 255 characters with its terminating null: values are cut to 254.
  return kvprofile::ReadStringBuffered(file, section, key, "", 255);
}

// A value must stay on one line of the file, so each line break character becomes a space.
bool WriteIni(const std::string& file, std::string_view section, std::string_view key, std::string_view value,
              std::string* why) {
  std::string text(value);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return kvprofile::WriteString(file, section, key, std::string_view(text), why);
}

// Reads an optionally signed decimal number and rounds it to a whole one: "2.5" gives 2, "3.5"
// gives 4 and "2.51" gives 3. Text without digits is a type mismatch. *out is written only on
// success.
std::optional<Failure> ParseWholeNumber(std::string_view text, std::int16_t* out) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return TypeMismatch();
  for (char c : whole)
    if (c < '0' || c > '9') return TypeMismatch();
  for (char c : fraction)
    if (c < '0' || c > '9') return TypeMismatch();

  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  // Bounds the sum below, so it cannot overflow; the real 16-bit range is checked at the end.
  if (whole.size() > 6) return Overflow();
  long value = 0;
  for (char c : whole) value = value * 10 + (c - '0');

  // Round the fraction: above one half up, exactly one half to the even neighbour.
  if (!fraction.empty()) {
    const int first = fraction.front() - '0';
    bool rest_nonzero = false;
    for (char c : fraction.substr(1))
      if (c != '0') rest_nonzero = true;
    if (first > 5 || (first == 5 && rest_nonzero) || (first == 5 && !rest_nonzero && value % 2 == 1)) ++value;
  }
  if (negative) value = -value;
  // Checked after rounding and sign: "32767.5" rounds to 32768 and overflows, while "-32768.5"
  // rounds to the even -32768 and fits.
  if (value < INT16_MIN || value > INT16_MAX) return Overflow();
  *out = static_cast<std::int16_t>(value);
  return std::nullopt;
}

// *out is filled on failure too, with what was read up to that point, so the caller still has the
// paths and the name.
std::optional<Failure> LoadSettings(const std::string& program_folder, Settings* out) {
  Settings s;
  s.program_folder = program_folder;
  s.settings_file = program_folder + "/settings.ini";
  s.company_file = ReadIni(s.settings_file, "KV File Location", "namepath");
  s.log_file = program_folder + "/" + ReadIni(s.settings_file, "Log File", "file");
  s.employee_name = ReadIni(s.settings_file, "User", "Name");
  if (auto f = ParseWholeNumber(ReadIni(s.settings_file, "Other", "overtime"), &s.overtime_threshold)) {
    *out = s;
    return f;
  }
  if (s.overtime_threshold < 0) {
    // Negative regular hours would go out in the split of the first cell.
    *out = s;
    return Failure{kErrInvalidSetting, "Invalid overtime setting: the weekly hours before overtime cannot be negative."};
  }
  if (auto f = ParseWholeNumber(ReadIni(s.settings_file, "Other", "payperiod"), &s.pay_period)) {
    *out = s;
    return f;
  }
  // 4681 times 7 is 32767, the largest 16-bit value; 4682 would give 32774.
  if (s.pay_period < -4681 || s.pay_period > 4681) {
    // Its number of days would not fit a 16-bit number.
    *out = s;
    return Overflow();
  }
  *out = s;
  return std::nullopt;
}

// Writes the same entry that LoadSettings reads, so the next load finds the name. The given
// settings object is not changed.
bool StoreEmployeeName(const Settings& settings, std::string_view name, std::string* why) {
  return WriteIni(settings.settings_file, "User", "Name", name, why);
}

}  // namespace timesheet
