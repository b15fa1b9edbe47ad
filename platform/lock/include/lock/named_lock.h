// A lock shared by name between all processes (and threads) of one user, waited for with a
// time-out.
//
// It stands for a named mutex in the user's session: each name is one lock file in a folder
// that only the user may enter (checked each time the lock is taken), and holding the lock is
// holding an exclusive flock on that file through a descriptor of one's own. The kernel drops
// the lock when its holder ends, so a holder that dies never blocks the others. Each
// acquisition opens its own descriptor, so two threads of one process exclude each other too.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "file/private_place.h"

namespace kvlock {

/// The user's folder for lock files: the user's private place of kind "kvlock"
/// (kvfile::FindPrivatePlace), or why there is none.
kvfile::PrivatePlace UserLockFolder();

/// The lock file name for a lock name: letters, digits, '.', '-' and '_' stay, every other
/// byte becomes %XX, so that any name gives one plain file name.
std::string LockFileName(std::string_view name);

enum class WaitResult { kTaken, kTimedOut, kFailed };

class NamedLock {
 public:
  /// The lock `name` in the user's lock folder (UserLockFolder). The folder is checked at each
  /// use and, when it no longer passes, found again: in a long-running process it may have been
  /// removed, and its name then taken by another user.
  explicit NamedLock(std::string_view name);
  /// The lock `name` in `folder`, which is made when missing (not its parents) and checked at
  /// each use too: a folder that is no longer the user's alone fails the lock.
  /// Either way the lock file is made (mode 0600) at once, so Valid() tells whether the lock
  /// can be used.
  NamedLock(std::string folder, std::string_view name);
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool Valid() const noexcept { return valid_; }
  /// The lock file, in the folder where it was found last.
  std::string Path() const;
  /// Why the user had no lock folder when it was last looked for (the places tried), else "".
  std::string Problem() const;

  /// Holds the lock while it lives.
  class Holder {
   public:
    Holder() noexcept = default;
    Holder(Holder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Holder& operator=(Holder&& o) noexcept {
      if (this != &o) {
        Release();
        fd_ = std::exchange(o.fd_, -1);
      }
      return *this;
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { Release(); }
    bool Held() const noexcept { return fd_ >= 0; }
    void Release() noexcept;

   private:
    friend class NamedLock;
    int fd_ = -1;
  };

  /// Waits at most `timeout` for the lock. kTaken fills `holder`; kFailed when the lock file
  /// cannot be opened (it is not a regular file, or a link; its folder is not the user's alone)
  /// or locked. A thread cancelled while it waits holds nothing and leaves no descriptor open.
  WaitResult Acquire(std::chrono::milliseconds timeout, Holder& holder) const;

 private:
  /// The lock file's descriptor, or -1.
  int Open() const;

  const std::string file_;          // the lock file's name
  const bool user_folder_ = false;  // the folder is the user's lock folder, found again when it fails
  mutable std::mutex mutex_;
  mutable std::string folder_;   // guarded by mutex_
  mutable std::string problem_;  // guarded by mutex_
  bool valid_ = false;
};

}  // namespace kvlock
