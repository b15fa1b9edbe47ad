// Paths on the program's folder and the small helpers every part of the client uses.
#pragma once

#include <optional>
#include <string>

namespace kvrlaclient {

/// The folder of the running program (from /proc/self/exe), ending with '/'; empty when it
/// cannot be found. Data file, "kvRLAClient.ini" and Logs/ live there.
std::string ProgramFolder();

/// Tests only: the folder ProgramFolder() reports from now on ("" restores the real one).
void SetProgramFolderForTesting(const std::string& folder);

/// ProgramFolder() + "Logs/", made (not its parents) when it is not a folder; nullopt when it
/// cannot be made.
std::optional<std::string> LogFolder();

}  // namespace kvrlaclient
