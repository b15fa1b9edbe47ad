// Helpers every user of platform/file needs: the system's error text, and the parts of a path.
#pragma once

#include <string>
#include <utility>

namespace kvfile {

/// The system's text for an error number, the same whatever the process locale.
std::string ErrorText(int error);

/// Closes `fd` with a cancellation of the calling thread held off: close is a cancellation
/// point, and one acted on there could leave the descriptor open, or end the program from a
/// destructor, which may not unwind.
void CloseWithoutCancellation(int fd);

/// A descriptor that is closed (CloseWithoutCancellation) when it goes out of scope, the
/// unwinding of a cancellation included.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) CloseWithoutCancellation(fd_);
    fd_ = fd;
  }
  /// The descriptor, from now on the caller's to close.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

/// The folder that `path` names now (its folder part), open as a path only (O_PATH), for the
/// *At calls: the descriptor, or -1 with errno set.
int OpenFolderOf(const std::string& path);

/// The folder part of `path` ("." when it has none) and its last name.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace kvfile
