/*
 * Small helpers shared by the client: the folders and paths it works with, text trimming and
 * cutting, date conversion, user and computer names, and the help call. Paths build on
 * ProgramFolder, which prefers the folder set for tests to the one found from the running program.
 * That folder and the help viewer are shared state behind one mutex, which isn't recursive, so
 * ShowHelp releases it before it calls the viewer.
 */
#include "kvrlaclient/utilities.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "file/folder_check.h"
#include "file/general.h"

namespace kvrlaclient {

namespace {

struct FolderState {
  std::mutex mutex;
  std::string override_folder;
  HelpViewer viewer;
};

FolderState& State() {
  static FolderState* state = new FolderState;  // used until the process ends
  return *state;
}

std::string RealProgramFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently and adds no terminator, so a result that fills the buffer
  // counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  const std::string path(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1 January 1970 of a Gregorian date.
long DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so the leap day falls at a year's end. For 30 December 1899: era
  // 4, yoe 299, doy 275 + 29 = 304, doe 109511, and 584388 + 109511 - 719468 = -25569.
  y -= m <= 2 ? 1 : 0;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string ProgramFolder() {
  {
    std::lock_guard guard(State().mutex);
    if (!State().override_folder.empty()) return State().override_folder;
  }
  static const std::string real = RealProgramFolder();
  return real;
}

void SetProgramFolderForTesting(const std::string& folder) {
  std::lock_guard guard(State().mutex);
  State().override_folder = folder;
  if (!folder.empty() && folder.back() != '/') State().override_folder += '/';
}

std::optional<std::string> LogFolder(int* descriptor, std::string* refused) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return std::nullopt;
  // Only the folder itself is made, never its parents; another process may make it at the same
  // time.
  kvfile::CheckedFolder logs = kvfile::CheckFolder(folder + "Logs", kvfile::MakeMissing::kYes);
  if (!logs.Trusted()) {
    if (refused && logs.OpenToOthers()) *refused = logs.Reason();
    return std::nullopt;
  }
  // The caller owns the released descriptor from here; on the refusal above *descriptor is left
  // untouched.
  if (descriptor) *descriptor = logs.Release();
  return logs.Path() + "/";
}

std::string SettingsPath() { return ProgramFolder() + "kvRLAClient.ini"; }

std::string SystemErrorText(int error) { return kvfile::ErrorText(error); }

std::string FileNameOfPath(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void Trim(std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && IsBlank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

bool OleDateFromParts(int year, int month, int day, int hour, int minute, int second, double& out) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1901 || year > 9999 || month < 1 || month > 12) return false;
  const int month_days = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day < 1 || day > month_days) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  // Noon on 1 January 1970 gives 0 + 25569 + 0.5 = 25569.5. From 1901 on the day count is
  // positive, so the time of day is simply added.
  const long days = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
  out = static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  return true;
}

std::string CutUtf8(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  // In "aé", three bytes, a width of 2 points at the second byte of é, so the cut moves back to 1
  // and leaves "a".
  std::size_t end = width;
  // Back up over continuation bytes to the start of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string UserName() {
  const uid_t uid = ::geteuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit; the loop below doubles the buffer while the entry
  // doesn't fit.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  return found && found->pw_name ? std::string(found->pw_name) : std::string();
}

std::string ComputerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

const std::string& HelpPath() {
  // Built once, so a later SetProgramFolderForTesting does not move it.
  static const std::string path = ProgramFolder() + "/" + kHelpFileName;
  return path;
}

void SetHelpViewer(HelpViewer viewer) {
  std::lock_guard guard(State().mutex);
  State().viewer = std::move(viewer);
}

void ShowHelp(const std::string& topic) {
  HelpViewer viewer;
  {
    std::lock_guard guard(State().mutex);
    // Copied so that the call runs without the mutex: HelpPath can take it again through
    // ProgramFolder.
    viewer = State().viewer;
  }
  if (!viewer) return;
  try {
    viewer(HelpPath(), topic);
  } catch (...) {
    // A help request never fails visibly.
  }
}

}  // namespace kvrlaclient
