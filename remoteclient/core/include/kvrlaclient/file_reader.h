// The data file: a plain header (server name and port) and one RC4-encrypted 936-byte
// record per application. Every operation opens the file itself and closes it again.
// A data file that is a link is the link's target, in the folder that holds it.
// Every change holds the file's writers' lock ("<data file>.lock", waited for a few seconds at
// most) from reading the bytes on disk to their replacement by a whole new file (temporary
// file, fsync, rename), so concurrent writers lose nothing and a crash leaves the old file or
// the new one. In a folder where no lock or temporary file can be made, writers lock the file
// itself and write it in place. Without either lock nothing is changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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
  /// descriptors used up, not a regular file), or a damaged file could not be moved aside
  /// since. Such a file is never deleted or replaced.
  bool IsUnopenable() const { return unopenable_; }
  bool DeleteDataFile();
  /// For a damaged file that nothing can be rebuilt from, decided under the writers' lock: the
  /// file is read again; when it is valid now (another process wrote it), the corrupted flag is
  /// cleared, `load` runs and the answer is true. One still damaged is moved aside to the first
  /// free name of "<file>.damaged", "<file>.damaged.1" ... "<file>.damaged.99" (0600); where it
  /// can't be moved it stays and counts as unopenable.
  bool LoadOrMoveAside(const std::function<void()>& load);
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
  class Change;

  /// Finds where the file's bytes lie (target_, unless a change is under way) and whether the
  /// folder that holds its name, every folder its links lead through and the folder of its bytes
  /// are ones that no one else can write; a folder others can write is logged as the refusal.
  bool PrivateFolder();
  /// Opens the file for reading.
  bool Open();
  /// Open, logging "<operation>: Unable to open file" when it fails.
  bool OpenFor(std::string_view operation);
  /// The stored version is the expected one; else "<operation>: ... is not supported." is logged.
  bool SupportedVersion(std::string_view operation);
  void Close();
  int ReadDataFileVersion();
  bool ReadRemoteConnectionInfo(std::string& server_name, int& port);
  bool ReadHeader();
  bool ReadAppStruct(unsigned char* plain);
  /// The enciphered record; nullopt (logged, flag set) when the encryption failed.
  std::optional<std::string> EncipherApp(const Application& app, bool wipe_credentials);
  /// Writes the record at `position` of the file open for a change.
  void WriteApp(const Application& app, bool wipe_credentials, long position);
  /// `bytes` at `position` of the file as it is on disk (open in file_).
  WriteOutcome Commit(long position, std::string_view bytes);
  /// `content` as the file's whole new content, in one piece.
  WriteOutcome Replace(const std::string& content);
  /// The file is there but can't be opened as a regular file for reading.
  bool PresentButUnopenable();
  /// A new file of `content` in one piece, with CreateDataFile's lines.
  bool WriteNewFile(const std::string& content);
  /// Where the file is written in place, it is said once.
  void NoteInPlace();
  /// A file that holds credentials is no wider than 0600.
  void NarrowMode(int fd);
  WriteOutcome WriteInPlace(long position, std::string_view bytes);
  void LogWriteFailure(const WriteOutcome& outcome);
  /// A damaged file stays where it is: logged, and the file counts as unopenable.
  bool Stays(const std::string& why);
  std::optional<long> FindAppPos(const Application& app);
  std::optional<long> FindDeletePos();
  std::optional<long> FindRecord(bool deleted_slot, std::string_view key_field);

  std::string path_;
  /// Where the bytes lie (path_, or the target of the link there): found once per operation.
  std::string target_;
  int expected_version_;
  bool corrupted_ = false;
  bool unopenable_ = false;
  bool in_place_noted_ = false;
  /// A change is under way: its target holds until it ends.
  bool changing_ = false;
  /// The change locks the file itself and writes it in place.
  bool in_place_ = false;
  std::string secret_;
  std::FILE* file_ = nullptr;
};

}  // namespace kvrlaclient
