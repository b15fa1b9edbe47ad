// The per-user secret: one file per user and computer, 128 digits, 0600, in a 0700 folder
// of the user's own ($XDG_DATA_HOME/kvrla/secrets, or the folder that KVRLA_SECRET_STORE names).
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "file/regular_file.h"
#include "file/write.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"

namespace kvrlaclient {

namespace {

constexpr std::size_t kSecretDigits = 128;
// A stored secret is used whole, whatever it holds, up to this length.
constexpr std::size_t kMaxStoredBytes = std::size_t{1} << 20;

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  const struct passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string();
}

std::string StoreFolder() {
  if (const char* folder = std::getenv(kSecretStoreVariable); folder && *folder == '/') return folder;
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    data = xdg;
  else if (const std::string home = HomeFolder(); !home.empty())
    data = home + "/.local/share";
  else
    return {};
  return data + "/kvrla/secrets";
}

// Makes `folder` and missing parents (new ones 0700); true when it is then our own folder
// that no one else can write.
bool OwnPrivateFolder(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 0022) == 0;
}

enum class Stored { kRead, kMissing, kUnreadable, kTooLong };

// The stored secret, read whole into `secret`.
Stored ReadSecret(const std::string& path, std::string& secret) {
  // A link, a folder or a pipe in its place is no secret, and must not hold the caller up.
  const int fd = kvfile::OpenRegular(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? Stored::kMissing : Stored::kUnreadable;
  struct stat st {};
  std::string text;
  Stored stored = Stored::kRead;
  // Told from its size first, so that an over-long secret is never read into memory.
  if (::fstat(fd, &st) != 0)
    stored = Stored::kUnreadable;
  else if (static_cast<std::size_t>(st.st_size) > kMaxStoredBytes)
    stored = Stored::kTooLong;
  else if (!kvfile::ReadAll(fd, text))
    stored = Stored::kUnreadable;
  else if (text.size() > kMaxStoredBytes)  // it grew while it was read
    stored = Stored::kTooLong;
  ::close(fd);
  if (stored == Stored::kRead) secret = std::move(text);
  return stored;
}

// 128 decimal digits from the system's random source.
std::optional<std::string> NewSecret() {
  std::string digits;
  while (digits.size() < kSecretDigits) {
    unsigned char bytes[64];
    const ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // Only bytes below 250 count, so every digit is equally likely.
    for (ssize_t i = 0; i < n && digits.size() < kSecretDigits; ++i)
      if (bytes[i] < 250) digits += static_cast<char>('0' + bytes[i] % 10);
  }
  return digits;
}

// The secret appears whole or not at all, and an existing one is never replaced: another
// process that stored first wins, and its secret is read back.
bool StoreSecret(const std::string& path, const std::string& secret) {
  const kvfile::WriteResult stored = kvfile::CreateOnce(path, secret, 0600);
  return stored.Ok() || (stored.error == EEXIST && stored.step == kvfile::WriteStep::kLink);
}

}  // namespace

std::string GetSecretData(const std::string& name) {
  Logger& log = Logger::Instance();
  try {
    log.Debug("Utilities - GettingSecretData for: " + name);
    log.Debug("Utilities - Calling get LsaPolicyHandle");
    const std::string folder = StoreFolder();
    // The name becomes a file name: it must name nothing but a file of the store.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos || name[0] == '.' ||
        !OwnPrivateFolder(folder)) {
      log.Debug("Utilities - Unable to get LsaPolicyHandle");
      return name;
    }
    const std::string path = folder + "/" + name;
    std::string secret;
    const Stored stored = ReadSecret(path, secret);
    if (stored == Stored::kMissing) {
      const auto made = NewSecret();
      if (!made || !StoreSecret(path, *made)) {
        log.Debug("Utilities - Unable to store LsaStorePrivateData");
        return name;
      }
      log.Debug("Utilities - Created/Stored Private Data.");
      if (ReadSecret(path, secret) != Stored::kRead) {
        log.Debug("Utilities - Unable to retrieve just stored LsaRetrievePrivateData");
        return name;
      }
      return secret;
    }
    if (stored == Stored::kTooLong) {
      log.Debug("Utilities - Stored private data is longer than " + std::to_string(kMaxStoredBytes) +
                " bytes; the name serves as the secret.");
      return name;
    }
    if (stored != Stored::kRead) {
      log.Debug("Utilities - Unable to read stored LsaRetrievePrivateData");
      return name;
    }
    return secret;
  } catch (...) {
    return name;
  }
}

}  // namespace kvrlaclient
