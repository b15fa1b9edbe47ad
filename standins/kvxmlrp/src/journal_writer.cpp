#include "journal_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "file/folder_check.h"
#include "file/regular_file.h"
#include "file/write.h"
#include "file/writer_lock.h"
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

// How every whole record ends.
constexpr std::string_view kRecordEnd = "\n@end\n";

// The journal's length up to its last whole record, as its lock file keeps it: decimal digits
// and a line feed.
std::optional<std::size_t> KeptLength(int lock) {
  char buffer[32];
  ssize_t n;
  while ((n = ::pread(lock, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t line = text.find('\n');
  if (line == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(0, line);
  const std::optional<std::int64_t> length = kvtext::ParseInt(digits);
  if (!length || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return static_cast<std::size_t>(*length);
}

void KeepLength(int lock, std::size_t length) {
  std::string text;
  kvtext::AppendInt(static_cast<std::int64_t>(length), text);
  text += '\n';
  // A length that cannot be kept only costs the next writer a whole read.
  if (::lseek(lock, 0, SEEK_SET) == 0 && kvfile::WriteFully(lock, text).Ok()) {
    while (::ftruncate(lock, static_cast<off_t>(text.size())) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace

std::optional<JournalEnd> FindJournalEnd(std::size_t size, std::optional<std::size_t> kept,
                                         const std::function<bool(std::size_t from, std::string& out)>& read) {
  std::string text;
  if (kept && *kept >= kRecordEnd.size() && *kept <= size) {
    if (!read(*kept - kRecordEnd.size(), text)) return std::nullopt;
    if (std::string_view(text).substr(0, kRecordEnd.size()) == kRecordEnd) {
      // A field's text may hold "\n@end\n" too, and a length that lands there (written by
      // anyone who once could open the lock) makes the rest of that record read as a torn one.
      // So the length only spares the read: a tail that ends whole or on foreign text loses
      // nothing, and one that looks torn is cut only where a read of the whole journal ends torn.
      const journal::Contents contents = journal::Scan(std::string_view(text).substr(kRecordEnd.size()));
      if (contents.rest != journal::Contents::Rest::kTorn) return JournalEnd{*kept + contents.end, contents.rest};
    }
  }
  if (!read(0, text)) return std::nullopt;
  const journal::Contents contents = journal::Scan(text);
  return JournalEnd{contents.end, contents.rest};
}

bool JournalRecord::AppendTo(const std::string& path) const {
  const std::string text = Text();
  // A journal named through links is the file they lead to, locked in its own folder.
  const std::optional<std::string> journal = kvfile::FollowLinks(path);
  if (!journal) return false;
  // Writers take turns on the journal's lock file, which only they may open; it also keeps the
  // journal's length up to its last whole record, so that a torn tail is found by reading only
  // what follows. Records are appended in place: there are no temporary files to look for.
  const kvfile::WriterLock lock(*journal, {.remove_temporaries = false});
  if (!lock.Held()) return false;
  // Read as well as write: a torn tail is found by reading. Only a regular file is written, and
  // only the one found: a link put in its place since is not followed.
  const int fd = kvfile::OpenRegular(*journal, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  // Where the record starts: a write that fails part way (a full disk) is cut back to here,
  // since a torn record would make every later one unreadable.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  off_t start = st.st_size;
  // A writer that died part way through its record left the start of one: it goes, so that this
  // record and the later ones can be read. Text that is no record is left as it is, and so is
  // every whole record: only a read of the whole journal decides a cut.
  const auto read = [fd](std::size_t from, std::string& out) {
    out.clear();
    return kvfile::ReadAll(fd, out, static_cast<off_t>(from));
  };
  const std::optional<JournalEnd> end =
      FindJournalEnd(static_cast<std::size_t>(start), KeptLength(lock.Descriptor()), read);
  if (end && end->rest == journal::Contents::Rest::kTorn) {
    int rc;
    while ((rc = ::ftruncate(fd, static_cast<off_t>(end->end))) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      ::close(fd);
      return false;
    }
    start = static_cast<off_t>(end->end);
  }
  const kvfile::WriteResult written = kvfile::WriteFully(fd, text);
  if (written.Ok()) {
    KeepLength(lock.Descriptor(), static_cast<std::size_t>(start) + text.size());
  } else if (written.written > 0) {
    while (::ftruncate(fd, start) != 0 && errno == EINTR) {
    }
  }
  ::close(fd);
  return written.Ok();
}

}  // namespace kvxmlrp
