#include "lock/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "file/folder_check.h"
#include "file/general.h"
#include "file/own_folder.h"
#include "file/writer_lock.h"

namespace kvlock {

namespace {

// The lock file `file` in `folder` (made when missing), while the folder is still one of the
// user's own that nobody else may enter: the folder is checked through its descriptor and the
// file opened through it, so nothing can be put in its place in between. -1 otherwise.
int OpenLockFile(const std::string& folder, const std::string& file) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return -1;
  int fd = -1;
  // Never waits (a FIFO), and the descriptor serves flock alone.
  if (kvfile::NobodyElseMayEnter(dir)) fd = kvfile::OpenRegularIn(dir, file, O_RDWR | O_CREAT, 0600);
  ::close(dir);
  return fd;
}

}  // namespace

kvfile::PrivatePlace UserLockFolder() { return kvfile::FindPrivatePlace("kvlock"); }

std::string LockFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (plain && !(out.empty() && c == '.')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + ".lock";
}

NamedLock::NamedLock(std::string_view name) : file_(LockFileName(name)), user_folder_(true) {
  // Open() finds the user's folder.
  const int fd = Open();
  if (fd < 0) return;
  ::close(fd);
  valid_ = true;
}

NamedLock::NamedLock(std::string folder, std::string_view name) : file_(LockFileName(name)) {
  if (folder.empty()) return;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  // "folder/" would follow a link at the folder's name.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder_ = std::move(folder);
  const int fd = Open();
  if (fd < 0) return;
  ::close(fd);
  valid_ = true;
}

std::string NamedLock::Path() const {
  std::lock_guard guard(mutex_);
  return folder_.empty() ? std::string() : folder_ + (folder_.back() == '/' ? "" : "/") + file_;
}

std::string NamedLock::Problem() const {
  std::lock_guard guard(mutex_);
  return problem_;
}

int NamedLock::Open() const {
  std::lock_guard guard(mutex_);
  const int fd = folder_.empty() ? -1 : OpenLockFile(folder_, file_);
  if (fd >= 0 || !user_folder_) return fd;
  // The folder is gone, or no longer the user's alone: the user's place is looked for again.
  kvfile::PrivatePlace place = UserLockFolder();
  if (!place.path) {
    problem_ = std::move(place.problem);
    return -1;
  }
  folder_ = std::move(*place.path);
  problem_.clear();
  return OpenLockFile(folder_, file_);
}

void NamedLock::Holder::Release() noexcept {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file drops the flock; this being noexcept, a
  // cancellation may not be acted on there.
  kvfile::CloseWithoutCancellation(std::exchange(fd_, -1));
}

WaitResult NamedLock::Acquire(std::chrono::milliseconds timeout, Holder& holder) const {
  holder.Release();
  // Closed unless taken, a cancellation of the wait included.
  Holder waiting;
  waiting.fd_ = Open();
  if (waiting.fd_ < 0) return WaitResult::kFailed;
  // A year is as good as forever, and keeps the deadline from overflowing.
  const int locked = kvfile::FlockWithin(waiting.fd_, LOCK_EX,
                                         std::min(timeout, std::chrono::milliseconds(std::chrono::hours(24 * 366))));
  if (locked != 0) return locked == ETIMEDOUT ? WaitResult::kTimedOut : WaitResult::kFailed;
  holder = std::move(waiting);
  return WaitResult::kTaken;
}

}  // namespace kvlock
