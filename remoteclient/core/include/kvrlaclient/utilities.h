// Paths on the program's folder and the small helpers every part of the client uses.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvrlaclient {

/// The folder of the running program (from /proc/self/exe), ending with '/'; empty when it
/// cannot be found. Data file, "kvRLAClient.ini" and Logs/ live there.
std::string ProgramFolder();

/// Tests only: the folder ProgramFolder() reports from now on ("" restores the real one).
void SetProgramFolderForTesting(const std::string& folder);

/// ProgramFolder() + "Logs/", made (not its parents) when it is missing, and used only when
/// no one else may write it or a folder a link at its name leads through: its path (where the
/// links lead, ending with '/'), with the folder opened into `descriptor` (when given; the caller
/// closes it). nullopt when it can't be made or is refused; `refused` (when given) then says
/// which folder others may write, or stays empty when none was the reason.
std::optional<std::string> LogFolder(int* descriptor = nullptr, std::string* refused = nullptr);

/// ProgramFolder() + "kvRLAClient.ini", the settings file (log level).
std::string SettingsPath();

/// The system's text for an error number, the same in every locale.
std::string SystemErrorText(int error);

/// The name and extension of the last component of `path`.
std::string FileNameOfPath(std::string_view path);

/// Removes leading and trailing white space (blank, tab, line ends, form and vertical tab).
void Trim(std::string& text);

/// Days since 30 December 1899 with the time of day as the fraction. False (and `out`
/// untouched) for a year outside 1901 to 9999, a month outside 1 to 12, a day outside the
/// month, an hour above 23 or a minute or second above 59.
bool OleDateFromParts(int year, int month, int day, int hour, int minute, int second, double& out);

/// `text` cut to at most `width` bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string_view text, std::size_t width);

/// The user name of the effective user id, from the user database (never from $USER).
std::string UserName();
/// The computer name (gethostname).
std::string ComputerName();

/// The per-user secret stored under `name` (user name and computer name run together):
/// 128 decimal digits, made and stored on first use. Never fails: where the secret can't be
/// had, `name` itself is returned.
std::string GetSecretData(const std::string& name);

/// The environment variable that points the secret store at another folder (tests).
inline constexpr const char* kSecretStoreVariable = "KVRLA_SECRET_STORE";

// Help. The program folder, a slash and the help file; the topics the dialogs open.
inline constexpr const char* kHelpFileName = "kvrlaclient.chm";
inline constexpr const char* kHelpAuthorization = "ApplicationAuthorization.htm";
inline constexpr const char* kHelpRegistration = "ApplicationRegistration.htm";
inline constexpr const char* kHelpProperties = "ApplicationProperties.htm";
inline constexpr const char* kHelpConsole = "RLAClientConsole.htm";
inline constexpr const char* kHelpServerSettings = "ServerSettings.htm";
inline constexpr const char* kHelpSetup = "Setup.htm";

/// The help file's path, built once per process.
const std::string& HelpPath();

/// What shows a help topic (help path, topic). The program installs one when a viewer is
/// available; without one a help request does nothing.
using HelpViewer = std::function<void(const std::string& help_path, const std::string& topic)>;
void SetHelpViewer(HelpViewer viewer);

/// Shows `topic` of the help file through the installed viewer; nothing happens without one.
void ShowHelp(const std::string& topic);

}  // namespace kvrlaclient
