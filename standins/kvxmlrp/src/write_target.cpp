#include "write_target.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file/general.h"

namespace kvxmlrp {

namespace {

// As many links as the system itself follows on the way to a file.
constexpr int kMaxLinks = 40;

// Whether the system would follow the link `link` (`status` from lstat): in a sticky folder
// that everyone may write (as /tmp), only a link of the follower's own or of the folder's owner.
// The walk reads links itself, so the system's own protection never sees them.
bool MayFollow(const std::string& link, const struct stat& status) {
  struct stat folder {};
  if (::stat(kvfile::FolderOf(link).c_str(), &folder) != 0) return false;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return status.st_uid == ::geteuid() || status.st_uid == folder.st_uid;
}

}  // namespace

std::optional<std::string> WriteTarget(const std::string& path) {
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;  // a file still to be made, or one in a missing folder
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (links == kMaxLinks) {
      errno = ELOOP;
      return std::nullopt;
    }
    if (!MayFollow(current, st)) {
      errno = EACCES;
      return std::nullopt;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (n == 0 || static_cast<std::size_t>(n) >= target.size()) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    // A relative link names a file beside it.
    current = target.front() == '/' ? target : kvfile::FolderOf(current) + "/" + target;
  }
}

}  // namespace kvxmlrp
