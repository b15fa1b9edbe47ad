#include "file/write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>

#include "file/general.h"

namespace kvfile {

namespace {

constexpr std::string_view kTemporaryInfix = ".new.";
constexpr std::size_t kTemporaryLetters = 6;
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A temporary file of a creator that still lives is younger than this.
constexpr std::chrono::seconds kLiveTemporaryAge{60};

bool IsLetterOrDigit(char c) { return kLetters.find(c) != std::string_view::npos; }

WriteResult Failed(WriteStep step, int error, std::size_t written = 0) { return {error, step, written}; }

// The group a file keeps when it is replaced; none for a file made new.
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// Writes and syncs the new file `fd`, giving it `group` (unless kNoGroup) and `mode`.
WriteResult Fill(int fd, std::string_view content, mode_t mode, bool set_mode, gid_t group = kNoGroup) {
  WriteResult result = WriteFully(fd, content);
  // A file of a group that may write it must stay that group's; any other keeps it where it can.
  // The group goes first, since giving it may take the set-group-ID bit.
  if (result.Ok() && group != kNoGroup && ::fchown(fd, static_cast<uid_t>(-1), group) != 0 && (mode & 0020))
    result = Failed(WriteStep::kGroup, errno, result.written);
  // The umask may have taken bits the file must have.
  if (result.Ok() && set_mode && ::fchmod(fd, mode) != 0) result = Failed(WriteStep::kMode, errno, result.written);
  if (result.Ok() && ::fsync(fd) != 0) result = Failed(WriteStep::kSync, errno, result.written);
  return result;
}

// Fill, then the descriptor is closed, in every case.
WriteResult Finish(int fd, std::string_view content, mode_t mode, bool set_mode, gid_t group = kNoGroup) {
  WriteResult result = Fill(fd, content, mode, set_mode, group);
  if (::close(fd) != 0 && result.Ok()) result = Failed(WriteStep::kClose, errno, result.written);
  return result;
}

void SyncFolder(int folder) {
  // The new name is in place already; a folder that cannot be synced leaves it to the kernel.
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  ::fsync(readable);
  ::close(readable);
}

}  // namespace

const char* StepName(WriteStep step) {
  // In the order of WriteStep.
  static constexpr const char* kNames[] = {"",     "status", "create", "write",  "group",
                                           "mode", "sync",   "close",  "rename", "link"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(WriteStep::kLink) + 1);
  const auto index = static_cast<std::size_t>(step);
  return index < std::size(kNames) ? kNames[index] : "";
}

std::string WriteResult::Reason() const {
  if (Ok()) return {};
  return std::string(StepName(step)) + ": " + ErrorText(error);
}

WriteResult WriteFully(int fd, std::string_view data) {
  WriteResult result;
  while (result.written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + result.written, data.size() - result.written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(WriteStep::kWrite, errno, result.written);
    if (n == 0) return Failed(WriteStep::kWrite, EIO, result.written);
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

bool IsTemporaryName(std::string_view entry, std::string_view file_name) {
  if (entry.size() != file_name.size() + kTemporaryInfix.size() + kTemporaryLetters) return false;
  if (entry.substr(0, file_name.size()) != file_name) return false;
  entry.remove_prefix(file_name.size());
  if (entry.substr(0, kTemporaryInfix.size()) != kTemporaryInfix) return false;
  entry.remove_prefix(kTemporaryInfix.size());
  for (const char c : entry)
    if (!IsLetterOrDigit(c)) return false;
  return true;
}

int NewTemporaryFileAt(int folder, const std::string& name, mode_t mode, std::string& temp) {
  const std::string stem = name + std::string(kTemporaryInfix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kTemporaryLetters];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      // Without the random source, a name from the clock and the process is as good: O_EXCL
      // still refuses one that is taken.
      const auto seed = static_cast<unsigned long>(::getpid()) * 2654435761u + static_cast<unsigned long>(attempt) +
                        static_cast<unsigned long>(::time(nullptr));
      for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (5 * i));
    }
    temp = stem;
    for (const unsigned char r : random) temp += kLetters[r % kLetters.size()];
    int fd;
    do {
      fd = ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int NewUnnamedFileAt(int folder, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int NameUnnamedFileAt(int fd, int folder, const std::string& name) {
  // The kernel offers an unprivileged program no other way to name an unnamed file: the
  // descriptor's entry in /proc names the file itself, not a link to follow further.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

WriteResult ReplaceFileAt(int folder, const std::string& name, std::string_view content, FileMode mode) {
  mode_t final_mode = mode.mode;
  bool set_mode = !mode.keep_existing;
  gid_t group = kNoGroup;
  if (mode.keep_existing) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, 0) == 0) {
      final_mode = st.st_mode & 07777;
      set_mode = true;
      group = st.st_gid;
    } else if (errno != ENOENT) {
      return Failed(WriteStep::kStatus, errno);
    }
  }
  std::string temp;
  // Made private first: the content is in place before anyone else may read it.
  const int fd = NewTemporaryFileAt(folder, name, set_mode ? 0600 : final_mode, temp);
  if (fd < 0) return Failed(WriteStep::kCreate, errno);
  WriteResult result = Finish(fd, content, final_mode, set_mode, group);
  if (result.Ok() && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0)
    result = Failed(WriteStep::kRename, errno, result.written);
  if (!result.Ok()) {
    ::unlinkat(folder, temp.c_str(), 0);
    return result;
  }
  SyncFolder(folder);
  return result;
}

WriteResult ReplaceFile(const std::string& path, std::string_view content, FileMode mode) {
  const UniqueFd folder(OpenFolderOf(path));
  // As the first step that needs the folder: a missing folder leaves no status to keep, and no
  // temporary file can be made.
  if (folder.get() < 0)
    return Failed(mode.keep_existing && errno != ENOENT ? WriteStep::kStatus : WriteStep::kCreate, errno);
  return ReplaceFileAt(folder.get(), NameOf(path), content, mode);
}

WriteResult CreateOnce(const std::string& path, std::string_view content, mode_t mode) {
  const UniqueFd opened(OpenFolderOf(path));
  const int folder = opened.get();
  if (folder < 0) return Failed(WriteStep::kCreate, errno);
  const std::string name = NameOf(path);
  // Left by creators that were killed, where the content needed a name; a live creator's is
  // younger.
  RemoveStaleTemporariesAt(folder, name, {}, kLiveTemporaryAge);
  if (const int fd = NewUnnamedFileAt(folder, 0600); fd >= 0) {
    const WriteResult result = Fill(fd, content, mode, true);
    const int linked = result.Ok() ? NameUnnamedFileAt(fd, folder, name) : 0;
    ::close(fd);
    if (!result.Ok()) return result;
    if (linked == 0) {
      SyncFolder(folder);
      return result;
    }
    if (linked == EEXIST) return Failed(WriteStep::kLink, linked, result.written);
    // Not linked through /proc: with a name then.
  }
  std::string temp;
  const int fd = NewTemporaryFileAt(folder, name, 0600, temp);
  if (fd < 0) return Failed(WriteStep::kCreate, errno);
  WriteResult result = Finish(fd, content, mode, true);
  if (result.Ok() && ::linkat(folder, temp.c_str(), folder, name.c_str(), 0) != 0)
    result = Failed(WriteStep::kLink, errno, result.written);
  ::unlinkat(folder, temp.c_str(), 0);
  if (result.Ok()) SyncFolder(folder);
  return result;
}

void RemoveStaleTemporariesAt(int folder, const std::string& file_name, const TemporaryNames& older,
                              std::chrono::seconds age) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (!IsTemporaryName(entry_name, file_name) && !(older && older(entry_name, file_name))) continue;
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    if (age.count() > 0 && ::time(nullptr) - st.st_mtime < age.count()) continue;
    ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

void RemoveStaleTemporaries(const std::string& file, const TemporaryNames& older, std::chrono::seconds age) {
  const UniqueFd folder(OpenFolderOf(file));
  if (folder.get() >= 0) RemoveStaleTemporariesAt(folder.get(), NameOf(file), older, age);
}

}  // namespace kvfile
