// Private-profile files, read and written the way programs written against the platform's
// profile functions expect:
//
// - A section starts at a line "[name]" (blanks around and inside the brackets ignored;
//   text after the first ']' is ignored). A key line is "name=value", split at the first
//   '='; blanks around name and value are dropped, and so is one pair of matching quotes
//   around the value. Lines starting with ';' are comments; blank lines, comments, lines
//   without '=' and key lines before the first section are kept but never match a lookup.
// - Only the first section of a name counts, and in it the first key of a name.
// - Writing rewrites the whole file through kvfile::ReplaceFile (the file's mode kept), so a
//   reader sees either the old or the new file, never half of one. Writers in every process
//   and thread take turns through the writers' lock "<file>.lock" beside the file
//   (kvfile::WriterLock: only those who may write the file can open it, and each writer waits
//   for it within a bound); the one holding it removes temporary files that a writer killed
//   mid-save left behind. Every line the change does not concern is written back byte for
//   byte, in the file's own line-end style.
#include "profile/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "file/folder_check.h"
#include "file/general.h"
#include "file/regular_file.h"
#include "file/write.h"
#include "file/writer_lock.h"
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

// Reads the whole file: 0, or the errno of the failure. A missing file is an empty document;
// any other failure (no read permission, a folder or a pipe in its place) is an error, so a
// writer never replaces a file it could not read. The open never waits for a pipe's writer.
int Load(const std::string& file, Document& doc) {
  std::string content;
  if (const int error = kvfile::ReadRegular(file, content); error != 0) return error == ENOENT ? 0 : error;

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
  return 0;
}

// The temporary files that earlier builds saved through: "." + name + ".tmp" + pid "-"
// counter "-" ticks.
bool IsOlderTemporary(std::string_view entry, std::string_view file_name) {
  const std::string prefix = "." + std::string(file_name) + ".tmp";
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

bool Refuse(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return false;
}

// Loads `file`, lets `change` edit it and replaces the file that holds its bytes with the
// result, under that file's writers' lock. `change` returns false when it changed nothing;
// nothing is written then.
bool Rewrite(const std::string& file, std::string* why, const std::function<bool(Document&)>& change) {
  // A link is updated through, never replaced by a copy: the file it leads to is written.
  const std::optional<std::string> followed = kvfile::FollowLinks(file);
  if (!followed) return Refuse(why, "its link cannot be followed (" + kvfile::ErrorText(errno) + ")");
  const std::string& target = *followed;
  const std::string lock_path = target + ".lock";
  // The lock and the replacement are made in the one folder found here.
  const kvfile::UniqueFd opened(kvfile::OpenFolderOf(target));
  const int folder = opened.get();
  if (folder < 0) {
    const int error = errno;
    if (error == ENOENT)
      return Refuse(why, "the lock file " + lock_path + " cannot be taken: " + kvfile::ErrorText(error));
    return Refuse(why, "it cannot be reached (" + kvfile::ErrorText(error) + ")");
  }
  const std::string name = kvfile::NameOf(target);
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) == 0) {
    if (!S_ISREG(st.st_mode)) return Refuse(why, "it is not a regular file");
    // The rename would get past a read-only file; refuse as writing in place would.
    if (::faccessat(folder, name.c_str(), W_OK, 0) != 0)
      return Refuse(why, "it cannot be written (" + kvfile::ErrorText(errno) + ")");
  } else if (errno != ENOENT) {
    return Refuse(why, "it cannot be reached (" + kvfile::ErrorText(errno) + ")");
  }
  const kvfile::WriterLock writers(folder, name, kvfile::LockOptions{kvfile::kLockWait, IsOlderTemporary});
  if (!writers.Held()) return Refuse(why, "the lock file " + lock_path + " cannot be taken: " + writers.Reason());
  Document doc;
  if (const int error = Load(file, doc); error != 0)
    return Refuse(why, error == EINVAL ? "it is not a regular file"
                                       : "it cannot be read (" + kvfile::ErrorText(error) + ")");
  if (!change(doc)) return true;
  const kvfile::WriteResult written = kvfile::ReplaceFileAt(folder, name, doc.Serialize(), kvfile::FileMode::Kept());
  if (!written.Ok()) return Refuse(why, "it could not be replaced (" + written.Reason() + ")");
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

}  // namespace

std::optional<std::string> ReadString(const std::string& file, std::string_view section, std::string_view key) {
  Document doc;
  if (Load(file, doc) != 0) return std::nullopt;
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
                 const std::optional<std::string_view>& value, std::string* why) {
  section = Trim(section);
  key = Trim(key);
  if (!IsWritableSectionName(section) || !IsWritableKeyName(key) || (value && HasLineBreakOrNull(*value)))
    return Refuse(why, "the section, the key or the value holds what the file cannot hold");

  // Removing from a missing file leaves nothing behind, not even a lock file.
  if (!value && IsMissing(file)) return true;
  return Rewrite(file, why, [&](Document& doc) {
    const auto header = doc.FindSection(section);
    if (!value) {
      if (!header) return false;  // nothing to remove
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
      return removed != 0;
    }

    if (!header) {
      doc.TerminateLastLine();
      doc.lines.push_back({"[" + std::string(section) + "]", doc.eol});
      doc.lines.push_back({std::string(key) + "=" + std::string(*value), doc.eol});
      return true;
    }

    if (const auto line = doc.FindKey(*header, key)) {
      // The line keeps the key as the file spells it and its own line end.
      Line& target = doc.lines[*line];
      target.text = std::string(doc.Info(*line).name) + "=" + std::string(*value);
      return true;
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
    return true;
  });
}

bool RemoveSection(const std::string& file, std::string_view section) {
  section = Trim(section);
  if (IsMissing(file)) return true;
  return Rewrite(file, nullptr, [&](Document& doc) {
    bool changed = false;
    // Every section of the name goes, so that a later one does not take the first one's place.
    while (const auto header = doc.FindSection(section)) {
      const std::size_t end = doc.SectionEnd(*header);
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(*header),
                      doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
      changed = true;
    }
    return changed;
  });
}

std::vector<std::string> SectionNames(const std::string& file) {
  std::vector<std::string> names;
  Document doc;
  if (Load(file, doc) != 0) return names;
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
  if (Load(file, doc) != 0) return names;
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
