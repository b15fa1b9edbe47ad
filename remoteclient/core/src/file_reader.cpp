#include "kvrlaclient/file_reader.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "com/remoting.h"
#include "file/folder_check.h"
#include "file/general.h"
#include "file/regular_file.h"
#include "file/write.h"
#include "file/writer_lock.h"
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

// The file's integers are signed, stored like the frames' 32-bit values.
void PutInt(unsigned char* at, std::int32_t value) {
  kvcom::remote::StoreUint32(at, static_cast<std::uint32_t>(value));
}
std::int32_t GetInt(const unsigned char* at) { return static_cast<std::int32_t>(kvcom::remote::LoadUint32(at)); }

// Markers compare as texts of up to 11 characters.
bool HasMarkers(const unsigned char* plain) {
  return GetText(plain + kBeginOffset, kMarkerWidth) == kBeginMarker &&
         GetText(plain + kEndOffset, kMarkerWidth) == kEndMarker;
}

std::string KeyField(std::string_view key) {
  std::string field(kKeyWidth, '\0');
  PutText(reinterpret_cast<unsigned char*>(field.data()), kKeyWidth, key);
  return field;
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

// The file `name` in `folder` exists (or can't be told missing), whatever its kind; `path` is
// where it lies when no folder was checked.
bool Exists(int folder, const std::string& name, const std::string& path) {
  struct stat st {};
  const int found =
      folder >= 0 ? ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) : ::lstat(path.c_str(), &st);
  return found == 0 || errno != ENOENT;
}

// Damaged files moved aside: "<file>.damaged", then "<file>.damaged.1" to this.
constexpr int kMaxDamagedCopies = 99;

// The plain record `plain` is the free slot (`deleted_slot`) or the record of `key_field`, a key
// as its whole field.
bool RecordMatches(const unsigned char* plain, bool deleted_slot, std::string_view key_field) {
  const unsigned char* key = plain + kKeyOffset;
  return deleted_slot ? GetText(key, kKeyWidth) == kDeletedAppKey : std::memcmp(key, key_field.data(), kKeyWidth) == 0;
}

// The user may make files in `folder` (a lock file, a temporary file).
bool FolderWritable(int folder) { return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0; }

}  // namespace

// One change of the file. The folder that holds its bytes is checked before anything is made
// there; then the change excludes every other writer, by the file's writers' lock or, in a
// folder where no lock or temporary file can be made, by a lock on the file itself (the
// change is then written in place).
class FileReader::Change {
 public:
  enum State { kRefused, kNotLocked, kNoFile, kHeld };

  explicit Change(FileReader& file) : file_(file) {
    file.Close();
    const bool trusted = file.PrivateFolder();  // finds the target, which then holds until the end
    file.changing_ = true;
    if (!trusted)
      state_ = kRefused;
    else if (FolderWritable(file.folder_))
      TakeLockFile();
    else
      LockFileItself();
  }
  ~Change() {
    file_.Close();
    if (own_ >= 0) ::close(own_);  // drops a lock on the file itself
    file_.changing_ = false;
    file_.in_place_ = false;
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  State state() const { return state_; }
  bool Held() const { return state_ == kHeld; }

  /// Opens the file for update; false when the change can't go on, logged as the lock's
  /// failure, as the refusal to write into a damaged file that is kept or, unless `operation` is
  /// empty, as "<operation>: Unable to open file".
  bool Open(std::string_view operation) {
    if (file_.damaged_kept_) {
      file_.RefuseChange();
      return false;
    }
    if (Held()) {
      const int fd = file_.in_place_ ? ::fcntl(own_, F_DUPFD_CLOEXEC, 0)
                                     : kvfile::OpenRegularIn(file_.folder_, file_.name_, O_RDWR);
      if (fd >= 0) file_.file_ = ::fdopen(fd, "rb+");
      if (file_.file_) return true;
      if (fd >= 0) ::close(fd);
    }
    if (state_ != kNotLocked && !operation.empty())
      Logger::Instance().Error("FileReader - " + std::string(operation) + ": Unable to open file " + file_.path_ + ".");
    return false;
  }

 private:
  void TakeLockFile() {
    lock_.emplace(file_.folder_, file_.name_);
    if (lock_->Held())
      state_ = kHeld;
    else
      NotLocked("lock file " + file_.shown_target_ + ".lock: " + lock_->Reason());
  }

  void LockFileItself() {
    // Whoever may write the folder may replace the file meanwhile: the lock counts on the file
    // at the path only.
    const kvfile::LockedFile taken = kvfile::LockAt(
        file_.folder_, file_.name_, [this] { return kvfile::OpenRegularIn(file_.folder_, file_.name_, O_RDWR); },
        kvfile::kLockWait);
    if (taken.open_failed) {
      state_ = kNoFile;
      return;
    }
    if (taken.fd < 0) return NotLocked(kvfile::LockFailureText(taken.error, kvfile::kLockWait));
    own_ = taken.fd;
    state_ = kHeld;
    file_.in_place_ = true;
  }

  // Nothing is changed without the lock: the change fails as a record write that failed.
  void NotLocked(const std::string& why) {
    state_ = kNotLocked;
    Logger::Instance().Error("FileReader - Unable to lock datafile " + file_.path_ + ": " + why + ".");
    file_.LogWriteFailure({false, true});
  }

  FileReader& file_;
  State state_ = kRefused;
  std::optional<kvfile::WriterLock> lock_;
  int own_ = -1;
};

FileReader::FileReader(std::string path, int expected_version)
    : path_(std::move(path)), expected_version_(expected_version) {}

FileReader::~FileReader() {
  Close();
  if (folder_ >= 0) ::close(folder_);
}

bool FileReader::PrivateFolder() {
  // The file holds credentials: the folder that holds its name, every folder its links lead
  // through and the folder that holds its bytes must be ones that no one else can write.
  // A change checked it as it began, and holds its target until it ends.
  if (changing_) return trusted_;
  kvfile::CheckedFolder folder = kvfile::CheckFolderOf(path_);
  trusted_ = folder.Trusted();
  shown_target_ = folder.FilePath();
  name_ = folder.Name();
  if (folder_ >= 0) ::close(folder_);
  // A folder above the checked one may be one that others can rename: the file is reached
  // through the checked folder's descriptor, never through its path again.
  folder_ = folder.Release();
  if (trusted_) return true;
  // A way that can't be walked at all (a folder missing, a loop of links) fails as the open would.
  if (folder.OpenToOthers())
    Logger::Instance().Error("FileReader - Folder " + folder.Where() + " can be written by other users; data file " +
                             path_ + " refused.");
  return false;
}

bool FileReader::Open() {
  Close();
  if (!PrivateFolder()) return false;
  const int fd = kvfile::OpenRegularIn(folder_, name_, O_RDONLY);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "rb");
  if (!file_) ::close(fd);
  return file_ != nullptr;
}

bool FileReader::OpenFor(std::string_view operation) {
  if (Open()) return true;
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
  if (std::fread(name, 1, sizeof name, file_) != sizeof name ||
      std::fread(value, 1, sizeof value, file_) != sizeof value) {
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

void FileReader::WriteApp(const Application& app, bool wipe_credentials, std::span<const long> positions) {
  const auto cipher = EncipherApp(app, wipe_credentials);
  if (cipher) LogWriteFailure(Commit(positions, *cipher));
}

void FileReader::LogWriteFailure(const WriteOutcome& outcome) {
  if (!outcome.Ok()) ++write_failures_;
  if (outcome.short_write) {
    Logger::Instance().Error("FileReader - WriteApp Error writing to file " + path_ + ".  File will be corrupted.");
    corrupted_ = true;
  }
  if (outcome.error) {
    Logger::Instance().Error("FileReader - WriteApp Error writing to file " + path_ + ". File will be corrupted.");
    corrupted_ = true;
  }
}

FileReader::WriteOutcome FileReader::Commit(std::span<const long> positions, std::string_view bytes) {
  for (const long position : positions)
    if (position < 0) return {false, true};
  if (in_place_) {
    WriteOutcome outcome;
    for (const long position : positions) {
      const WriteOutcome one = WriteInPlace(position, bytes);
      outcome.short_write |= one.short_write;
      outcome.error |= one.error;
    }
    return outcome;
  }
  // The whole file is replaced once: the descriptor open for the change keeps the old one.
  std::string content;
  if (!kvfile::ReadAll(::fileno(file_), content)) return {false, true};
  for (const long position : positions) {
    const auto at = static_cast<std::size_t>(position);
    if (content.size() < at + bytes.size()) content.resize(at + bytes.size(), '\0');
    content.replace(at, bytes.size(), bytes);
  }
  const WriteOutcome outcome = Replace(content);
  OPENSSL_cleanse(content.data(), content.size());
  return outcome;
}

FileReader::WriteOutcome FileReader::Replace(const std::string& content) {
  const kvfile::WriteResult result = kvfile::ReplaceFileAt(folder_, name_, content, kvfile::FileMode::Fixed(0600));
  // A write step that failed wrote less than the whole; every failure is an error.
  return {!result.Ok() && result.step == kvfile::WriteStep::kWrite, !result.Ok()};
}

void FileReader::NoteInPlace() {
  if (in_place_noted_) return;
  in_place_noted_ = true;
  Logger::Instance().Warning("FileReader - Unable to make a lock or temporary file beside datafile " + path_ +
                             "; writing it in place under a lock on the file itself.");
}

void FileReader::NarrowMode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07177) == 0) return;
  if (::fchmod(fd, 0600) != 0)
    Logger::Instance().Warning("FileReader - Unable to narrow permissions of datafile " + path_ + " to 0600.");
}

FileReader::WriteOutcome FileReader::WriteInPlace(long position, std::string_view bytes) {
  NoteInPlace();
  NarrowMode(::fileno(file_));
  WriteOutcome outcome;
  if (std::fseek(file_, position, SEEK_SET) != 0) return {false, true};
  outcome.short_write = std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
  if (std::ferror(file_) || std::fflush(file_) != 0) outcome.error = true;
  return outcome;
}

FileReader::Slots FileReader::FindSlots(std::string_view key, bool every) {
  Slots slots;
  if (std::fseek(file_, 0, SEEK_SET) != 0 || !ReadHeader()) return slots;
  const std::string key_field = KeyField(key);
  Record plain{};
  for (long position = std::ftell(file_); ReadAppStruct(plain.data()); position = std::ftell(file_)) {
    if (RecordMatches(plain.data(), false, key_field)) {
      slots.of_key.push_back(position);
      if (!every) break;
    } else if (!slots.free && RecordMatches(plain.data(), true, {})) {
      slots.free = position;
    }
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return slots;
}

std::vector<long> FileReader::FindAppPos(const Application& app, bool every) {
  std::vector<long> positions = FindSlots(app.key, every).of_key;
  if (positions.empty()) Logger::Instance().Error("FileReader - FindAppPos application " + app.key + " not found.");
  return positions;
}

bool FileReader::ValidateDataFile() {
  unopenable_ = false;
  if (!Open()) {
    unopenable_ = Exists(folder_, name_, shown_target_);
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
    damaged_kept_ = false;
    Logger::Instance().Debug("FileReader - ValidateDataFile " + path_ + " is valid.");
    return true;
  }
  Logger::Instance().Info("FileReader - ValidateDataFile " + path_ + " is invalid.");
  return false;
}

bool FileReader::DeleteDataFile() {
  Change change(*this);
  if (change.state() == Change::kNotLocked) return false;
  struct stat st {};
  // Only a file goes; what else stands there was never a data file.
  if (change.state() != Change::kRefused && ::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode) && ::unlinkat(folder_, name_.c_str(), 0) == 0) {
    Logger::Instance().Info("FileReader - Deleted corrupted datafile " + path_ + ".");
    return true;
  }
  Logger::Instance().Debug("FileReader - DeleteDataFile: No data file to delete.");
  return false;
}

bool FileReader::MoveAside() {
  // The copy holds credentials as the file did.
  if (const int fd = kvfile::OpenRegularIn(folder_, name_, O_RDONLY); fd >= 0) {
    NarrowMode(fd);
    ::close(fd);
  }
  const std::string first = shown_target_ + ".damaged";
  for (int n = 0; n <= kMaxDamagedCopies; ++n) {
    const std::string suffix = n == 0 ? ".damaged" : ".damaged." + std::to_string(n);
    const std::string aside = shown_target_ + suffix;
    // Never over an earlier copy.
    if (::renameat2(folder_, name_.c_str(), folder_, (name_ + suffix).c_str(), RENAME_NOREPLACE) == 0) {
      Logger::Instance().Info("FileReader - Kept damaged datafile " + path_ + " as " + aside + ".");
      Logger::Instance().Info("FileReader - Deleted corrupted datafile " + path_ + ".");
      return true;
    }
    if (errno != EEXIST)
      return KeepDamagedInPlace("unable to move it to " + aside + " (" + SystemErrorText(errno) + ")");
  }
  return KeepDamagedInPlace("every name from " + first + " to " + first + "." + std::to_string(kMaxDamagedCopies) +
                            " is taken");
}

bool FileReader::HoldsNothing() {
  std::string content;
  const bool read = Open() && kvfile::ReadAll(::fileno(file_), content);
  Close();
  return read && (content.empty() || content == VersionPart(expected_version_));
}

bool FileReader::KeepDamagedInPlace(const std::string& why) {
  Logger::Instance().Error("FileReader - Damaged datafile " + path_ + " stays where it is: " + why + ".");
  unopenable_ = true;
  damaged_kept_ = true;
  return false;
}

void FileReader::RefuseChange() {
  Logger::Instance().Error("FileReader - Damaged datafile " + path_ + " is kept as it is: nothing is written into it.");
  ++write_failures_;
}

bool FileReader::RemoveEmpty() {
  if (::unlinkat(folder_, name_.c_str(), 0) != 0) {
    Logger::Instance().Debug("FileReader - DeleteDataFile: No data file to delete.");
    return false;
  }
  Logger::Instance().Info("FileReader - Deleted corrupted datafile " + path_ + ".");
  return true;
}

bool FileReader::WriteNewFile(Change& change, const std::string& content) {
  const std::string unable = "FileReader - CreateDataFile: Unable to create data file " + path_ + ".";
  // A file that is there but can't be opened never gets here: the renewal stops at it.
  if (!change.Held()) {
    Logger::Instance().Error(unable);
    return false;
  }
  WriteOutcome outcome;
  if (!in_place_) {
    outcome = Replace(content);
  } else if (!change.Open({})) {
    Logger::Instance().Error(unable);
    return false;
  } else {
    // Only a file that holds nothing to keep is emptied here.
    outcome = ::ftruncate(::fileno(file_), 0) == 0 ? WriteInPlace(0, content) : WriteOutcome{false, true};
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

std::optional<std::size_t> FileReader::FindIn(const std::string& content, bool deleted_slot, std::string_view key_field,
                                              std::size_t from) {
  Record plain{};
  std::optional<std::size_t> found;
  for (std::size_t at = from; !found && at + kRecordSize <= content.size(); at += kRecordSize) {
    const auto* cipher = reinterpret_cast<const unsigned char*>(content.data() + at);
    if (CEncrypt::Instance().Decrypt(cipher, plain.data(), kRecordSize, secret_) != CEncrypt::kOk) continue;
    if (RecordMatches(plain.data(), deleted_slot, key_field)) found = at;
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return found;
}

bool FileReader::Merge(std::string& content, const PendingChanges& pending) {
  Logger& log = Logger::Instance();
  // Deletions first, so that additions take the slots they free.
  for (const bool deletions : {true, false}) {
    for (const auto& [key, change] : pending.apps) {
      const bool deletion = change.kind == PendingApp::kDeletion;
      if (deletion != deletions) continue;
      const Application& app = *change.app;
      const std::string key_field = KeyField(key);
      auto at = FindIn(content, false, key_field);
      const auto cipher = EncipherApp(app, deletion);
      if (!cipher) return false;
      if (deletion) {
        // Every record of the key goes; one that another process freed or never had stays.
        if (!at) continue;
        for (; at; at = FindIn(content, false, key_field, *at + kRecordSize))
          content.replace(*at, kRecordSize, *cipher);
        log.Debug("FileReader - DeleteApp: application " + app.key + " deleted.");
      } else if (change.kind == PendingApp::kModification) {
        // One that another process removed stays removed, as UpdateApp finds it.
        if (!at) {
          log.Error("FileReader - UpdateApp: application " + app.key + " not found.");
          continue;
        }
        content.replace(*at, kRecordSize, *cipher);
        log.Debug("FileReader - UpdateApp: application " + app.key + " updated.");
      } else {
        // An addition writes over its key's record, else takes a free slot or the end, as AddApp.
        if (!at) at = FindIn(content, true, {});
        if (at)
          content.replace(*at, kRecordSize, *cipher);
        else
          content += *cipher;
        log.Debug("FileReader - AddApp application: " + app.key + " added.");
      }
    }
  }
  if (pending.server) {
    const auto& [server_name, port] = *pending.server;
    content.replace(5, kServerNameWidth + 4, ServerPart(server_name, port));
    log.Debug("FileReader - UpdateRemoteConnectionInfo: Host: " + CutUtf8(server_name, kServerNameWidth - 1) +
              "  Port: " + std::to_string(port) + ".");
  }
  return true;
}

bool FileReader::ApplyPending(Change& change, const PendingChanges& pending, std::optional<StoredContent>* kept) {
  if (!pending.apps.empty() || pending.server) {
    if (!SupportedVersion("RecreateDataFile")) return false;
    std::string content;
    const bool read = OpenFor("RecreateDataFile") && kvfile::ReadAll(::fileno(file_), content);
    Close();
    bool merged = read && Merge(content, pending);
    if (merged) {
      WriteOutcome outcome{false, true};
      if (!in_place_)
        outcome = Replace(content);
      else if (change.Open({}))
        outcome = WriteInPlace(0, content);  // never shorter than the file it covers
      Close();
      LogWriteFailure(outcome);
      merged = outcome.Ok();
    }
    OPENSSL_cleanse(content.data(), content.size());
    if (!merged || !ValidateDataFile()) return false;
  }
  if (!kept) return true;
  StoredContent stored;
  if (!GetRemoteConnectionInfo(stored.server_name, stored.port) || !GetApps(stored.apps)) return false;
  *kept = std::move(stored);
  return true;
}

FileReader::Renewal FileReader::Renew(const std::string& content, const PendingChanges& pending,
                                      std::optional<StoredContent>* kept) {
  const bool making = !content.empty();
  const auto unable = [&] {
    if (making) Logger::Instance().Error("FileReader - CreateDataFile: Unable to create data file " + path_ + ".");
    return Renewal::kFailed;
  };
  Change change(*this);
  if (change.state() == Change::kNotLocked) return Renewal::kFailed;
  if (change.state() == Change::kRefused) return unable();
  // What was found damaged before, or could not be moved aside, is looked at afresh.
  corrupted_ = false;
  damaged_kept_ = false;
  if (ValidateDataFile()) return ApplyPending(change, pending, kept) ? Renewal::kKept : Renewal::kFailed;
  if (unopenable_) return unable();
  if (!Exists(folder_, name_, shown_target_)) {
    if (!making) Logger::Instance().Debug("FileReader - DeleteDataFile: No data file to delete.");
  } else if (HoldsNothing()) {
    // Nothing in it is lost: a new file is written over it, or with nothing to write it goes.
    if (!making) RemoveEmpty();
  } else if (!MoveAside()) {
    return unable();
  }
  if (!making) return Renewal::kFailed;  // set aside, and nothing to write in its place
  return WriteNewFile(change, content) ? Renewal::kWritten : Renewal::kFailed;
}

bool FileReader::CreateDataFile(const PendingChanges& pending, std::optional<StoredContent>* kept) {
  const Renewal renewal = Renew(VersionPart(expected_version_), pending, kept);
  if (renewal == Renewal::kKept) {
    Logger::Instance().Debug("FileReader - CreateDataFile: valid data file " + path_ + " kept.");
    return true;
  }
  if (renewal != Renewal::kWritten) return false;
  Logger::Instance().Debug("FileReader - CreatedDataFile " + path_ + " finished.");
  corrupted_ = false;
  return true;
}

bool FileReader::RecreateDataFile(std::string_view server_name, int port, const ApplicationMap& apps,
                                  const PendingChanges& pending, std::optional<StoredContent>& kept) {
  std::string content;
  if (port != -1) {
    content = VersionPart(expected_version_) + ServerPart(server_name, port);
    for (const auto& [key, app] : apps) {
      const auto cipher = EncipherApp(*app, false);
      if (!cipher) {
        OPENSSL_cleanse(content.data(), content.size());
        return false;
      }
      content += *cipher;
    }
  }
  const Renewal renewal = Renew(content, pending, &kept);
  OPENSSL_cleanse(content.data(), content.size());
  if (renewal == Renewal::kKept) return true;
  if (renewal != Renewal::kWritten) return false;
  Logger::Instance().Debug("FileReader - CreatedDataFile " + path_ + " finished.");
  corrupted_ = false;
  Logger::Instance().Debug("FileReader - UpdateRemoteConnectionInfo: Host: " +
                           CutUtf8(server_name, kServerNameWidth - 1) + "  Port: " + std::to_string(port) + ".");
  for (const auto& [key, app] : apps)
    Logger::Instance().Debug("FileReader - AddApp application: " + app->key + " added.");
  return ValidateDataFile();
}

int FileReader::GetDataFileVersion() {
  if (!OpenFor("GetDataFileVersion")) return 0;
  const int version = ReadDataFileVersion();
  Close();
  Logger::Instance().Debug("FileReader - GetDataFileVersion: version: " + std::to_string(version) + ".");
  return version;
}

bool FileReader::GetRemoteConnectionInfo(std::string& server_name, int& port) {
  if (!SupportedVersion("GetRemoteConnectionInfo")) return false;
  if (!OpenFor("GetRemoteConnectionInfo")) return false;
  std::string name;
  int value = -1;
  ReadDataFileVersion();
  const bool ok = ReadRemoteConnectionInfo(name, value);
  Close();
  if (!ok) {
    Logger::Instance().Error("FileReader - GetRemoteConnectionInfo: data not available from file " + path_ + ".");
    return false;
  }
  Logger::Instance().Debug("FileReader - GetRemoteConnectionInfo: Host: " + name + "  Port: " + std::to_string(value) +
                           ".");
  server_name = name;
  port = value;
  return true;
}

bool FileReader::UpdateRemoteConnectionInfo(std::string_view server_name, int port) {
  Change change(*this);
  if (!change.Open("UpdateRemoteConnectionInfo") || !Commit(5, ServerPart(server_name, port)).Ok()) return false;
  Logger::Instance().Debug("FileReader - UpdateRemoteConnectionInfo: Host: " +
                           CutUtf8(server_name, kServerNameWidth - 1) + "  Port: " + std::to_string(port) + ".");
  return true;
}

bool FileReader::UpdateDataFileVersion(int version) {
  Change change(*this);
  if (!change.Open("UpdateDataFileVersion") || !Commit(0, VersionPart(version)).Ok()) return false;
  Logger::Instance().Debug("FileReader - UpdateDataFileVersion: " + path_ + " to version: " + std::to_string(version) +
                           ".");
  return true;
}

bool FileReader::GetApps(ApplicationMap& apps) {
  Logger::Instance().Debug("FileReader - GetApps called");
  if (!SupportedVersion("GetApps")) return false;
  if (!OpenFor("GetApps")) return false;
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
  Change change(*this);
  if (!change.Open("AddApp")) return false;
  // A key the file already holds (an addition after a deletion that failed to write) keeps one
  // record: this one.
  const Slots slots = FindSlots(app.key, false);
  std::optional<long> position;
  if (!slots.of_key.empty()) {
    position = slots.of_key.front();
  } else if ((position = slots.free)) {
    Logger::Instance().Debug("FileReader - FindDeletePos found deleted position at " + std::to_string(*position) + ".");
  } else {
    Logger::Instance().Debug("FileReader - FindDeletePos no deleted positions found.");
    struct stat st {};
    position = ::fstat(::fileno(file_), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  WriteApp(app, false, *position);
  Logger::Instance().Debug("FileReader - AddApp application: " + app.key + " added.");
  return true;
}

bool FileReader::DeleteApp(Application& app) {
  Change change(*this);
  if (!change.Open("DeleteApp")) return false;
  // Every record of the key goes, so that a file that came to hold two is mended.
  const std::vector<long> positions = FindAppPos(app, true);
  if (positions.empty()) {
    Logger::Instance().Error("FileReader - DeleteApp: application " + app.key + " not found.");
    return false;
  }
  app.key = kDeletedAppKey;
  // A free slot keeps its layout but no credentials.
  WriteApp(app, true, positions);
  Logger::Instance().Debug("FileReader - DeleteApp: application " + app.key + " deleted.");
  return true;
}

bool FileReader::UpdateApp(const Application& app) {
  Change change(*this);
  // A file that can't be opened fails the update without a line of its own.
  if (!change.Open({})) return false;
  const std::vector<long> position = FindAppPos(app, false);
  if (position.empty()) {
    Logger::Instance().Error("FileReader - UpdateApp: application " + app.key + " not found.");
    return false;
  }
  WriteApp(app, false, position);
  Logger::Instance().Debug("FileReader - UpdateApp: application " + app.key + " updated.");
  return true;
}

}  // namespace kvrlaclient
