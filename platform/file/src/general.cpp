#include "file/general.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace kvfile {

std::string ErrorText(int error) {
  if (const char* text = ::strerrordesc_np(error)) return text;
  return "error " + std::to_string(error);
}

void CloseWithoutCancellation(int fd) {
  int cancel = 0;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel);
  ::close(fd);
  ::pthread_setcancelstate(cancel, nullptr);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kvfile
