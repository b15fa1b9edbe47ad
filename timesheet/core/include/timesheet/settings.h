// "settings.ini" beside the program: the company file, the log file, the employee and the
// overtime and pay-period numbers.
//
//   [KV File Location] namepath=   company file ("" = the one open in Kelvara)
//   [Log File]         file=       log file below the program folder (may hold subfolders)
//   [User]             Name=       the employee ("" = first run)
//   [Other]            overtime=   weekly hours before overtime, a whole number >= 0
//                      payperiod=  weeks per pay period, -4681 to 4681
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "timesheet/failure.h"

namespace timesheet {

struct Settings {
  std::string program_folder;  // without a closing "/"
  std::string settings_file;   // program_folder + "/settings.ini"
  std::string log_file;        // program_folder + "/" + [Log File] file
  std::string company_file;
  std::string employee_name;
  std::int16_t overtime_threshold = 0;
  std::int16_t pay_period = 0;
};

/// The folder of the running program's executable, without a closing "/".
std::string ProgramFolder();

/// One value of a profile file, cut to 254 characters; "" when missing.
std::string ReadIni(const std::string& file, std::string_view section, std::string_view key);

/// Writes one value; every CR and every LF in it becomes one blank first. False when it was
/// not written, with the reason in words in `why` when given.
bool WriteIni(const std::string& file, std::string_view section, std::string_view key, std::string_view value,
              std::string* why = nullptr);

/// A setting read as a whole number: optional blanks, optional sign, digits with at most
/// one point and at least one digit, optional blanks; rounded to the whole number, halves
/// to the even neighbour (40.5 -> 40, 41.5 -> 42). Failure kErrTypeMismatch ("Type
/// mismatch") for an empty text or no number, kErrOverflow ("Overflow") when it does not
/// fit a 16-bit signed integer.
std::optional<Failure> ParseWholeNumber(std::string_view text, std::int16_t* out);

/// Fills `out` from `program_folder` + "/settings.ini". A failure for an "overtime" or
/// "payperiod" that is missing, empty, not a number or out of range (payperiod outside
/// -4681..4681: kErrOverflow), and for a negative "overtime" (kErrInvalidSetting).
std::optional<Failure> LoadSettings(const std::string& program_folder, Settings* out);

/// The first-run name choice: stores `name` as [User] Name (CR/LF written as blanks). False
/// when it was not stored, with the reason in words in `why` when given.
bool StoreEmployeeName(const Settings& settings, std::string_view name, std::string* why = nullptr);

}  // namespace timesheet
