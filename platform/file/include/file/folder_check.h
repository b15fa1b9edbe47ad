// Folders trusted for writing. A folder is trusted only when it, and the folder of every name a
// link passes through on the way to it, is one that nobody else may write (NobodyElseMayWrite in
// file/own_folder.h).
//
// The check walks the path itself, name by name, and never through the kernel's own following
// of links: each link is read and its folder checked before it is followed, and from the first
// link on, every folder a name is looked up in is checked too, so nobody else can point any
// part of the way elsewhere. The folder found is kept open, and files are opened in it with
// openat: whatever is renamed afterwards, the files land in the folder that was checked.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kvfile {

/// What a check found: the folder, open, or why there is none.
class CheckedFolder {
 public:
  CheckedFolder() = default;
  CheckedFolder(CheckedFolder&& other) noexcept;
  CheckedFolder& operator=(CheckedFolder&& other) noexcept;
  CheckedFolder(const CheckedFolder&) = delete;
  CheckedFolder& operator=(const CheckedFolder&) = delete;
  ~CheckedFolder();

  bool Trusted() const { return fd_ >= 0; }
  /// The folder while this object lives (for openat and the like): open for reading where it
  /// may be read, else as a path only (O_PATH). -1 when not trusted.
  int Descriptor() const { return fd_; }
  /// The descriptor, from now on the caller's to close.
  int Release();

  /// The folder's path with every link replaced by where it leads, "." and ".." taken out; where
  /// the check failed, as far as it got.
  const std::string& Path() const { return path_; }
  /// For CheckFolderOf: the file's name in that folder, after the links at its end.
  const std::string& Name() const { return name_; }
  /// Path() and Name() together: where the file's bytes lie.
  std::string FilePath() const;

  /// 0 when trusted; EPERM when Where() may be written by others; else the errno of the step
  /// that failed at Where() (ENOENT for a folder that is missing, ENOTDIR, ELOOP for more than
  /// 40 links, EACCES ...).
  int Error() const { return error_; }
  bool OpenToOthers() const { return error_ == EPERM; }
  /// The folder (or name) at which the check failed.
  const std::string& Where() const { return where_; }
  /// Why not trusted, in words: "folder <Where()> can be written by other users", or
  /// "<Where()>: <error text>".
  std::string Reason() const;

 private:
  friend class FolderWalk;

  int fd_ = -1;
  int error_ = 0;
  std::string path_;
  std::string name_;
  std::string where_;
};

/// Whether the folder at `path` should be made when it is missing: only its last name, never
/// its parents, and never where a link points.
enum class MakeMissing { kNo, kYes };

/// The folder at `path` (relative paths start in the current folder). A folder made here gets
/// the mode 0755 less the umask, so that it passes.
CheckedFolder CheckFolder(const std::string& path, MakeMissing make = MakeMissing::kNo);

/// The folder of the file at `path`: the folder that holds the name `path` ends in must pass,
/// and when that name is a link, the links at its end are followed (a link that leads nowhere
/// gives the file it would name) and the folder of the name they end at must pass as well.
/// The file itself need not exist, and is not opened.
CheckedFolder CheckFolderOf(const std::string& path);

/// Where the links at the name `path` ends in lead, for a write that should reach the file they
/// lead to rather than replace the link: `path` itself when that name is no link (or is
/// missing), else the file the last link names, with the folders on the way resolved. A link
/// that leads nowhere gives the file it would name. No folder is checked for who may write it
/// (CheckFolderOf does that), but a link that the system would not follow is not followed
/// either. Nothing, with errno set, when the way cannot be told: ELOOP for links without end,
/// EACCES for another user's link in a sticky folder that everyone may write, ENOENT for a
/// missing folder on the way, or why a link or folder cannot be read.
std::optional<std::string> FollowLinks(const std::string& path);

/// Opens `name` in the folder `folder` as OpenRegular opens a path, and never through a link
/// (O_NOFOLLOW: ELOOP for a link): the descriptor, or -1 with errno set (EINVAL for what is not
/// a regular file).
int OpenRegularIn(int folder, const std::string& name, int flags, mode_t mode = 0);

}  // namespace kvfile
