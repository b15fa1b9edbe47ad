// Test support: a child process that acts as another local user.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

namespace kvtest {

/// The user (and group) that tests run as when they need somebody else: "nobody".
inline constexpr uid_t kOtherUser = 65534;

/// Runs `body` in a forked child as uid `user` with the primary group `group` and the
/// supplementary groups `groups`, and returns its exit status (100 when the switch failed, -1
/// when the child did not end normally). The switch needs root; a test run as an ordinary user
/// runs `body` as that user.
inline int AsUserInGroups(uid_t user, gid_t group, const std::vector<gid_t>& groups, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0))
      ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The same as uid and gid `user`, in no other group.
inline int AsUser(uid_t user, const std::function<int()>& body) { return AsUserInGroups(user, user, {}, body); }

}  // namespace kvtest
