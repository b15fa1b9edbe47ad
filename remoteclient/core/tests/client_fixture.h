// Shared by the client library's tests: a private program folder per test (log at level D,
// its own secret store) and an RC4/MD5 oracle written apart from the code under test.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"
#include "testing/leak_check.h"

namespace rctest {

using Bytes = std::vector<unsigned char>;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The textbook key schedule and stream, so the test never trusts the cipher it checks.
inline Bytes Rc4(const Bytes& key, const Bytes& data) {
  std::array<unsigned char, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % key.size()]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  Bytes out(data.size());
  for (std::size_t n = 0, i = 0, j = 0; n < data.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = data[n] ^ s[(s[i] + s[j]) & 0xFF];
  }
  return out;
}

inline Bytes Md5(const std::string& text) {
  Bytes digest(16);
  std::size_t size = 0;
  EXPECT_EQ(EVP_Q_digest(nullptr, "MD5", nullptr, text.data(), text.size(), digest.data(), &size), 1);
  return digest;
}

// The same cipher through the openssl command and its legacy provider; nullopt when the
// command fails.
inline std::optional<Bytes> OpensslRc4(const std::string& folder, const Bytes& key, const Bytes& data) {
  static const char* hex = "0123456789abcdef";
  std::string key_hex;
  for (const unsigned char b : key) {
    key_hex += hex[b >> 4];
    key_hex += hex[b & 15];
  }
  const std::string in = folder + "openssl.in";
  const std::string out = folder + "openssl.out";
  WriteFile(in, ToString(data));
  const std::string command = "openssl enc -rc4 -nosalt -provider legacy -provider default -K " + key_hex + " -in '" +
                              in + "' -out '" + out + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return ToBytes(ReadFile(out));
}

// A record's cipher text: RC4 under MD5 of the secret, from the start of the key stream.
inline Bytes Encipher(const Bytes& plain, const std::string& secret) { return Rc4(Md5(secret), plain); }

// The fields of a plain record, as the test lays them out by hand.
struct RecordFields {
  std::string key;
  std::string name;
  std::string exe_name;
  std::string developer;
  unsigned char has_certificate = 0;
  std::string certificate_text;
  std::string login;
  std::string password;
  std::int32_t access_level = 0;
  std::string begin = "BeGinApp";
  std::string end = "EndApp";
};

inline void PutField(Bytes& record, std::size_t offset, std::size_t width, const std::string& text) {
  std::memcpy(record.data() + offset, text.data(), std::min(width, text.size()));
}

inline void PutLe(Bytes& out, std::size_t offset, std::int32_t value) {
  for (int i = 0; i < 4; ++i)
    out[offset + i] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

inline std::int32_t GetLe(const Bytes& in, std::size_t offset) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

inline Bytes PlainRecord(const RecordFields& f) {
  Bytes r(936, 0);
  PutField(r, 0, 11, f.begin);
  PutField(r, 11, 401, f.key);
  PutField(r, 412, 51, f.name);
  PutField(r, 463, 51, f.exe_name);
  PutField(r, 514, 51, f.developer);
  r[565] = f.has_certificate;
  PutField(r, 566, 251, f.certificate_text);
  PutField(r, 817, 51, f.login);
  PutField(r, 868, 51, f.password);
  PutField(r, 919, 11, f.end);
  PutLe(r, 932, f.access_level);
  return r;
}

inline std::string Header(const std::string& server, std::int32_t port, std::int32_t version = 1) {
  Bytes h(138, 0);
  h[0] = 'v';
  PutLe(h, 1, version);
  PutField(h, 5, 129, server);
  PutLe(h, 134, port);
  return ToString(h);
}

inline std::string Record(const RecordFields& f, const std::string& secret) {
  return ToString(Encipher(PlainRecord(f), secret));
}

// A field of a plain record: its bytes up to the first zero or the field's end.
inline std::string FieldText(const Bytes& record, std::size_t offset, std::size_t width) {
  std::size_t n = 0;
  while (n < width && record[offset + n] != 0) ++n;
  return std::string(record.begin() + static_cast<std::ptrdiff_t>(offset),
                     record.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

// The plain records of a data file, deciphered by the oracle.
inline std::vector<Bytes> PlainRecords(const std::string& file, const std::string& secret) {
  std::vector<Bytes> out;
  for (std::size_t at = 138; at + 936 <= file.size(); at += 936)
    out.push_back(Rc4(Md5(secret), ToBytes(file.substr(at, 936))));
  return out;
}

inline unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// A fresh program folder (0700) whose log takes every level, and a secret store inside it.
class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = kvtest::TempFolder() + "/client.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    SetLevel("D");
    ::setenv(kvrlaclient::kSecretStoreVariable, (folder_ + "secrets").c_str(), 1);
    kvrlaclient::SetProgramFolderForTesting(folder_);
    kvrlaclient::Logger::RestartForTesting();
    kvrlaclient::DataManager::ResetForTesting();
  }
  void TearDown() override {
    kvrlaclient::DataManager::ResetForTesting();
    kvrlaclient::Logger::RestartForTesting();
    kvrlaclient::SetProgramFolderForTesting("");
    ::unsetenv(kvrlaclient::kSecretStoreVariable);
  }

  std::string Path(const std::string& name) const { return folder_ + name; }
  void SetLevel(const std::string& level) const {
    WriteFile(Path("kvRLAClient.ini"), "[Settings]\nLogLevel=" + level + "\n");
  }
  std::string LogText() const { return ReadFile(Path("Logs/kvappclilog.txt")); }

  // The lines of the log as "L text", without time stamps and line ends.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    const std::string log = LogText();
    for (std::size_t pos = 0; pos < log.size();) {
      auto end = log.find("\r\n", pos);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(pos, end - pos);
      out.push_back(line.size() >= 16 ? line.substr(16) : line);
      pos = end + 2;
    }
    return out;
  }
  // Forgets the lines so far, so a check sees only what follows.
  void ClearLog() const { WriteFile(Path("Logs/kvappclilog.txt"), ""); }

  std::string folder_;
};

}  // namespace rctest
