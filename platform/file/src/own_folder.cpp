/*
 * Judges by type, owner and permission bits whether other users are kept out of a folder; the
 * descriptor forms fetch the status themselves and answer false when fstat fails.
 */
#include "file/own_folder.h"

#include <unistd.h>

namespace kvfile {

bool NobodyElseMayEnter(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid() && (folder.st_mode & 0077) == 0;
}

bool NobodyElseMayEnter(int folder) {
  struct stat st {};
  return ::fstat(folder, &st) == 0 && NobodyElseMayEnter(st);
}

// A folder of root's passes too, and reading is allowed: 0755 passes, 0775 does not.
bool NobodyElseMayWrite(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_uid == ::geteuid() || folder.st_uid == 0) &&
         (folder.st_mode & 0022) == 0;
}

bool NobodyElseMayWrite(int folder) {
  struct stat st {};
  return ::fstat(folder, &st) == 0 && NobodyElseMayWrite(st);
}

}  // namespace kvfile
