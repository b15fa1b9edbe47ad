#include "journal_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "kvxmlrp/journal.h"
#include "file/regular_file.h"
#include "text/numbers.h"

namespace kvxmlrp {

std::string JournalRecord::Text() const {
  std::string out = "@call " + call_ + "\n";
  for (const auto& [name, value] : fields_) {
    out += name;
    out += ' ';
    kvtext::AppendInt(static_cast<std::int64_t>(value.size()), out);
    out += '\n';
    out += value;
    out += '\n';
  }
  out += "@end\n";
  return out;
}

namespace {

// True when the journal ends as a whole record does, told from its last bytes alone. A record's
// own text can end the same way, so this only spares the full read when nothing is amiss.
bool EndsOnARecord(int fd, off_t size) {
  constexpr std::string_view kEnd = "\n@end\n";
  if (size == 0) return true;
  if (size < static_cast<off_t>(kEnd.size())) return false;
  char tail[kEnd.size()];
  ssize_t n;
  while ((n = ::pread(fd, tail, sizeof tail, size - static_cast<off_t>(sizeof tail))) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof tail) && std::string_view(tail, sizeof tail) == kEnd;
}

// Where the whole records end when what follows them is the start of a record whose writer died
// part way; nothing when the journal is whole, cannot be read, or goes on with text that is no
// record (that is left as it is).
std::optional<off_t> TornTail(int fd) {
  std::string text;
  if (!kvfile::ReadAll(fd, text)) return std::nullopt;
  const journal::Contents contents = journal::Scan(text);
  if (contents.rest != journal::Contents::Rest::kTorn) return std::nullopt;
  return static_cast<off_t>(contents.end);
}

}  // namespace

bool JournalRecord::AppendTo(const std::string& path) const {
  const std::string text = Text();
  // Read as well as write: a torn tail is found by reading. Only a regular file is written.
  const int fd = kvfile::OpenRegular(path, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Where the record starts: a write that fails part way (a full disk) is cut back to here,
  // since a torn record would make every later one unreadable.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  off_t start = st.st_size;
  // A writer that died part way through its record left the start of one: it goes, so that this
  // record and the later ones can be read.
  if (!EndsOnARecord(fd, start)) {
    if (const std::optional<off_t> end = TornTail(fd)) {
      int rc;
      while ((rc = ::ftruncate(fd, *end)) != 0 && errno == EINTR) {
      }
      if (rc != 0) {
        ::close(fd);
        return false;
      }
      start = *end;
    }
  }
  bool ok = true;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!ok && done > 0) {
    while (::ftruncate(fd, start) != 0 && errno == EINTR) {
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace kvxmlrp
