#include "kvrlaclient/file_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "file/regular_file.h"
#include "kvrlaclient/encrypt.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"

namespace kvrlaclient {

namespace {

// Offsets of the plain record.
constexpr std::size_t kBeginOffset = 0;
constexpr std::size_t kMarkerWidth = 11;
constexpr std::size_t kKeyOffset = 11;
constexpr std::size_t kNameOffset = 412;
constexpr std::size_t kExeNameOffset = 463;
constexpr std::size_t kDeveloperOffset = 514;
constexpr std::size_t kHasCertificateOffset = 565;
constexpr std::size_t kCertificateTextOffset = 566;
constexpr std::size_t kLoginOffset = 817;
constexpr std::size_t kPasswordOffset = 868;
constexpr std::size_t kEndOffset = 919;
constexpr std::size_t kAccessLevelOffset = 932;
constexpr const char* kBeginMarker = "BeGinApp";
constexpr const char* kEndMarker = "EndApp";

using Record = std::array<unsigned char, kRecordSize>;

// A bounded copy: zero bytes after a shorter text, no terminator for one that fills the field.
void PutText(unsigned char* field, std::size_t width, std::string_view text) {
  const std::string cut = CutUtf8(text, width);
  std::memset(field, 0, width);
  std::memcpy(field, cut.data(), cut.size());
}

std::string GetText(const unsigned char* field, std::size_t width) {
  const void* zero = std::memchr(field, 0, width);
  const std::size_t size = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field) : width;
  return std::string(reinterpret_cast<const char*>(field), size);
}

void PutInt(unsigned char* at, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t GetInt(const unsigned char* at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// Markers compare as texts of up to 11 characters.
bool HasMarkers(const unsigned char* plain) {
  return GetText(plain + kBeginOffset, kMarkerWidth) == kBeginMarker && GetText(plain + kEndOffset, kMarkerWidth) == kEndMarker;
}

std::string KeyField(std::string_view key) {
  std::string field(kKeyWidth, '\0');
  PutText(reinterpret_cast<unsigned char*>(field.data()), kKeyWidth, key);
  return field;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string VersionPart(int version) {
  std::string part(5, '\0');
  part[0] = 'v';
  PutInt(reinterpret_cast<unsigned char*>(part.data()) + 1, version);
  return part;
}

// Bytes 5 to 137: the server name field keeps a terminating zero (at most 128 bytes of
// name), then the port.
std::string ServerPart(std::string_view server_name, int port) {
  std::string part(kServerNameWidth + 4, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(part.data());
  PutText(bytes, kServerNameWidth - 1, server_name);
  PutInt(bytes + kServerNameWidth, port);
  return part;
}

// The file exists (or can't be told missing), whatever its kind.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Temporary files of the data file: its name, ".new." and six characters of mkostemp.
std::string TempPrefix(const std::string& path) { return FileNameOfPath(path) + ".new."; }

// A new temporary file (0600) beside `path`; -1 when none can be made.
int NewTempFile(const std::string& path, std::string& temp) {
  temp = FolderOf(path) + "/" + TempPrefix(path) + "XXXXXX";
  return ::mkostemp(temp.data(), O_CLOEXEC);
}

// Every change holds this lock from reading the file to renaming its successor into place.
class ChangeLock {
 public:
  explicit ChangeLock(const std::string& path) {
    fd_ = kvfile::OpenRegular(path + ".lock", O_RDONLY | O_CREAT | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    RemoveStaleTemps(path);
  }
  ~ChangeLock() {
    if (fd_ >= 0) ::close(fd_);  // drops the lock
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  // Temporary files exist only while their writer holds the lock: the ones found now were
  // left by writers that died.
  static void RemoveStaleTemps(const std::string& path) {
    DIR* dir = ::opendir(FolderOf(path).c_str());
    if (!dir) return;
    const std::string prefix = TempPrefix(path);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix)
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
  }

  int fd_ = -1;
};

}  // namespace

FileReader::FileReader(std::string path, int expected_version)
    : path_(std::move(path)), expected_version_(expected_version) {}

FileReader::~FileReader() { Close(); }

bool FileReader::PrivateFolder() {
  // The file holds credentials: its folder must be one that no one else can write.
  const std::string folder = FolderOf(path_);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0022) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    Logger::Instance().Error("FileReader - Folder " + folder + " can be written by other users; data file " + path_ +
                             " refused.");
    return false;
  }
  return true;
}

bool FileReader::Open(const char* mode) {
  Close();
  if (!PrivateFolder()) return false;
  int flags = 0;
  if (std::strcmp(mode, "rb") == 0)
    flags |= O_RDONLY;
  else if (std::strcmp(mode, "rb+") == 0)
    flags |= O_RDWR;
  else
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
  const int fd = kvfile::OpenRegular(path_, flags, 0600);
  if (fd < 0) return false;
  if ((flags & O_CREAT) && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return false;
  }
  file_ = ::fdopen(fd, mode);
  if (!file_) ::close(fd);
  return file_ != nullptr;
}

bool FileReader::OpenFor(const char* mode, std::string_view operation) {
  if (Open(mode)) return true;
  Logger::Instance().Error("FileReader - " + std::string(operation) + ": Unable to open file " + path_ + ".");
  return false;
}

bool FileReader::SupportedVersion(std::string_view operation) {
  const int version = GetDataFileVersion();
  if (version == expected_version_) return true;
  Logger::Instance().Error("FileReader - " + std::string(operation) + ": file " + path_ + " version " +
                           std::to_string(version) + " is not supported.");
  return false;
}

void FileReader::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

int FileReader::ReadDataFileVersion() {
  unsigned char letter = 0;
  unsigned char version[4] = {};
  const bool ok = std::fread(&letter, 1, 1, file_) == 1 && letter == 'v' &&
                  std::fread(version, 1, 4, file_) == 4 && GetInt(version) > 0;
  if (!ok) {
    Logger::Instance().Error("FileReader - ReadDataFileVersion: file " + path_ + " is corrupted.");
    corrupted_ = true;
    return -1;
  }
  return GetInt(version);
}

bool FileReader::ReadRemoteConnectionInfo(std::string& server_name, int& port) {
  unsigned char name[kServerNameWidth];
  unsigned char value[4];
  if (std::fread(name, 1, sizeof name, file_) != sizeof name || std::fread(value, 1, sizeof value, file_) != sizeof value) {
    Logger::Instance().Error("FileReader - ReadRemoteConnectionInfo: file " + path_ + " is corrupted.");
    corrupted_ = true;
    return false;
  }
  server_name = GetText(name, sizeof name);
  port = GetInt(value);
  return true;
}

bool FileReader::ReadHeader() {
  ReadDataFileVersion();
  std::string server_name;
  int port = 0;
  return ReadRemoteConnectionInfo(server_name, port);
}

bool FileReader::ReadAppStruct(unsigned char* plain) {
  const std::string damaged = "FileReader - ReadAppStruct Error reading from file " + path_ + ".  File is corrupted.";
  Record cipher{};
  const std::size_t got = std::fread(cipher.data(), 1, cipher.size(), file_);
  if (got > 0 && got < cipher.size()) {
    Logger::Instance().Error(damaged);
    corrupted_ = true;
  }
  if (std::ferror(file_)) {
    Logger::Instance().Error("FileReader - ReadAppStruct Error reading from file " + path_ + ". File is corrupted.");
    corrupted_ = true;
    return false;
  }
  if (got == 0) return false;
  std::memset(plain, 0, kRecordSize);
  const int decrypted = CEncrypt::Instance().Decrypt(cipher.data(), plain, kRecordSize, secret_);
  if (decrypted != CEncrypt::kOk || !HasMarkers(plain)) {
    Logger::Instance().Error(damaged);
    corrupted_ = true;
    return false;
  }
  return !std::feof(file_);
}

std::optional<std::string> FileReader::EncipherApp(const Application& app, bool wipe_credentials) {
  Record plain{};
  PutText(plain.data() + kBeginOffset, kMarkerWidth, kBeginMarker);
  PutText(plain.data() + kKeyOffset, kKeyWidth, app.key);
  PutText(plain.data() + kNameOffset, kNameWidth, app.name);
  PutText(plain.data() + kExeNameOffset, kNameWidth, app.exeName);
  PutText(plain.data() + kDeveloperOffset, kNameWidth, app.developer);
  plain[kHasCertificateOffset] = app.hasCertificate ? 1 : 0;
  PutText(plain.data() + kCertificateTextOffset, kCertificateTextWidth, app.certificateText);
  if (!wipe_credentials) {
    PutText(plain.data() + kLoginOffset, kCredentialWidth, app.credentials.login());
    PutText(plain.data() + kPasswordOffset, kCredentialWidth, app.credentials.password());
  }
  PutText(plain.data() + kEndOffset, kMarkerWidth, kEndMarker);
  PutInt(plain.data() + kAccessLevelOffset, app.accessLevel);
  Record cipher{};
  const int encrypted = CEncrypt::Instance().Encrypt(plain.data(), cipher.data(), kRecordSize, secret_);
  OPENSSL_cleanse(plain.data(), plain.size());
  // Nothing but a correctly enciphered record reaches the file.
  if (encrypted != CEncrypt::kOk) {
    LogWriteFailure({true, false});
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(cipher.data()), cipher.size());
}

void FileReader::WriteApp(const Application& app, bool wipe_credentials, long position, bool locked) {
  const auto cipher = EncipherApp(app, wipe_credentials);
  if (cipher) LogWriteFailure(Commit(locked, position, *cipher));
}

void FileReader::LogWriteFailure(const WriteOutcome& outcome) {
  if (outcome.short_write) {
    Logger::Instance().Error("FileReader - WriteApp Error writing to file " + path_ + ".  File will be corrupted.");
    corrupted_ = true;
  }
  if (outcome.error) {
    Logger::Instance().Error("FileReader - WriteApp Error writing to file " + path_ + ". File will be corrupted.");
    corrupted_ = true;
  }
}

FileReader::WriteOutcome FileReader::Commit(bool locked, long position, std::string_view bytes) {
  if (position < 0) return {false, true};
  if (locked) {
    std::string content;
    if (!kvfile::ReadAll(::fileno(file_), content)) return {false, true};
    const auto at = static_cast<std::size_t>(position);
    if (content.size() < at + bytes.size()) content.resize(at + bytes.size(), '\0');
    content.replace(at, bytes.size(), bytes);
    const auto replaced = Replace(content);
    OPENSSL_cleanse(content.data(), content.size());
    if (replaced) return *replaced;
  }
  NoteInPlace();
  return WriteInPlace(position, bytes);
}

FileReader::WriteOutcome FileReader::CommitWhole(bool locked, const std::string& content, bool& opened) {
  opened = true;
  if (locked)
    if (const auto replaced = Replace(content)) return *replaced;
  NoteInPlace();
  if (!Open("wb")) {
    opened = false;
    return {false, true};
  }
  const WriteOutcome outcome = WriteInPlace(0, content);
  Close();
  return outcome;
}

FileReader::WriteOutcome FileReader::WriteAll(int fd, std::string_view bytes) {
  WriteOutcome outcome;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outcome.error = n < 0;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  outcome.short_write = done < bytes.size();
  return outcome;
}

std::optional<FileReader::WriteOutcome> FileReader::Replace(const std::string& content) {
  std::string temp;
  const int fd = NewTempFile(path_, temp);
  if (fd < 0) return std::nullopt;
  WriteOutcome outcome = WriteAll(fd, content);
  if (outcome.Ok() && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)) outcome.error = true;
  if (::close(fd) != 0) outcome.error = true;
  if (outcome.Ok() && ::rename(temp.c_str(), path_.c_str()) != 0) outcome.error = true;
  if (!outcome.Ok()) {
    ::unlink(temp.c_str());
    return outcome;
  }
  // The rename itself must survive a crash too.
  const int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return outcome;
}

void FileReader::NoteInPlace() {
  if (in_place_noted_) return;
  in_place_noted_ = true;
  Logger::Instance().Warning("FileReader - Unable to lock or replace datafile " + path_ +
                             " in its folder; writing it in place.");
}

void FileReader::NarrowMode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07177) == 0) return;
  if (::fchmod(fd, 0600) != 0)
    Logger::Instance().Warning("FileReader - Unable to narrow permissions of datafile " + path_ + " to 0600.");
}

FileReader::WriteOutcome FileReader::WriteInPlace(long position, std::string_view bytes) {
  NarrowMode(::fileno(file_));
  WriteOutcome outcome;
  if (std::fseek(file_, position, SEEK_SET) != 0) return {false, true};
  outcome.short_write = std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
  if (std::ferror(file_) || std::fflush(file_) != 0) outcome.error = true;
  return outcome;
}

std::optional<long> FileReader::FindRecord(bool deleted_slot, std::string_view key_field) {
  if (std::fseek(file_, 0, SEEK_SET) != 0 || !ReadHeader()) return std::nullopt;
  Record plain{};
  for (long position = std::ftell(file_); ReadAppStruct(plain.data()); position = std::ftell(file_)) {
    const unsigned char* key = plain.data() + kKeyOffset;
    const bool match = deleted_slot ? GetText(key, kKeyWidth) == kDeletedAppKey
                                    : std::memcmp(key, key_field.data(), kKeyWidth) == 0;
    if (match) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return position;
    }
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return std::nullopt;
}

std::optional<long> FileReader::FindAppPos(const Application& app) {
  const auto position = FindRecord(false, KeyField(app.key));
  if (!position) Logger::Instance().Error("FileReader - FindAppPos application " + app.key + " not found.");
  return position;
}

std::optional<long> FileReader::FindDeletePos() {
  const auto position = FindRecord(true, {});
  if (position)
    Logger::Instance().Debug("FileReader - FindDeletePos found deleted position at " + std::to_string(*position) + ".");
  else
    Logger::Instance().Debug("FileReader - FindDeletePos no deleted positions found.");
  return position;
}

bool FileReader::ValidateDataFile() {
  unopenable_ = false;
  if (!Open("rb")) {
    unopenable_ = Exists(path_);
    Logger::Instance().Debug("FileReader - ValidateDataFile: Unable to open/find file " + path_ + ".");
    return false;
  }
  if (ReadHeader()) {
    Record plain{};
    while (ReadAppStruct(plain.data())) {
    }
    OPENSSL_cleanse(plain.data(), plain.size());
  }
  Close();
  if (!corrupted_) {
    Logger::Instance().Debug("FileReader - ValidateDataFile " + path_ + " is valid.");
    return true;
  }
  Logger::Instance().Info("FileReader - ValidateDataFile " + path_ + " is invalid.");
  return false;
}

bool FileReader::DeleteDataFile() {
  ChangeLock lock(path_);
  struct stat st {};
  // Only a file (or a link in its place) goes; what else stands there was never a data file.
  if (::lstat(path_.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
      ::unlink(path_.c_str()) == 0) {
    Logger::Instance().Info("FileReader - Deleted corrupted datafile " + path_ + ".");
    return true;
  }
  Logger::Instance().Debug("FileReader - DeleteDataFile: No data file to delete.");
  return false;
}

void FileReader::KeepDamagedCopy() {
  const std::string copy = path_ + ".damaged";
  const auto not_kept = [this](const std::string& why) {
    Logger::Instance().Info("FileReader - Damaged datafile " + path_ + " not kept: " + why + ".");
  };
  ChangeLock lock(path_);
  const int in = kvfile::OpenRegular(path_, O_RDONLY);
  if (in < 0) return;  // no regular file to keep
  std::string content;
  const bool read = kvfile::ReadAll(in, content);
  const int read_error = errno;
  ::close(in);
  // The first copy is the one most likely good: it is never replaced.
  if (Exists(copy)) return not_kept(copy + " already exists");
  if (!read) return not_kept("unable to read it (" + SystemErrorText(read_error) + ")");
  std::string temp;
  const int out = NewTempFile(path_, temp);
  if (out < 0) return not_kept("unable to make a file in its folder (" + SystemErrorText(errno) + ")");
  bool ok = WriteAll(out, content).Ok() && ::fsync(out) == 0;
  int error = errno;
  if (::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::link(temp.c_str(), copy.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  ::unlink(temp.c_str());
  if (!ok) return not_kept(error == EEXIST ? copy + " already exists" : "unable to write the copy (" + SystemErrorText(error) + ")");
  Logger::Instance().Info("FileReader - Kept damaged datafile " + path_ + " as " + copy + ".");
}

bool FileReader::PresentButUnopenable() {
  const int fd = kvfile::OpenRegular(path_, O_RDONLY);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return Exists(path_);
}

bool FileReader::WriteNewFile(const std::string& content) {
  const std::string unable = "FileReader - CreateDataFile: Unable to create data file " + path_ + ".";
  ChangeLock lock(path_);
  // A file that is there but can't be opened is never replaced.
  if (!PrivateFolder() || PresentButUnopenable()) {
    Logger::Instance().Error(unable);
    return false;
  }
  bool opened = true;
  const WriteOutcome outcome = CommitWhole(lock.Held(), content, opened);
  if (!opened) {
    Logger::Instance().Error(unable);
    return false;
  }
  Logger::Instance().Debug("FileReader - CreatedDataFile created new data file " + path_ + ".");
  if (!outcome.Ok()) {
    Logger::Instance().Error("FileReader - CreatedDataFile " + path_ + " failed.");
    return false;
  }
  Logger::Instance().Debug("FileReader - UpdateDataFileVersion: " + path_ + " to version: " +
                           std::to_string(expected_version_) + ".");
  return true;
}

bool FileReader::CreateDataFile() {
  if (!WriteNewFile(VersionPart(expected_version_))) return false;
  Logger::Instance().Debug("FileReader - CreatedDataFile " + path_ + " finished.");
  corrupted_ = false;
  return true;
}

bool FileReader::RecreateDataFile(std::string_view server_name, int port, const ApplicationMap& apps) {
  std::string content = VersionPart(expected_version_) + ServerPart(server_name, port);
  for (const auto& [key, app] : apps) {
    const auto cipher = EncipherApp(*app, false);
    if (!cipher) return false;
    content += *cipher;
  }
  if (!WriteNewFile(content)) return false;
  Logger::Instance().Debug("FileReader - CreatedDataFile " + path_ + " finished.");
  corrupted_ = false;
  Logger::Instance().Debug("FileReader - UpdateRemoteConnectionInfo: Host: " + CutUtf8(server_name, kServerNameWidth - 1) +
                           "  Port: " + std::to_string(port) + ".");
  for (const auto& [key, app] : apps) Logger::Instance().Debug("FileReader - AddApp application: " + app->key + " added.");
  return true;
}

int FileReader::GetDataFileVersion() {
  if (!OpenFor("rb", "GetDataFileVersion")) return 0;
  const int version = ReadDataFileVersion();
  Close();
  Logger::Instance().Debug("FileReader - GetDataFileVersion: version: " + std::to_string(version) + ".");
  return version;
}

bool FileReader::GetRemoteConnectionInfo(std::string& server_name, int& port) {
  if (!SupportedVersion("GetRemoteConnectionInfo")) return false;
  if (!OpenFor("rb", "GetRemoteConnectionInfo")) return false;
  std::string name;
  int value = -1;
  ReadDataFileVersion();
  const bool ok = ReadRemoteConnectionInfo(name, value);
  Close();
  if (!ok) {
    Logger::Instance().Error("FileReader - GetRemoteConnectionInfo: data not available from file " + path_ + ".");
    return false;
  }
  Logger::Instance().Debug("FileReader - GetRemoteConnectionInfo: Host: " + name + "  Port: " + std::to_string(value) + ".");
  server_name = name;
  port = value;
  return true;
}

bool FileReader::UpdateRemoteConnectionInfo(std::string_view server_name, int port) {
  ChangeLock lock(path_);
  if (!OpenFor("rb+", "UpdateRemoteConnectionInfo")) return false;
  const bool ok = Commit(lock.Held(), 5, ServerPart(server_name, port)).Ok();
  Close();
  if (!ok) return false;
  Logger::Instance().Debug("FileReader - UpdateRemoteConnectionInfo: Host: " + CutUtf8(server_name, kServerNameWidth - 1) +
                           "  Port: " + std::to_string(port) + ".");
  return true;
}

bool FileReader::UpdateDataFileVersion(int version) {
  ChangeLock lock(path_);
  if (!OpenFor("rb+", "UpdateDataFileVersion")) return false;
  const bool ok = Commit(lock.Held(), 0, VersionPart(version)).Ok();
  Close();
  if (!ok) return false;
  Logger::Instance().Debug("FileReader - UpdateDataFileVersion: " + path_ + " to version: " + std::to_string(version) + ".");
  return true;
}

bool FileReader::GetApps(ApplicationMap& apps) {
  Logger::Instance().Debug("FileReader - GetApps called");
  if (!SupportedVersion("GetApps")) return false;
  if (!OpenFor("rb", "GetApps")) return false;
  if (ReadHeader()) {
    Record plain{};
    while (ReadAppStruct(plain.data())) {
      auto app = std::make_shared<Application>();
      app->key = GetText(plain.data() + kKeyOffset, kKeyWidth);
      app->name = GetText(plain.data() + kNameOffset, kNameWidth);
      app->exeName = GetText(plain.data() + kExeNameOffset, kNameWidth);
      app->developer = GetText(plain.data() + kDeveloperOffset, kNameWidth);
      app->hasCertificate = plain[kHasCertificateOffset];
      app->certificateText = GetText(plain.data() + kCertificateTextOffset, kCertificateTextWidth);
      app->credentials.Set(GetText(plain.data() + kLoginOffset, kCredentialWidth),
                           GetText(plain.data() + kPasswordOffset, kCredentialWidth));
      app->accessLevel = static_cast<AccessLevel>(GetInt(plain.data() + kAccessLevelOffset));
      if (app->key != kDeletedAppKey) apps.emplace(app->key, std::move(app));
    }
    OPENSSL_cleanse(plain.data(), plain.size());
  }
  Close();
  return true;
}

bool FileReader::AddApp(const Application& app) {
  ChangeLock lock(path_);
  if (!OpenFor("rb+", "AddApp")) return false;
  const auto slot = FindDeletePos();
  struct stat st {};
  const long end = ::fstat(::fileno(file_), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  WriteApp(app, false, slot ? *slot : end, lock.Held());
  Close();
  Logger::Instance().Debug("FileReader - AddApp application: " + app.key + " added.");
  return true;
}

bool FileReader::DeleteApp(Application& app) {
  ChangeLock lock(path_);
  if (!OpenFor("rb+", "DeleteApp")) return false;
  const auto position = FindAppPos(app);
  if (!position) {
    Close();
    Logger::Instance().Error("FileReader - DeleteApp: application " + app.key + " not found.");
    return false;
  }
  app.key = kDeletedAppKey;
  // A free slot keeps its layout but no credentials.
  WriteApp(app, true, *position, lock.Held());
  Close();
  Logger::Instance().Debug("FileReader - DeleteApp: application " + app.key + " deleted.");
  return true;
}

bool FileReader::UpdateApp(const Application& app) {
  ChangeLock lock(path_);
  if (!Open("rb+")) return false;
  const auto position = FindAppPos(app);
  if (!position) {
    Close();
    Logger::Instance().Error("FileReader - UpdateApp: application " + app.key + " not found.");
    return false;
  }
  WriteApp(app, false, *position, lock.Held());
  Close();
  Logger::Instance().Debug("FileReader - UpdateApp: application " + app.key + " updated.");
  return true;
}

}  // namespace kvrlaclient
