#include "journal_writer.h"

#include <fcntl.h>
#include <sys/file.h>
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
  ::close(fd);
  return ok;
}

}  // namespace kvxmlrp
