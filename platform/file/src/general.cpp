/*
 * Turns error numbers into text, closes descriptors and splits a path at its last slash, so that a
 * caller can hold a file's folder open and name the file relative to it.
 */
#include "file/general.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvfile {

std::string ErrorText(int error) {
  if (const char* text = ::strerrordesc_np(error)) return text;
  return "error " + std::to_string(error);
}

// close is a cancellation point, so a pending cancellation could unwind the thread inside it; the
// caller's cancel state is put back afterwards.
void CloseWithoutCancellation(int fd) {
  int cancel = 0;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel);
  ::close(fd);
  ::pthread_setcancelstate(cancel, nullptr);
}

int OpenFolderOf(const std::string& path) {
  int fd;
  do {
    fd = ::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "/a" splits into "/" and "a", "a" into "." and "a"; "d/" leaves an empty name.
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kvfile
