// The user's private places: folders for sockets and lock files that only this user may enter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvfile {

/// Names that stand for /tmp and for the home folder in tests.
inline constexpr char kPrivateTmpVariable[] = "KV_PRIVATE_TMP";
inline constexpr char kPrivateHomeVariable[] = "KV_PRIVATE_HOME";

/// A private place, or why none can be had: `error` is 0, EACCES when no place passes or
/// ENOMEM when memory ran out; `problem` says it in words.
struct PrivatePlace {
  std::optional<std::string> path;
  int error = 0;
  std::string problem;
};

/// The user's (the effective user's) folder of `kind` ("kvcom", "kvlock" ...). The first place
/// that passes, in this order:
///  1. $XDG_RUNTIME_DIR/<kind>, when $XDG_RUNTIME_DIR is a folder of the user's own that no one
///     else may enter (its <kind> must then pass too: no later place is tried);
///  2. /tmp/<kind>-<uid>;
///  3. <home>/.<kind>/<host>: the home from the user database (never $HOME), the host from
///     gethostname() with every byte outside [A-Za-z0-9_-] and a leading '.' written as %XX,
///     so that machines sharing a home never meet in it.
/// A place is made 0700 when missing and passes only when it is then a folder (not a link) of
/// the user's own that no one else may enter; another user who takes /tmp/<kind>-<uid> first
/// only moves this user to the home folder.
PrivatePlace FindPrivatePlace(std::string_view kind);

/// Every place where something of the user's of `kind` may already run, in the order of a
/// search, whatever this process's environment and without making any:
/// $XDG_RUNTIME_DIR/<kind> when $XDG_RUNTIME_DIR is private, then /tmp/<kind>-<uid>, then the
/// home place. A process started without a runtime folder (cron, su, ssh without a session
/// manager) took /tmp or the home place, one started when /tmp was taken took the home place,
/// and one started from a session took its runtime folder: a search for something running
/// looks in all of them. A place is used only when it passes IsPrivatePlace.
std::vector<std::string> PrivatePlaceCandidates(std::string_view kind);

/// Whether `path` is a folder (not a link) that no one else may enter (NobodyElseMayEnter): a place
/// that FindPrivatePlace would take, checked without making it. A place among the candidates
/// is used only when it passes.
bool IsPrivatePlace(const std::string& path);

/// $XDG_RUNTIME_DIR when it is private, else null: a program started for the user must be given
/// the same one to find the same places.
const char* PrivateRuntimeFolder();

/// The test stand-ins for /tmp and the home folder that are set, as "NAME=value" entries for the
/// environment of a program started for the user.
std::vector<std::string> PrivatePlaceEnvironment();

}  // namespace kvfile
