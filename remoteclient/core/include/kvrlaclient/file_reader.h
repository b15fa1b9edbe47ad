// The data file: a plain header (server name and port) and one RC4-encrypted 936-byte
// record per application. Every operation opens the file itself and closes it again.
// Every change is made under an flock on "<data file>.lock" to the bytes on disk and lands
// as a whole new file (temporary file, fsync, rename), so concurrent writers lose nothing
// and a crash leaves the old file or the new one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kvrlaclient/application.h"

namespace kvrlaclient {

/// The file's layout.
inline constexpr std::size_t kHeaderSize = 138;
inline constexpr std::size_t kServerNameWidth = 129;
inline constexpr std::size_t kRecordSize = 936;

using ApplicationMap = std::map<std::string, std::shared_ptr<Application>>;

class FileReader {
 public:
  FileReader(std::string path, int expected_version);

  /// The secret the records are enciphered under.
  void SetSecret(std::string secret) { secret_ = std::move(secret); }

  bool ValidateDataFile();
  /// The last ValidateDataFile found the file present but could not open it (no permission,
  /// descriptors used up, not a regular file). Such a file is never deleted or replaced.
  bool IsUnopenable() const { return unopenable_; }
  bool DeleteDataFile();
  /// Copies a damaged regular data file to "<path>.damaged" (0600) unless such a copy
  /// exists; logs that it was kept, or why not.
  void KeepDamagedCopy();
  bool CreateDataFile();
  /// Replaces the file at once with the header and one record per application in map order.
  bool RecreateDataFile(std::string_view server_name, int port, const ApplicationMap& apps);
  /// The stored version; 0 when the file can't be opened; -1 when its first five bytes are damaged.
  int GetDataFileVersion();
  bool GetRemoteConnectionInfo(std::string& server_name, int& port);
  bool UpdateRemoteConnectionInfo(std::string_view server_name, int port);
  bool UpdateDataFileVersion(int version);
  /// Adds one new Application per stored record that is not a free slot; a key already in
  /// the map keeps its first Application.
  bool GetApps(ApplicationMap& apps);
  bool AddApp(const Application& app);
  /// The record takes the key "DELETEDAPP" (so does `app`) and its login and password are wiped.
  bool DeleteApp(Application& app);
  bool UpdateApp(const Application& app);

  bool IsCorrupted() const { return corrupted_; }
  const std::string& Path() const { return path_; }

  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

 private:
  /// How a write ended: fewer bytes than asked, and/or an error (write, fsync, rename).
  struct WriteOutcome {
    bool short_write = false;
    bool error = false;
    bool Ok() const { return !short_write && !error; }
  };

  /// The folder is one that no one else can write; else the refusal is logged.
  bool PrivateFolder();
  bool Open(const char* mode);
  /// Open, logging "<operation>: Unable to open file" when it fails.
  bool OpenFor(const char* mode, std::string_view operation);
  /// The stored version is the expected one; else "<operation>: ... is not supported." is logged.
  bool SupportedVersion(std::string_view operation);
  void Close();
  int ReadDataFileVersion();
  bool ReadRemoteConnectionInfo(std::string& server_name, int& port);
  bool ReadHeader();
  bool ReadAppStruct(unsigned char* plain);
  /// The enciphered record; nullopt (logged, flag set) when the encryption failed.
  std::optional<std::string> EncipherApp(const Application& app, bool wipe_credentials);
  /// Writes the record at `position` of the open file: into a new file when `locked`, else in place.
  void WriteApp(const Application& app, bool wipe_credentials, long position, bool locked);
  /// `bytes` at `position` of the file as it is on disk (open in file_).
  WriteOutcome Commit(bool locked, long position, std::string_view bytes);
  /// The whole file's new content.
  WriteOutcome CommitWhole(bool locked, const std::string& content, bool& opened);
  /// `content` into a temporary file of the folder, synced and renamed over the data file;
  /// nullopt when no temporary file can be made there.
  std::optional<WriteOutcome> Replace(const std::string& content);
  static WriteOutcome WriteAll(int fd, std::string_view bytes);
  /// The file is there but can't be opened as a regular file for reading.
  bool PresentButUnopenable();
  /// A new file of `content` in one piece, with CreateDataFile's lines.
  bool WriteNewFile(const std::string& content);
  /// Where no lock or temporary file can be had the file is written in place; said once.
  void NoteInPlace();
  /// A file that holds credentials is no wider than 0600.
  void NarrowMode(int fd);
  WriteOutcome WriteInPlace(long position, std::string_view bytes);
  void LogWriteFailure(const WriteOutcome& outcome);
  std::optional<long> FindAppPos(const Application& app);
  std::optional<long> FindDeletePos();
  std::optional<long> FindRecord(bool deleted_slot, std::string_view key_field);

  std::string path_;
  int expected_version_;
  bool corrupted_ = false;
  bool unopenable_ = false;
  bool in_place_noted_ = false;
  std::string secret_;
  std::FILE* file_ = nullptr;
};

}  // namespace kvrlaclient
