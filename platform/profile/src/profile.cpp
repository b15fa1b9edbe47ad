// Private-profile files, read and written the way programs written against the platform's
// profile functions expect:
//
// - A section starts at a line "[name]" (blanks around and inside the brackets ignored;
//   text after the first ']' is ignored). A key line is "name=value", split at the first
//   '='; blanks around name and value are dropped, and so is one pair of matching quotes
//   around the value. Lines starting with ';' are comments; blank lines, comments, lines
//   without '=' and key lines before the first section are kept but never match a lookup.
// - Only the first section of a name counts, and in it the first key of a name.
// - Writing rewrites the whole file through a temporary file in the same folder, so a
//   reader sees either the old or the new file, never half of one. Writers in every
//   process take turns through an flock on "<file>.lock" beside the file; the one holding
//   it removes temporary files that a writer killed mid-save left behind. Every line the change
//   does not concern is written back byte for byte, in the file's own line-end style.
#include "profile/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "file/regular_file.h"
#include "text/utf.h"

namespace kvprofile {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

enum class Kind { kOther, kSection, kKey };

struct LineInfo {
  Kind kind = Kind::kOther;
  std::string_view name;
  std::string_view value;  // trimmed, quotes still on
};

LineInfo Classify(std::string_view text) {
  LineInfo info;
  const std::string_view t = Trim(text);
  if (t.empty() || t.front() == ';') return info;
  if (t.front() == '[') {
    const std::size_t close = t.find(']');
    if (close != std::string_view::npos) {
      info.kind = Kind::kSection;
      info.name = Trim(t.substr(1, close - 1));
    }
    return info;
  }
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return info;
  info.kind = Kind::kKey;
  info.name = Trim(t.substr(0, eq));
  info.value = Trim(t.substr(eq + 1));
  return info;
}

struct Line {
  std::string text;  // without its line end
  std::string eol;   // "\r\n", "\n", or "" for a last line without one
};

struct Document {
  bool exists = false;
  std::string bom;
  std::vector<Line> lines;
  std::string eol = "\r\n";  // for lines we add

  LineInfo Info(std::size_t i) const { return Classify(lines[i].text); }

  // Header line of the first section called `name`.
  std::optional<std::size_t> FindSection(std::string_view name) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const LineInfo info = Info(i);
      if (info.kind == Kind::kSection && kvtext::EqualsIgnoreAsciiCase(info.name, name)) return i;
    }
    return std::nullopt;
  }

  // One past the last line of the section whose header is at `header`.
  std::size_t SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines.size() && Info(i).kind != Kind::kSection) ++i;
    return i;
  }

  std::optional<std::size_t> FindKey(std::size_t header, std::string_view key) const {
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
      const LineInfo info = Info(i);
      if (info.kind == Kind::kKey && kvtext::EqualsIgnoreAsciiCase(info.name, key)) return i;
    }
    return std::nullopt;
  }

  // Makes the last line end properly before something is added after it.
  void TerminateLastLine() {
    if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
  }

  std::string Serialize() const {
    std::string out = bom;
    for (const Line& line : lines) {
      out += line.text;
      out += line.eol;
    }
    return out;
  }
};

// Reads the whole file. A missing file is an empty document; any other failure (no read
// permission, a folder or a pipe in its place) is an error, so a writer never replaces a file
// it could not read. The open never waits for a pipe's writer.
bool Load(const std::string& file, Document& doc) {
  std::string content;
  if (const int error = kvfile::ReadRegular(file, content); error != 0) return error == ENOENT;

  doc.exists = true;
  std::string_view rest = content;
  if (rest.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    doc.bom = kUtf8Bom;
    rest.remove_prefix(kUtf8Bom.size());
  }
  const std::size_t first_lf = rest.find('\n');
  if (first_lf != std::string_view::npos) doc.eol = (first_lf > 0 && rest[first_lf - 1] == '\r') ? "\r\n" : "\n";
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      doc.lines.push_back({std::string(rest), ""});
      break;
    }
    std::string_view text = rest.substr(0, lf);
    std::string eol = "\n";
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
      eol = "\r\n";
    }
    doc.lines.push_back({std::string(text), eol});
    rest.remove_prefix(lf + 1);
  }
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a write replaces: `file` itself, or the file its symbolic link points at (the
// link is updated through, never replaced by a copy). Empty when that cannot be told.
std::string WriteTarget(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
  char* resolved = ::realpath(file.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string target = resolved;
  std::free(resolved);
  return target;
}

struct FolderAndName {
  std::string folder, name;
};

FolderAndName Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Temporary files are "." + name + ".tmp" + pid "-" counter "-" ticks.
std::string TempPrefix(const std::string& name) { return "." + name + ".tmp"; }

bool IsTempName(std::string_view entry, std::string_view prefix) {
  if (entry.substr(0, prefix.size()) != prefix) return false;
  entry.remove_prefix(prefix.size());
  int numbers = 0;
  while (!entry.empty()) {
    const std::size_t digits = std::min(entry.find_first_not_of("0123456789"), entry.size());
    if (digits == 0) return false;
    entry.remove_prefix(digits);
    ++numbers;
    if (entry.empty()) break;
    if (entry.front() != '-') return false;
    entry.remove_prefix(1);
  }
  return numbers == 3;
}

// Writers of one file exclude each other across processes with an flock on a lock file
// beside it, so that no confirmed write is lost to a concurrent load-change-save. Read
// access is all flock needs: the lock file is made readable by whoever may read or write
// the file it guards, so each of them can take the lock.
class WriterLock {
 public:
  explicit WriterLock(const std::string& target) {
    if (target.empty()) return;
    struct stat st {};
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0666) : 0666;
    mode |= (mode & 0222) << 1;
    do {
      fd_ = ::open((target + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || rc != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    RemoveStaleTemps(target);
  }
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  // Every writer of the file holds the lock while its temporary file exists, so the ones
  // found now were left by writers that died mid-save.
  static void RemoveStaleTemps(const std::string& target) {
    const FolderAndName where = Split(target);
    DIR* dir = ::opendir(where.folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = TempPrefix(where.name);
    while (const dirent* entry = ::readdir(dir)) {
      if (IsTempName(entry->d_name, prefix)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
  }

  int fd_ = -1;
};

// Replaces `file` with `content`: a temporary file in the same folder, flushed to disk,
// then renamed over the original, so that a crash leaves the old file or the new one.
bool Save(const std::string& file, const std::string& content) {
  const std::string target = WriteTarget(file);
  if (target.empty()) return false;
  mode_t mode = 0666;  // a new file gets what the umask allows
  bool existed = false;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    // The rename below would get past a read-only file; refuse as writing in place would.
    if (::access(target.c_str(), W_OK) != 0) return false;
    mode = st.st_mode & 07777;
    existed = true;
  } else if (errno != ENOENT) {
    return false;
  }

  const auto [folder, base] = Split(target);

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    temp = folder + "/" + TempPrefix(base) + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(ticks & 0xFFFFFF);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = WriteAll(fd, content);
  // The umask may have taken bits the original file had.
  if (ok && existed) ok = ::fchmod(fd, mode) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool HasLineBreakOrNull(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// Names that the file could not hold as given: they would read back as something else or
// inject lines of their own.
bool IsWritableSectionName(std::string_view name) {
  return !name.empty() && !HasLineBreakOrNull(name) && name.find(']') == name.npos;
}

bool IsWritableKeyName(std::string_view name) {
  return !name.empty() && !HasLineBreakOrNull(name) && name.find('=') == name.npos && name.front() != ';' &&
         name.front() != '[';
}

bool IsMissing(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) != 0 && errno == ENOENT;
}

// Read-modify-write of a file is one step for the threads of this process (an flock is held
// per open file, so the threads of one process need this besides the lock file).
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<std::string> ReadString(const std::string& file, std::string_view section, std::string_view key) {
  Document doc;
  if (!Load(file, doc)) return std::nullopt;
  const auto header = doc.FindSection(Trim(section));
  if (!header) return std::nullopt;
  const auto line = doc.FindKey(*header, Trim(key));
  if (!line) return std::nullopt;
  return std::string(Unquote(doc.Info(*line).value));
}

std::string ReadStringBuffered(const std::string& file, std::string_view section, std::string_view key,
                               std::string_view fallback, std::size_t buffer_chars) {
  if (buffer_chars == 0) return {};
  const auto value = ReadString(file, section, key);
  const std::string_view text = value ? std::string_view(*value) : fallback;
  return std::string(kvtext::TruncateUtf8(text, buffer_chars - 1));
}

bool WriteString(const std::string& file, std::string_view section, std::string_view key,
                 const std::optional<std::string_view>& value) {
  section = Trim(section);
  key = Trim(key);
  if (!IsWritableSectionName(section) || !IsWritableKeyName(key)) return false;
  if (value && HasLineBreakOrNull(*value)) return false;

  // Removing from a missing file leaves nothing behind, not even a lock file.
  if (!value && IsMissing(file)) return true;
  const std::lock_guard<std::mutex> lock(WriteMutex());
  const WriterLock writers(WriteTarget(file));
  if (!writers.Held()) return false;
  Document doc;
  if (!Load(file, doc)) return false;
  const auto header = doc.FindSection(section);

  if (!value) {
    if (!header) return true;  // nothing to remove
    // Remove every line of the key in the section, so no later duplicate shows through.
    const std::size_t end = doc.SectionEnd(*header);
    std::size_t removed = 0;
    for (std::size_t i = end; i-- > *header + 1;) {
      const LineInfo info = doc.Info(i);
      if (info.kind == Kind::kKey && kvtext::EqualsIgnoreAsciiCase(info.name, key)) {
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
      }
    }
    if (removed == 0) return true;
    return Save(file, doc.Serialize());
  }

  if (!header) {
    doc.TerminateLastLine();
    doc.lines.push_back({"[" + std::string(section) + "]", doc.eol});
    doc.lines.push_back({std::string(key) + "=" + std::string(*value), doc.eol});
    return Save(file, doc.Serialize());
  }

  if (const auto line = doc.FindKey(*header, key)) {
    // The line keeps the key as the file spells it and its own line end.
    Line& target = doc.lines[*line];
    target.text = std::string(doc.Info(*line).name) + "=" + std::string(*value);
    return Save(file, doc.Serialize());
  }

  // A new key goes after the section's last line of content, before any blank lines or
  // comments that lead into the next section.
  const std::size_t end = doc.SectionEnd(*header);
  std::size_t after = *header;
  for (std::size_t i = *header + 1; i < end; ++i) {
    const std::string_view t = Trim(doc.lines[i].text);
    if (!t.empty() && t.front() != ';') after = i;
  }
  if (doc.lines[after].eol.empty()) doc.lines[after].eol = doc.eol;
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(after + 1),
                   Line{std::string(key) + "=" + std::string(*value), doc.eol});
  return Save(file, doc.Serialize());
}

bool RemoveSection(const std::string& file, std::string_view section) {
  section = Trim(section);
  if (IsMissing(file)) return true;
  const std::lock_guard<std::mutex> lock(WriteMutex());
  const WriterLock writers(WriteTarget(file));
  if (!writers.Held()) return false;
  Document doc;
  if (!Load(file, doc)) return false;
  bool changed = false;
  // Every section of the name goes, so that a later one does not take the first one's place.
  while (const auto header = doc.FindSection(section)) {
    const std::size_t end = doc.SectionEnd(*header);
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(*header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
    changed = true;
  }
  if (!changed) return true;
  return Save(file, doc.Serialize());
}

std::vector<std::string> SectionNames(const std::string& file) {
  std::vector<std::string> names;
  Document doc;
  if (!Load(file, doc)) return names;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const LineInfo info = doc.Info(i);
    if (info.kind != Kind::kSection) continue;
    bool seen = false;
    for (const auto& name : names) seen = seen || kvtext::EqualsIgnoreAsciiCase(name, info.name);
    if (!seen) names.emplace_back(info.name);
  }
  return names;
}

std::vector<std::string> KeyNames(const std::string& file, std::string_view section) {
  std::vector<std::string> names;
  Document doc;
  if (!Load(file, doc)) return names;
  const auto header = doc.FindSection(Trim(section));
  if (!header) return names;
  const std::size_t end = doc.SectionEnd(*header);
  for (std::size_t i = *header + 1; i < end; ++i) {
    const LineInfo info = doc.Info(i);
    if (info.kind != Kind::kKey) continue;
    bool seen = false;
    for (const auto& name : names) seen = seen || kvtext::EqualsIgnoreAsciiCase(name, info.name);
    if (!seen) names.emplace_back(info.name);
  }
  return names;
}

}  // namespace kvprofile
