#include "journal_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool JournalRecord::AppendTo(const std::string& path) const {
  const std::string text = Text();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
    while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace kvxmlrp
