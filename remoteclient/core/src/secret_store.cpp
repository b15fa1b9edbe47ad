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
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"

namespace kvrlaclient {

namespace {

constexpr std::size_t kSecretDigits = 128;
constexpr std::size_t kMaxStoredBytes = 4096;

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

// The stored secret, or nullopt when none is stored (`missing` set) or it can't be read.
std::optional<std::string> ReadSecret(const std::string& path, bool& missing) {
  missing = false;
  // A link, a folder or a pipe in its place is no secret, and must not hold the caller up.
  const int fd = kvfile::OpenRegular(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    missing = errno == ENOENT;
    return std::nullopt;
  }
  std::string text(kMaxStoredBytes, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(size);
  return text;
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

// Writes the secret into a temporary file of the folder and links it to its name, so the
// file appears whole or not at all and an existing one is never replaced.
bool StoreSecret(const std::string& folder, const std::string& path, const std::string& secret) {
  std::string temp = folder + "/.new.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // Another process that stored first wins; its secret is read back below.
  ok = ok && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(temp.c_str());
  return ok;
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
    bool missing = false;
    std::optional<std::string> secret = ReadSecret(path, missing);
    if (!secret && missing) {
      const auto made = NewSecret();
      if (!made || !StoreSecret(folder, path, *made)) {
        log.Debug("Utilities - Unable to store LsaStorePrivateData");
        return name;
      }
      log.Debug("Utilities - Created/Stored Private Data.");
      secret = ReadSecret(path, missing);
      if (!secret) {
        log.Debug("Utilities - Unable to retrieve just stored LsaRetrievePrivateData");
        return name;
      }
    }
    if (!secret) {
      log.Debug("Utilities - Unable to read stored LsaRetrievePrivateData");
      return name;
    }
    return *secret;
  } catch (...) {
    return name;
  }
}

}  // namespace kvrlaclient
