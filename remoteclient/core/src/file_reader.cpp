#include "kvrlaclient/file_reader.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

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

}  // namespace

FileReader::FileReader(std::string path, int expected_version)
    : path_(std::move(path)), expected_version_(expected_version) {}

FileReader::~FileReader() { Close(); }

bool FileReader::Open(const char* mode) {
  Close();
  // The file holds credentials: its folder must be one that no one else can write.
  const std::string folder = FolderOf(path_);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0022) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    Logger::Instance().Error("FileReader - Folder " + folder + " can be written by other users; data file " + path_ +
                             " refused.");
    return false;
  }
  int flags = O_CLOEXEC;
  if (std::strcmp(mode, "rb") == 0)
    flags |= O_RDONLY;
  else if (std::strcmp(mode, "rb+") == 0)
    flags |= O_RDWR;
  else
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
  const int fd = ::open(path_.c_str(), flags, 0600);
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

void FileReader::WriteApp(const Application& app, bool wipe_credentials) {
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
  const std::string failed = "FileReader - WriteApp Error writing to file " + path_ + ".  File will be corrupted.";
  // Nothing but a correctly enciphered record reaches the file.
  if (encrypted != CEncrypt::kOk) {
    Logger::Instance().Error(failed);
    corrupted_ = true;
    return;
  }
  if (std::fwrite(cipher.data(), 1, cipher.size(), file_) != cipher.size()) {
    Logger::Instance().Error(failed);
    corrupted_ = true;
  }
  if (std::ferror(file_)) {
    Logger::Instance().Error("FileReader - WriteApp Error writing to file " + path_ + ". File will be corrupted.");
    corrupted_ = true;
  }
  if (std::fflush(file_) != 0) corrupted_ = true;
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
  if (!Open("rb")) {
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
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && ::unlink(path_.c_str()) == 0) {
    Logger::Instance().Info("FileReader - Deleted corrupted datafile " + path_ + ".");
    return true;
  }
  Logger::Instance().Debug("FileReader - DeleteDataFile: No data file to delete.");
  return false;
}

bool FileReader::CreateDataFile() {
  if (!Open("wb")) {
    Logger::Instance().Error("FileReader - CreateDataFile: Unable to create data file " + path_ + ".");
    return false;
  }
  Close();
  Logger::Instance().Debug("FileReader - CreatedDataFile created new data file " + path_ + ".");
  if (!UpdateDataFileVersion(expected_version_)) {
    Logger::Instance().Error("FileReader - CreatedDataFile " + path_ + " failed.");
    return false;
  }
  Logger::Instance().Debug("FileReader - CreatedDataFile " + path_ + " finished.");
  corrupted_ = false;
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
  if (!OpenFor("rb+", "UpdateRemoteConnectionInfo")) return false;
  // The field always keeps a terminating zero: at most 128 bytes of name.
  unsigned char header[kServerNameWidth + 4] = {};
  PutText(header, kServerNameWidth - 1, server_name);
  PutInt(header + kServerNameWidth, port);
  const bool ok = std::fseek(file_, 5, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, file_) == sizeof header &&
                  std::fflush(file_) == 0;
  Close();
  if (!ok) return false;
  Logger::Instance().Debug("FileReader - UpdateRemoteConnectionInfo: Host: " + CutUtf8(server_name, kServerNameWidth - 1) +
                           "  Port: " + std::to_string(port) + ".");
  return true;
}

bool FileReader::UpdateDataFileVersion(int version) {
  if (!OpenFor("rb+", "UpdateDataFileVersion")) return false;
  unsigned char start[5] = {'v'};
  PutInt(start + 1, version);
  const bool ok = std::fwrite(start, 1, sizeof start, file_) == sizeof start && std::fflush(file_) == 0;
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
  if (!OpenFor("rb+", "AddApp")) return false;
  const auto slot = FindDeletePos();
  const int seek = slot ? std::fseek(file_, *slot, SEEK_SET) : std::fseek(file_, 0, SEEK_END);
  if (seek == 0)
    WriteApp(app, false);
  else
    corrupted_ = true;
  Close();
  Logger::Instance().Debug("FileReader - AddApp application: " + app.key + " added.");
  return true;
}

bool FileReader::DeleteApp(Application& app) {
  if (!OpenFor("rb+", "DeleteApp")) return false;
  const auto position = FindAppPos(app);
  if (!position) {
    Close();
    Logger::Instance().Error("FileReader - DeleteApp: application " + app.key + " not found.");
    return false;
  }
  app.key = kDeletedAppKey;
  // A free slot keeps its layout but no credentials.
  if (std::fseek(file_, *position, SEEK_SET) == 0)
    WriteApp(app, true);
  else
    corrupted_ = true;
  Close();
  Logger::Instance().Debug("FileReader - DeleteApp: application " + app.key + " deleted.");
  return true;
}

bool FileReader::UpdateApp(const Application& app) {
  if (!Open("rb+")) return false;
  const auto position = FindAppPos(app);
  if (!position) {
    Close();
    Logger::Instance().Error("FileReader - UpdateApp: application " + app.key + " not found.");
    return false;
  }
  if (std::fseek(file_, *position, SEEK_SET) == 0)
    WriteApp(app, false);
  else
    corrupted_ = true;
  Close();
  Logger::Instance().Debug("FileReader - UpdateApp: application " + app.key + " updated.");
  return true;
}

}  // namespace kvrlaclient
