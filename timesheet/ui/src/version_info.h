// The version information of the running program, read from its own file.
#pragma once

#include <string>

namespace timesheet::forms {

struct VersionInfo {
  int major = 0;
  int minor = 0;
  int revision = 0;
  std::string company;    // "CompanyName"
  std::string copyright;  // "LegalCopyright"
};

/// Reads the version block of the running program's file; zeros and empty texts when it has
/// none.
VersionInfo ReadOwnVersion();

/// "Version 1.0.0": major, minor and revision.
std::string VersionText(const VersionInfo& info);

}  // namespace timesheet::forms
