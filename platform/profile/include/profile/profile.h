// Private-profile (ini) files: sections in square brackets, one key=value line per key.
//
// Section and key names match without regard to ASCII letter case. Reading tolerates LF and
// CR LF line ends, blanks around names and values, and a value in matching double or single
// quotes (the quotes are dropped). Writing changes only the line it concerns, keeps every
// other line (comments included) as it was, and replaces the file atomically; writers in all
// processes take turns through a lock file beside it ("<file>.lock"), so none is lost. Only
// those who may write the file can open that lock, and it is waited for no longer than
// kvfile::kLockWait. A file named through links is written where they lead (made there when
// missing), with its lock beside it, as every writer of the system follows links
// (kvfile::FollowLinks). Paths and texts are UTF-8; limits count UTF-16 units.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvprofile {

/// The value, or empty when the file, the section or the key is missing.
std::optional<std::string> ReadString(const std::string& file, std::string_view section,
                                      std::string_view key);

/// The buffer form callers of the platform's profile reader rely on: the value (or
/// `fallback` when it is missing) cut to `buffer_chars` - 1 UTF-16 units, as a buffer of
/// `buffer_chars` units with its terminating null would hold it. A `buffer_chars` of 0 gives "".
std::string ReadStringBuffered(const std::string& file, std::string_view section, std::string_view key,
                               std::string_view fallback, std::size_t buffer_chars);

/// Sets `key` in `section` (both made when missing; a missing file is created). A value of
/// std::nullopt removes the key (every line of it in that section; nothing is created when
/// there is nothing to remove). Replaces the line in place as "Key=value", keeping the
/// file's spelling of the key. False when the file cannot be written (a read-only file
/// included) or its lock file cannot be opened and locked within kvfile::kLockWait, and also
/// when a name is empty or a name or the value could not be held by the file (a line break or
/// null in any of them, '=' or a leading ';' or '[' in the key, ']' in the section); the file
/// is then unchanged, and `why`, when given, gets the reason in words ("it cannot be written
/// (Permission denied)", "the lock file <file>.lock cannot be taken: not free within 3 s" ...).
bool WriteString(const std::string& file, std::string_view section, std::string_view key,
                 const std::optional<std::string_view>& value, std::string* why = nullptr);

/// Removes a whole section (every section of that name). False when the file cannot be written.
bool RemoveSection(const std::string& file, std::string_view section);

/// Section names in file order; keys of one section in file order. A name that occurs
/// more than once is listed once, as first spelled.
std::vector<std::string> SectionNames(const std::string& file);
std::vector<std::string> KeyNames(const std::string& file, std::string_view section);

}  // namespace kvprofile
