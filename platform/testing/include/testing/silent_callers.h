// Test support: callers that connect to a Unix socket and then never write or read, as a slow
// or hostile peer holds a server's connections.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

/// Up to `count` connections to the socket at `path`, made without waiting on a full queue (a
/// connect that would wait is left out) and a millisecond apart, so that the server sees them
/// come one by one. The caller closes them.
inline std::vector<int> SilentCallers(const std::string& path, int count) {
  std::vector<int> fds;
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return fds;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
      fds.push_back(fd);
    else if (fd >= 0)
      ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fds;
}

/// Closes the callers and forgets them.
inline void CloseCallers(std::vector<int>& fds) {
  for (const int fd : fds) ::close(fd);
  fds.clear();
}

}  // namespace kvtest
