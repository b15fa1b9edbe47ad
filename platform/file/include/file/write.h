// Writing files that other processes read: a whole content is replaced so that a reader (or a
// crash) sees the old file or the new one, never half of one, and a file that must be made once
// is made whole or not at all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kvfile {

/// The step of a write that failed.
enum class WriteStep { kNone, kStatus, kCreate, kWrite, kGroup, kMode, kSync, kClose, kRename, kLink };

/// The step's word in a reason: "status", "create", "write", "group", "mode", "sync", "close",
/// "rename", "link" ("" for kNone).
const char* StepName(WriteStep step);

/// How a write ended: `error` is 0 or the errno of the step that failed, `step` is that step,
/// `written` counts the bytes of the content written.
struct WriteResult {
  int error = 0;
  WriteStep step = WriteStep::kNone;
  std::size_t written = 0;

  bool Ok() const { return error == 0; }
  /// "<step>: <error text>", or "" when the write succeeded.
  std::string Reason() const;
};

/// Writes all of `data` at the descriptor's offset. EINTR is retried; a write that makes no
/// progress is a failure (EIO) rather than a reason to try again.
WriteResult WriteFully(int fd, std::string_view data);

/// The mode a replaced file gets.
struct FileMode {
  /// The existing file's mode and group, or `mode` less the umask for a file made new. A file
  /// whose group may write it is not replaced when it cannot keep that group (WriteStep::kGroup).
  static FileMode Kept(mode_t for_new_file = 0666) { return {true, for_new_file}; }
  /// Exactly `mode`, whatever the file had and whatever the umask (files holding credentials).
  static FileMode Fixed(mode_t mode) { return {false, mode}; }

  bool keep_existing;
  mode_t mode;
};

/// The temporary files of `file`'s writers: "<name>.new." and six letters or digits, in the
/// file's folder. Only the holder of the file's writer lock may remove them, or anyone once they
/// are old enough (see RemoveStaleTemporaries).
bool IsTemporaryName(std::string_view entry, std::string_view file_name);

// What is done to a file in a folder takes the folder open (an O_PATH descriptor serves) and the
// file's name in it, and is done there, whatever the folder's path is by then. The replacement
// and the sweep of temporary files have a form that takes the file's path as well: a thin call
// of the first on the folder that the path names now.

/// What names the older temporary files of a file (see IsTemporaryName).
using TemporaryNames = std::function<bool(std::string_view entry, std::string_view file_name)>;

/// Removes the temporary files of the file `file_name` in `folder` (IsTemporaryName, or `older`
/// when given); with an `age`, only those last written at least that long ago. Without one,
/// call only while holding the file's writer lock: every writer holds it while its temporary
/// file exists, so the ones found then were left by writers that died.
void RemoveStaleTemporariesAt(int folder, const std::string& file_name, const TemporaryNames& older = {},
                              std::chrono::seconds age = {});
void RemoveStaleTemporaries(const std::string& file, const TemporaryNames& older = {}, std::chrono::seconds age = {});

/// Makes a new temporary file of the file `name` (IsTemporaryName) in `folder`, with `mode` less
/// the umask, O_EXCL and O_NOFOLLOW: the descriptor, open for reading and writing, with the
/// temporary file's name in `temp`, or -1 with errno set.
int NewTemporaryFileAt(int folder, const std::string& name, mode_t mode, std::string& temp);

/// Makes a file in `folder` that has no name yet (O_TMPFILE), open for reading and writing,
/// with `mode` less the umask: the descriptor, or -1 with errno set (EOPNOTSUPP, among others,
/// where the file system cannot).
int NewUnnamedFileAt(int folder, mode_t mode);

/// Gives the unnamed file `fd` the name `name` in `folder`, never replacing a file there: 0, or
/// the errno (EEXIST when a file is there).
int NameUnnamedFileAt(int fd, int folder, const std::string& name);

/// Replaces the content of the file `name` in `folder` with `content`: a temporary file in that
/// folder (made with O_EXCL | O_NOFOLLOW), the whole content, the mode, fsync, rename over
/// `name`, then fsync of the folder. On failure the old file is left whole, the temporary file
/// is removed, and the result says which step failed. A symbolic link at `name` is replaced,
/// not followed: callers that write through links resolve them first.
WriteResult ReplaceFileAt(int folder, const std::string& name, std::string_view content, FileMode mode);
WriteResult ReplaceFile(const std::string& path, std::string_view content, FileMode mode);

/// Makes the file at `path` with `content` and `mode` unless a file is already there: the
/// content goes to a file without a name first (a temporary file where the file system has none)
/// and is linked to its name, so the file appears whole or not at all, an existing one is never
/// replaced (EEXIST, WriteStep::kLink, when one is), and a creator killed on the way leaves
/// nothing. Temporary files that creators left are removed once they are a minute old.
WriteResult CreateOnce(const std::string& path, std::string_view content, mode_t mode);

}  // namespace kvfile
