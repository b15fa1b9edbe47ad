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
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvrlaclient/application.h"

namespace kvrlaclient {

/// The file's layout.
inline constexpr std::size_t kHeaderSize = 138;
inline constexpr std::size_t kServerNameWidth = 129;
inline constexpr std::size_t kRecordSize = 936;

using ApplicationMap = std::map<std::string, std::shared_ptr<Application>>;

/// One application's change whose write failed, as the kind of its first unwritten step: an
/// addition stays an addition through later modifications, and a deletion of it makes it a
/// deletion.
struct PendingApp {
  enum Kind { kAddition, kModification, kDeletion };
  Kind kind;
  /// The Application as memory holds it; a deleted one carries the key "DELETEDAPP".
  std::shared_ptr<Application> app;
};

/// This process's changes whose write failed and that no later write has brought to the file.
struct PendingChanges {
  /// By key.
  std::map<std::string, PendingApp> apps;
  /// Server name and port, when their write failed.
  std::optional<std::pair<std::string, int>> server;
};

/// What a data file holds: its server and its applications.
struct StoredContent {
  std::string server_name;
  int port = -1;
  ApplicationMap apps;
};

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
  /// Under the writers' lock the file is read again. A valid one (another process may have
  /// written it) is kept and gets only `pending`; `kept`, when given, is then what it holds. A
  /// damaged one is first moved to the first free name of "<file>.damaged",
  /// "<file>.damaged.1" ... "<file>.damaged.99" (0600); where it can't be moved it stays, counts
  /// as unopenable and nothing is created. A file holding no more than the version is no loss.
  bool CreateDataFile(const PendingChanges& pending = {}, std::optional<StoredContent>* kept = nullptr);
  /// As CreateDataFile, but what is written new is the header and one record per application
  /// in map order; with `port` -1 nothing is written and the answer is false unless the file
  /// was kept.
  bool RecreateDataFile(std::string_view server_name, int port, const ApplicationMap& apps,
                        const PendingChanges& pending, std::optional<StoredContent>& kept);
  /// The stored version; 0 when the file can't be opened; -1 when its first five bytes are damaged.
  int GetDataFileVersion();
  bool GetRemoteConnectionInfo(std::string& server_name, int& port);
  bool UpdateRemoteConnectionInfo(std::string_view server_name, int port);
  bool UpdateDataFileVersion(int version);
  /// Adds one new Application per stored record that is not a free slot; a key already in
  /// the map keeps its first Application.
  bool GetApps(ApplicationMap& apps);
  /// Writes over the record the file holds under the key; where there is none, into the first
  /// free slot or at the end.
  bool AddApp(const Application& app);
  /// Every record of the key takes the key "DELETEDAPP" (so does `app`) and its login and
  /// password are wiped.
  bool DeleteApp(Application& app);
  bool UpdateApp(const Application& app);

  bool IsCorrupted() const { return corrupted_; }
  /// Counts the writes that failed (each one logged and setting the corrupted flag).
  std::uint64_t WriteFailures() const { return write_failures_; }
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

  /// Finds where the file's bytes lie (folder_ and name_; a change finds it once, as it begins)
  /// and whether the folder that holds its name, every folder its links lead through and the
  /// folder of its bytes are ones that no one else can write; a folder others can write is logged
  /// as the refusal.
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
  /// Writes the record at each of `positions` of the file open for a change.
  void WriteApp(const Application& app, bool wipe_credentials, std::span<const long> positions);
  void WriteApp(const Application& app, bool wipe_credentials, long position) {
    WriteApp(app, wipe_credentials, std::span<const long>(&position, 1));
  }
  /// `bytes` at each of `positions` of the file as it is on disk (open in file_), in one write.
  WriteOutcome Commit(std::span<const long> positions, std::string_view bytes);
  WriteOutcome Commit(long position, std::string_view bytes) {
    return Commit(std::span<const long>(&position, 1), bytes);
  }
  /// `content` as the file's whole new content, in one piece.
  WriteOutcome Replace(const std::string& content);
  /// A new file of `content` in one piece, with CreateDataFile's lines.
  bool WriteNewFile(Change& change, const std::string& content);
  enum class Renewal { kFailed, kKept, kWritten };
  /// Under one change: a valid file is kept and gets `pending`; a damaged one is moved aside;
  /// then, unless `content` is empty, a new file of `content` is written.
  Renewal Renew(const std::string& content, const PendingChanges& pending, std::optional<StoredContent>* kept);
  /// `pending` onto the valid file, in one write; then what the file holds into `kept`.
  bool ApplyPending(Change& change, const PendingChanges& pending, std::optional<StoredContent>* kept);
  /// `pending` onto the bytes of a valid file: an addition writes over its key's record or takes
  /// a free slot or the end, a modification writes over its key's record and is dropped where
  /// there is none, a deletion frees every record of its key.
  bool Merge(std::string& content, const PendingChanges& pending);
  /// The first record of `content` from `from` on that is a free slot, or whose key field is
  /// `key_field`.
  std::optional<std::size_t> FindIn(const std::string& content, bool deleted_slot, std::string_view key_field,
                                    std::size_t from = kHeaderSize);
  /// The file holds nothing that CreateDataFile would not write again.
  bool HoldsNothing();
  /// A damaged file goes to the first free name beside it; false when it stays.
  bool MoveAside();
  /// Where the file is written in place, it is said once.
  void NoteInPlace();
  /// A file that holds credentials is no wider than 0600.
  void NarrowMode(int fd);
  WriteOutcome WriteInPlace(long position, std::string_view bytes);
  void LogWriteFailure(const WriteOutcome& outcome);
  /// A damaged file that could not be moved aside stays where it is: logs `why`, marks the file
  /// as one that cannot be opened and that no change may write into, and answers false.
  bool KeepDamagedInPlace(const std::string& why);
  /// A file that holds nothing to keep goes, without a copy; false when it could not.
  bool RemoveEmpty();
  /// A change refused since the damaged file is kept: it counts as a write that failed.
  void RefuseChange();
  /// Where the records of a key and the first free slot lie, from one walk of the file open for
  /// a change.
  struct Slots {
    std::vector<long> of_key;  ///< the records of the key, in file order
    std::optional<long> free;  ///< the first free slot before the walk ended
  };
  /// The walk ends at the first record of the key unless `every` asks for all of them.
  Slots FindSlots(std::string_view key, bool every);
  /// The records of the app's key (the first only unless `every`); where there is none, that is
  /// logged as FindAppPos.
  std::vector<long> FindAppPos(const Application& app, bool every);

  std::string path_;
  /// Where the bytes lie (path_, or the target of the link there): found at each open, and once
  /// for a whole change. The path is only shown in lines: the file is used as name_ in the
  /// checked folder folder_, through its descriptor, so that nobody who may rename a folder above
  /// it can lead the operation into another folder meanwhile.
  std::string shown_target_;
  std::string name_;
  /// The checked folder, open while it is used; -1 when it did not pass.
  int folder_ = -1;
  /// The folders on the way to the file passed the check when it was found.
  bool trusted_ = false;
  int expected_version_;
  bool corrupted_ = false;
  std::uint64_t write_failures_ = 0;
  bool unopenable_ = false;
  /// A damaged file could not be moved aside: until it validates or a recreation runs, no change
  /// writes into it, and each one fails as a write that failed. Unlike unopenable_, the next
  /// validation does not clear it.
  bool damaged_kept_ = false;
  bool in_place_noted_ = false;
  /// A change is under way: its target holds until it ends.
  bool changing_ = false;
  /// The change locks the file itself and writes it in place.
  bool in_place_ = false;
  std::string secret_;
  std::FILE* file_ = nullptr;
};

}  // namespace kvrlaclient
