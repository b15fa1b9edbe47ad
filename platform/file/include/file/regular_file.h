// Files at paths that anyone may have put something else at. An open never waits (an open of
// a FIFO blocks until its other end appears, for writing as well as for reading), and only a
// regular file is kept: a FIFO or a device is refused as a file that cannot be opened.
#pragma once

#include <sys/types.h>

#include <string>

namespace kvfile {

/// `::open` with O_NONBLOCK and O_CLOEXEC added: the descriptor, blocking again for the
/// reads and writes that follow, or -1 with errno set (EINVAL for what is not a regular file,
/// a folder opened for writing included).
int OpenRegular(const std::string& path, int flags, mode_t mode = 0);

/// The same for `path` taken from the open folder `folder` (`::openat`; AT_FDCWD as ::open).
int OpenRegularAt(int folder, const std::string& path, int flags, mode_t mode = 0);

/// Appends the whole file of `fd`, from its start (or from `from`) whatever the descriptor's
/// offset (a stream may have read part of it), to `out`; false (errno set) when a read fails.
bool ReadAll(int fd, std::string& out, off_t from = 0);

/// The whole regular file at `path` into `out`: 0, or the errno of the failure (ENOENT when
/// it is missing, EINVAL when it is not a regular file).
int ReadRegular(const std::string& path, std::string& out);

}  // namespace kvfile
