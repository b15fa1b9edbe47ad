// Opening a file whose path anyone may have put something else at: the open never waits (an
// open of a FIFO blocks until its other end appears, for writing as well as for reading),
// and only a regular file is kept.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kvrlaclient {

/// `::open` with O_NONBLOCK and O_CLOEXEC added; -1 (errno EINVAL for the refused kind) unless
/// the result is a regular file. The descriptor is made blocking again before it is returned.
inline int OpenRegularFile(const char* path, int flags, mode_t mode = 0) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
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

}  // namespace kvrlaclient
