/*
 * Opens files only if they are regular, and reads them whole. Failures leave the reason in errno,
 * except that ReadRegular returns it, with 0 for success.
 */
#include "file/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kvfile {

int OpenRegular(const std::string& path, int flags, mode_t mode) { return OpenRegularAt(AT_FDCWD, path, flags, mode); }

int OpenRegularAt(int folder, const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    // Without O_NONBLOCK, opening a FIFO could wait for its other end before the type is known;
    // the flag is taken off again once the file proves regular.
    fd = ::openat(folder, path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EISDIR) errno = EINVAL;  // a folder opened for writing
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// Appends to what `out` holds, and keeps the part read before a failure. pread leaves the
// descriptor's own offset alone.
bool ReadAll(int fd, std::string& out, off_t from) {
  char buffer[65536];
  for (off_t at = from;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

int ReadRegular(const std::string& path, std::string& out) {
  const int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return errno;
  const bool read = ReadAll(fd, out);
  // Saved before close, which may overwrite errno.
  const int error = read ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace kvfile
