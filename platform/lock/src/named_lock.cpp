#include "lock/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "file/regular_file.h"
#include "file/writer_lock.h"

namespace kvlock {

namespace {

int OpenLockFile(const std::string& path) { return kvfile::OpenRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600); }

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

NamedLock::NamedLock(std::string folder, std::string_view name) {
  if (folder.empty()) return;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  path_ = folder + (folder.back() == '/' ? "" : "/") + LockFileName(name);
  const int fd = OpenLockFile(path_);
  if (fd < 0) return;
  ::close(fd);
  valid_ = true;
}

void NamedLock::Holder::Release() noexcept {
  // Closing the only descriptor of the open file drops the flock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

WaitResult NamedLock::Acquire(std::chrono::milliseconds timeout, Holder& holder) const {
  holder.Release();
  if (path_.empty()) return WaitResult::kFailed;
  const int fd = OpenLockFile(path_);
  if (fd < 0) return WaitResult::kFailed;
  // A year is as good as forever, and keeps the deadline from overflowing.
  const int locked =
      kvfile::FlockWithin(fd, LOCK_EX, std::min(timeout, std::chrono::milliseconds(std::chrono::hours(24 * 366))));
  if (locked != 0) {
    ::close(fd);
    return locked == ETIMEDOUT ? WaitResult::kTimedOut : WaitResult::kFailed;
  }
  holder.fd_ = fd;
  return WaitResult::kTaken;
}

}  // namespace kvlock
