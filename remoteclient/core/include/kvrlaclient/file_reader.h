// The data file: a plain header (server name and port) and one RC4-encrypted 936-byte
// record per application. Every operation opens the file itself and closes it again.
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
  bool DeleteDataFile();
  bool CreateDataFile();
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
  void WriteApp(const Application& app, bool wipe_credentials);
  std::optional<long> FindAppPos(const Application& app);
  std::optional<long> FindDeletePos();
  std::optional<long> FindRecord(bool deleted_slot, std::string_view key_field);

  std::string path_;
  int expected_version_;
  bool corrupted_ = false;
  std::string secret_;
  std::FILE* file_ = nullptr;
};

}  // namespace kvrlaclient
