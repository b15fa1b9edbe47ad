// A lock shared by name between all processes (and threads) of one user, waited for with a
// time-out.
//
// It stands for a named mutex in the user's session: each name is one lock file in a folder
// that only the user may enter, and holding the lock is holding an exclusive flock on that
// file through a descriptor of one's own. The kernel drops the lock when its holder ends,
// so a holder that dies never blocks the others. Each acquisition opens its own descriptor,
// so two threads of one process exclude each other too.
#pragma once

#include <chrono>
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
  /// The lock `name` in `folder`. The folder is made when missing (not its parents); the
  /// lock file is made (mode 0600) at once, so Valid() tells whether the lock can be used.
  NamedLock(std::string folder, std::string_view name);

  bool Valid() const noexcept { return valid_; }
  const std::string& Path() const noexcept { return path_; }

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
  /// cannot be opened (it is not a regular file, or a link) or locked.
  WaitResult Acquire(std::chrono::milliseconds timeout, Holder& holder) const;

 private:
  std::string path_;
  bool valid_ = false;
};

}  // namespace kvlock
