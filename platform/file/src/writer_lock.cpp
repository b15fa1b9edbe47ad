#include "file/writer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "file/general.h"
#include "file/regular_file.h"
#include "file/write.h"

namespace kvfile {

namespace {

using Clock = std::chrono::steady_clock;

// How often a lock is opened again: when its file was replaced while it was waited for, or
// went or came while it was being made.
constexpr int kReopenAttempts = 8;

// Someone who may not write the file can open its lock: through the lock's bits for its group
// or for everyone, or as the lock's owner.
bool OpenToNonWriters(const struct stat& lock, const struct stat& file) {
  const mode_t lock_bits = lock.st_mode & 0777;
  const bool everyone_writes = (file.st_mode & 0002) != 0;
  const bool group_writes = (file.st_mode & 0020) != 0;
  if ((lock_bits & 0006) && !everyone_writes) return true;
  if ((lock_bits & 0060) && !everyone_writes && !(group_writes && lock.st_gid == file.st_gid)) return true;
  const bool owner_writes = lock.st_uid == file.st_uid || lock.st_uid == ::geteuid() || lock.st_uid == 0;
  return !owner_writes && !everyone_writes && !group_writes;
}

// Gives the lock `fd`, of this user's own, the file's group and then the writers' mode; the
// group's bits only where it has that group.
void GiveWritersMode(int fd, const struct stat& file, mode_t wanted) {
  mode_t mode = wanted;
  if ((wanted & 0070) && ::fchown(fd, static_cast<uid_t>(-1), file.st_gid) != 0) mode &= ~mode_t{0070};
  ::fchmod(fd, mode);
}

// A new lock `name` in `folder`, made whole before it is there, so that no one who may not write
// the file could open it and no writer finds it half made; -1 with EEXIST when a file is there.
int MakeLock(int folder, const std::string& name, const struct stat& file, mode_t wanted) {
  int fd = NewUnnamedFileAt(folder, 0600);
  if (fd >= 0) {
    GiveWritersMode(fd, file, wanted);
    const int error = NameUnnamedFileAt(fd, folder, name);
    if (error == 0) return fd;
    ::close(fd);
    if (error == EEXIST) {
      errno = error;
      return -1;
    }
  }
  // Where the file system has no unnamed files: made with its name, private until it is whole.
  fd = OpenRegularAt(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd >= 0) GiveWritersMode(fd, file, wanted);
  return fd;
}

// The lock `name` in `folder`, made when missing.
int OpenLock(int folder, const std::string& name, const struct stat& file, mode_t wanted) {
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    const int fd = OpenRegularAt(folder, name, O_RDWR | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int made = MakeLock(folder, name, file, wanted);
    if (made >= 0 || errno != EEXIST) return made;
  }
  errno = EAGAIN;
  return -1;
}

std::string Duration(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

}  // namespace

bool IsSameFileAt(int fd, int folder, const std::string& name) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, 0) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

mode_t LockModeFor(mode_t file_mode) {
  const mode_t writes = file_mode & 0222;
  return 0600 | ((writes & 0020) ? 0060 : 0) | ((writes & 0002) ? 0006 : 0);
}

WriterLock::WriterLock(int folder, const std::string& name, const LockOptions& options) : wait_(options.wait) {
  Guarded([&] {
    path_ = name + ".lock";
    Take(folder, name, options);
  });
}

WriterLock::WriterLock(const std::string& file, const LockOptions& options) : wait_(options.wait) {
  Guarded([&] {
    path_ = file + ".lock";
    const UniqueFd folder(OpenFolderOf(file));
    if (folder.get() < 0) {
      error_ = errno;
      return;
    }
    Take(folder.get(), NameOf(file), options);
  });
}

void WriterLock::Guarded(const std::function<void()>& take) {
  try {
    take();
  } catch (const std::bad_alloc&) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    error_ = ENOMEM;
  }
}

WriterLock::~WriterLock() {
  if (fd_ >= 0) CloseWithoutCancellation(fd_);  // closing the only descriptor drops the lock
}

LockedFile LockAt(int folder, const std::string& name, const std::function<int()>& open,
                  std::chrono::nanoseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    const int fd = open();
    if (fd < 0) return {-1, errno, true};
    // Closed however the wait ends, the unwinding of a cancellation of the thread included.
    UniqueFd opened(fd);
    if (const int locked = FlockWithin(fd, LOCK_EX, deadline - Clock::now()); locked != 0) return {-1, locked};
    if (IsSameFileAt(fd, folder, name)) return {opened.Release()};
  }
  return {-1, EAGAIN};
}

void WriterLock::Take(int folder, const std::string& name, const LockOptions& options) {
  const std::string lock_name = name + ".lock";
  // A file not made yet will be its writer's own.
  struct stat file_status {};
  if (::fstatat(folder, name.c_str(), &file_status, 0) != 0) {
    file_status.st_mode = S_IFREG | 0600;
    file_status.st_uid = ::geteuid();
    file_status.st_gid = ::getegid();
  }
  const mode_t wanted = LockModeFor(file_status.st_mode);
  const LockedFile taken = LockAt(
      folder, lock_name, [&] { return OpenLock(folder, lock_name, file_status, wanted); }, options.wait);
  error_ = taken.error;
  if (taken.fd < 0) return;
  fd_ = taken.fd;
  error_ = CloseToNonWriters(folder, file_status, wanted);
  if (error_ != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // With the temporary files of writers, those of replacers of the lock that were killed.
  if (options.remove_temporaries) {
    RemoveStaleTemporariesAt(folder, name, [&](std::string_view entry, std::string_view file_name) {
      return IsTemporaryName(entry, lock_name) ||
             (options.older_temporary && options.older_temporary(entry, file_name));
    });
  }
}

int WriterLock::CloseToNonWriters(int folder, const struct stat& file, mode_t wanted) {
  struct stat lock {};
  if (::fstat(fd_, &lock) != 0) return errno;
  if (OpenToNonWriters(lock, file)) {
    // Whoever could open it may still hold a descriptor of it, which no change of its mode
    // takes away: a new lock takes its place.
    if (Replace(folder, file, wanted)) return 0;
    // No file can be made beside it: it is narrowed, as the least that can be done.
    GiveWritersMode(fd_, file, wanted);
    if (::fstat(fd_, &lock) != 0) return errno;
    return OpenToNonWriters(lock, file) ? EPERM : 0;
  }
  // Made by an older build or under the umask: it gets what it lacks.
  if ((lock.st_mode & 0777) != wanted || ((wanted & 0070) && lock.st_gid != file.st_gid))
    GiveWritersMode(fd_, file, wanted);
  return 0;
}

bool WriterLock::Replace(int folder, const struct stat& file, mode_t wanted) {
  const std::string lock_name = NameOf(path_);
  // The old lock is held, so a replacer's temporary file that is still there is one whose
  // replacer was killed.
  RemoveStaleTemporariesAt(folder, lock_name);
  std::string temp;
  const int fd = NewTemporaryFileAt(folder, lock_name, 0600, temp);
  if (fd < 0) return false;
  // Held before anyone else may open it, and before it has the lock's name.
  bool placed = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (placed) {
    GiveWritersMode(fd, file, wanted);
    placed = ::renameat(folder, temp.c_str(), folder, lock_name.c_str()) == 0;
  }
  if (!placed) {
    ::unlinkat(folder, temp.c_str(), 0);
    ::close(fd);
    return false;
  }
  // Waiters on the old lock find that it is no longer at the path, and take the new one.
  ::close(fd_);
  fd_ = fd;
  return true;
}

std::string LockFailureText(int error, std::chrono::milliseconds wait) {
  switch (error) {
    case 0:
      return {};
    case ETIMEDOUT:
      return "not free within " + Duration(wait);
    case EPERM:
      return "users who may not write the file could open it";
    case ELOOP:
      return "it is a symbolic link";
    case EINVAL:
      return "it is not a regular file";
    case EAGAIN:
      return "it was replaced while it was taken";
    default:
      return ErrorText(error);
  }
}

std::string WriterLock::Reason() const { return LockFailureText(error_, wait_); }

}  // namespace kvfile
