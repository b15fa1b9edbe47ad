// Test support: a child process that acts as another local user.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace kvtest {

/// The user (and group) that tests run as when they need somebody else: "nobody".
inline constexpr uid_t kOtherUser = 65534;

/// Runs `body` in a forked child as uid and gid `user` and returns its exit status (100 when the
/// switch failed, -1 when the child did not end normally). The switch needs root; a test run as
/// an ordinary user runs `body` as that user.
inline int AsUser(uid_t user, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvtest
