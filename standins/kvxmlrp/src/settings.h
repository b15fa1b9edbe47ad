// The stand-in's settings file, read afresh by every call of every object, so that every
// object in every process works from the same company file and journal.
//
//   [Company]
//   File=company.xml            the company file that is "open"
//   [Journal]
//   File=journal.txt            where every call is recorded (no journal when missing)
//   [Failure]                   one call to fail, for tests of the callers; off when Call is empty
//   Call=ProcessRequest         OpenConnection, CloseConnection, BeginSession, EndSession,
//                               ProcessRequest or GetCurrentCompanyFileName
//   HResult=0x80040408          a failing code in hexadecimal (E_FAIL when it is none)
//   Description=...             the error description ("Injected failure of <Call>." when empty)
//   ErrorInfo=yes               no: fail without error information
//
// Relative paths are relative to the settings file's folder. A file named through links is
// changed where they lead (kvfile::FollowLinks), and the links stay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/base.h"

namespace kvxmlrp {

struct Failure {
  std::string call;
  HRESULT code = E_FAIL;
  std::string description;
  bool error_info = true;
};

struct Settings {
  std::string path;          // the settings file
  bool found = false;        // it exists as a regular file
  bool not_regular = false;  // something else stands at its path (a FIFO, a folder ...)
  std::string company_file;  // absolute, or "" when none is named
  std::string journal_file;  // absolute, or ""
  std::optional<Failure> failure;
};

/// The path of the settings file: the environment variable, else the per-user default.
std::string SettingsPath();
Settings LoadSettings(const std::string& path);
inline Settings LoadSettings() { return LoadSettings(SettingsPath()); }

/// "0x8004A001" or "8004A001" (any letter case); nothing for other text.
std::optional<HRESULT> ParseHResult(std::string_view text);
/// "0x" and eight upper-case hex digits.
std::string FormatHResult(HRESULT hr);

}  // namespace kvxmlrp
