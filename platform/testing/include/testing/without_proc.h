// Test support: a process that runs as in a container or a chroot without /proc.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kvtest {

/// Moves the calling process (a child made for the purpose: the whole process is affected) into
/// a mount namespace of its own and unmounts /proc there. False when that cannot be done
/// (it needs root) or /proc is still there.
inline bool UnmountProcHere() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::umount2("/proc", MNT_DETACH) == 0 && ::access("/proc/self/fd", F_OK) != 0;
}

}  // namespace kvtest
