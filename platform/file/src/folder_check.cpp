#include "file/folder_check.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

#include "file/general.h"
#include "file/own_folder.h"
#include "file/regular_file.h"

namespace kvfile {

namespace {

// How many links are followed, as the system itself does.
constexpr int kMaxLinks = 40;

// One name of a path between its slashes.
struct PathComponent {
  std::string name;
  bool from_link;  // a name of a link's target, not of the caller's path
};

void PutInFront(std::deque<PathComponent>& parts, const std::string& path, bool from_link) {
  std::vector<PathComponent> split;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) split.push_back({path.substr(at, end - at), from_link});
    at = end + 1;
  }
  parts.insert(parts.begin(), split.begin(), split.end());
}

}  // namespace

// Which folders a walk accepts.
enum class Trust {
  kOnlyOurs,  // every folder it checks may be written by nobody else
  kAny,       // any folder: the walk only follows the links
};

// One walk down a path, name by name, from "/" or the current folder.
class FolderWalk {
 public:
  FolderWalk(const std::string& path, bool file, MakeMissing make, Trust trust = Trust::kOnlyOurs)
      : file_(file), make_(make == MakeMissing::kYes), checks_(trust == Trust::kOnlyOurs) {
    PutInFront(parts_, path, false);
    absolute_ = !path.empty() && path.front() == '/';
  }

  CheckedFolder Run() {
    if (parts_.empty() && file_) return Fail(ENOENT, Text());
    folder_.Reset(::open(absolute_ ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0) return Fail(errno, Text());
    while (!parts_.empty()) {
      const PathComponent part = parts_.front();
      const bool last = parts_.size() == 1;
      if (part.name == "." || part.name == "..") {
        if (part.name == ".." && !Up()) return Fail(errno, Text());
        parts_.pop_front();
      } else if (file_ && last) {
        // The folder that holds the file's name, whether the name is a link or not.
        if (!Accepted()) return Fail(EPERM, Text());
        struct stat st {};
        // Nobody else may change the folder: what is seen here stays.
        if (::fstatat(folder_.get(), part.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
          out_.name_ = part.name;
          return Done();
        }
        if (!FollowLink(folder_.get(), part.name.c_str(), st)) return Fail(errno, Below(part.name));
      } else {
        if (through_link_ && !Accepted()) return Fail(EPERM, Text());
        if (const int error = Down(part, last)) return Fail(error, error == EPERM ? Text() : Below(part.name));
      }
    }
    if (file_) return Fail(EISDIR, Text());  // the path ended in "." or ".."
    if (!Accepted()) return Fail(EPERM, Text());
    return Done();
  }

 private:
  bool Accepted() const { return !checks_ || NobodyElseMayWrite(folder_.get()); }

  std::string Text() const {
    std::string text = absolute_ ? "/" : "";
    for (const std::string& name : names_) {
      if (!text.empty() && text.back() != '/') text += '/';
      text += name;
    }
    return text.empty() ? "." : text;
  }
  std::string Below(const std::string& name) const {
    const std::string text = Text();
    return text.back() == '/' ? text + name : text + "/" + name;
  }

  // Where the walk got to: the folder, and the names it did not walk as the file's name.
  CheckedFolder Fail(int error, std::string where) {
    out_.error_ = error;
    out_.where_ = std::move(where);
    out_.path_ = Text();
    out_.name_.clear();
    for (const PathComponent& part : parts_) out_.name_ += (out_.name_.empty() ? "" : "/") + part.name;
    return std::move(out_);
  }

  CheckedFolder Done() {
    // A descriptor that can list and sync the folder, where the user may read it.
    const int readable = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) folder_.Reset(readable);
    out_.fd_ = folder_.Release();
    out_.path_ = Text();
    return std::move(out_);
  }

  bool Up() {
    const int parent = ::openat(folder_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return false;
    folder_.Reset(parent);
    if (!names_.empty() && names_.back() != "..")
      names_.pop_back();
    else if (!absolute_)
      names_.push_back("..");
    return true;
  }

  // Into the folder `part` names, or on where the link there leads: 0, or the errno of the
  // failure (EPERM when the link lies in a folder that others may write).
  int Down(const PathComponent& part, bool last) {
    const char* name = part.name.c_str();
    UniqueFd next(::openat(folder_.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0 && errno == ENOENT && make_ && last && !part.from_link) {
      if (::mkdirat(folder_.get(), name, 0755) != 0 && errno != EEXIST) return errno;
      next.Reset(::openat(folder_.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st {};
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      if (!Accepted()) return EPERM;
      return FollowLink(next.get(), "", st) ? 0 : errno;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    folder_.Reset(next.Release());
    names_.push_back(part.name);
    parts_.pop_front();
    return 0;
  }

  // Replaces the link (the first part; `link` its status) by the names of its target, walked
  // from "/" for an absolute target, else from the link's folder; false (errno set) when it
  // can't be read, too many links were followed, or the system would not follow it: EACCES for
  // another user's link in a sticky folder that everyone may write (as /tmp), unless it is the
  // folder owner's. The walk reads links itself, so the system's own protection never sees them.
  bool FollowLink(int at, const char* name, const struct stat& link) {
    if (++links_ > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    struct stat folder {};
    if (::fstat(folder_.get(), &folder) != 0) return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != ::geteuid() &&
        link.st_uid != folder.st_uid) {
      errno = EACCES;
      return false;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(at, name, target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
      if (n >= 0) errno = ENAMETOOLONG;
      return false;
    }
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') {
      folder_.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (folder_.get() < 0) return false;
      names_.clear();
      absolute_ = true;
    }
    through_link_ = true;
    parts_.pop_front();
    PutInFront(parts_, target, true);
    return true;
  }

  bool file_;
  bool make_;
  bool checks_;
  bool absolute_ = false;
  bool through_link_ = false;
  int links_ = 0;
  std::deque<PathComponent> parts_;  // the names still to walk, the next one first
  std::vector<std::string> names_;   // the folder's path below "/" or the current folder
  UniqueFd folder_;
  CheckedFolder out_;
};

CheckedFolder::CheckedFolder(CheckedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      where_(std::move(other.where_)) {}

CheckedFolder& CheckedFolder::operator=(CheckedFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    where_ = std::move(other.where_);
  }
  return *this;
}

CheckedFolder::~CheckedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

int CheckedFolder::Release() { return std::exchange(fd_, -1); }

std::string CheckedFolder::FilePath() const {
  if (name_.empty()) return path_;
  return path_.back() == '/' ? path_ + name_ : path_ + "/" + name_;
}

std::string CheckedFolder::Reason() const {
  if (error_ == EPERM) return "folder " + where_ + " can be written by other users";
  return where_ + ": " + ErrorText(error_);
}

CheckedFolder CheckFolder(const std::string& path, MakeMissing make) { return FolderWalk(path, false, make).Run(); }

CheckedFolder CheckFolderOf(const std::string& path) { return FolderWalk(path, true, MakeMissing::kNo).Run(); }

std::optional<std::string> FollowLinks(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;  // a file still to be made, or one in a missing folder
    return std::nullopt;
  }
  if (!S_ISLNK(st.st_mode)) return path;
  const CheckedFolder end = FolderWalk(path, true, MakeMissing::kNo, Trust::kAny).Run();
  if (!end.Trusted()) {
    errno = end.Error();
    return std::nullopt;
  }
  return end.FilePath();
}

int OpenRegularIn(int folder, const std::string& name, int flags, mode_t mode) {
  return OpenRegularAt(folder, name, flags | O_NOFOLLOW, mode);
}

}  // namespace kvfile
