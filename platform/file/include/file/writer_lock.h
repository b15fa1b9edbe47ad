// The lock that writers of one file take in turn: an flock on "<file>.lock" beside it.
//
// flock needs nothing but an open descriptor, so whoever can open the lock file can hold the
// writers up. Only those who may write the file may therefore open its lock: the lock file's
// read and write bits follow the file's write bits (the owner's are always set), and a lock
// with group bits has the file's group, whoever made it. A lock that others could open is
// replaced by the writer that holds it, since a descriptor opened while it was open outlives any
// change of its mode: a new lock, held, is renamed over it. Where no file can be made beside it,
// it is narrowed instead, and refused when it cannot be.
// The wait is bounded: past it the write fails through its own failure path, so nobody can
// hold a writer up for longer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kvfile {

/// How long a writer waits for a lock that someone else holds. Writers hold it for
/// milliseconds; the bound only keeps a stranger from holding them up.
inline constexpr std::chrono::milliseconds kLockWait{3000};

/// Takes an flock on `fd` (`operation` LOCK_EX or LOCK_SH) within `wait`, competing at every
/// release while it waits. Answers 0 when the lock is held through `fd`, ETIMEDOUT when it was
/// not had within the bound, or the errno of the failure. After ETIMEDOUT, as after a wait that
/// a cancellation of the thread cut short, the lock may still be granted to `fd` and let go at
/// once, to no one's use: close `fd` rather than lock through it again. A cancelled wait holds
/// nothing, and leaves `fd` open for the caller to close. In a child of fork, the descriptors
/// that the parent's other threads were waiting on are closed.
int FlockWithin(int fd, int operation, std::chrono::nanoseconds wait);

/// The file `name` in `folder` is still the file open at `fd` (same device and inode).
bool IsSameFileAt(int fd, int folder, const std::string& name);

/// An exclusive flock on the file of a name, or why none is held.
struct LockedFile {
  int fd = -1;  ///< the descriptor that holds it, or -1
  /// 0, or why it is not held: the open's errno, FlockWithin's answer, or EAGAIN when the
  /// name named another file each time the lock was had.
  int error = 0;
  bool open_failed = false;  ///< the error is the open's
};

/// Opens the file `name` in `folder` with `open` (a descriptor, or -1 with errno set) and takes
/// an exclusive flock on it within `wait`. Whoever may write the folder may replace or remove
/// the file meanwhile, so the lock counts only when `name` still names the file it is on; else
/// the file now there is opened and taken in turn, a few times at most.
LockedFile LockAt(int folder, const std::string& name, const std::function<int()>& open, std::chrono::nanoseconds wait);

/// The read and write bits of the lock file of a file with `file_mode`: the file's write bits
/// become read and write bits of the lock; the owner's are always set.
mode_t LockModeFor(mode_t file_mode);

/// Why a lock was not had, in words ("not free within 3 s"): `error` as WriterLock::Error() or
/// FlockWithin gives it, `wait` the bound that was waited for.
std::string LockFailureText(int error, std::chrono::milliseconds wait);

struct LockOptions {
  std::chrono::milliseconds wait = kLockWait;
  /// Names of temporary files that older builds made beside the file; the holder removes them
  /// with today's (see IsTemporaryName).
  std::function<bool(std::string_view entry, std::string_view file_name)> older_temporary;
  /// False for a file whose writers make no temporary file (one appended to in place): the
  /// folder is then not searched at each take.
  bool remove_temporaries = true;
};

class WriterLock {
 public:
  /// Takes the writers' lock of the file `name` in `folder` ("<name>.lock" there, made when
  /// missing): it is opened, made and replaced in that folder, whatever the folder's path is by
  /// then. Once it is held, temporary files that a writer killed mid-write left beside the file
  /// are removed, with those of a writer killed while it replaced the lock (unless the options
  /// say the file has none).
  WriterLock(int folder, const std::string& name, const LockOptions& options = {});
  /// The same for the file at `file`, in the folder that its path names now.
  explicit WriterLock(const std::string& file, const LockOptions& options = {});
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  /// Why the lock is not held: an errno (ETIMEDOUT when someone held it past the bound, ELOOP
  /// for a link, EINVAL for what is not a regular file, EPERM when others who may not write the
  /// file could open the lock) ...
  int Error() const { return error_; }
  /// ... and the same in words ("not free within 3 s").
  std::string Reason() const;
  /// The lock's path, as the file's was given (for a lock taken in a folder, its name there).
  const std::string& LockPath() const { return path_; }
  /// The lock file's descriptor, open for reading and writing while the lock is held: a lock
  /// file may keep a few bytes of its own about the file it guards.
  int Descriptor() const { return fd_; }

 private:
  // Runs `take`: where memory runs out, the lock is not held and the error is ENOMEM.
  void Guarded(const std::function<void()>& take);
  void Take(int folder, const std::string& name, const LockOptions& options);
  // Makes the held lock one that only the file's writers can open: a new lock takes its place
  // where others could, else it gets the writers' mode. 0, or the errno.
  int CloseToNonWriters(int folder, const struct stat& file, mode_t wanted);
  // Puts a new lock, held, in place of the held one; false when none can be made.
  bool Replace(int folder, const struct stat& file, mode_t wanted);

  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  std::chrono::milliseconds wait_{0};
};

}  // namespace kvfile
