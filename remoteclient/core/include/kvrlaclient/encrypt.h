// Record encryption of the data file: RC4 under the MD5 of the secret, a fresh key stream
// for every 1000-byte block.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvrlaclient {

class CEncrypt {
 public:
  /// Result codes of Encrypt and Decrypt.
  enum : int { kOk = 0, kNoContext = 1, kNoBuffer = 2, kCipherFailed = 3 };

  /// The one instance of the process, made on first use.
  static CEncrypt& Instance();

  /// `length` bytes of `source` enciphered (deciphered) into `destination`, two separate
  /// buffers of that length.
  int Encrypt(const unsigned char* source, unsigned char* destination, std::size_t length, std::string_view secret);
  int Decrypt(const unsigned char* source, unsigned char* destination, std::size_t length, std::string_view secret);

  CEncrypt(const CEncrypt&) = delete;
  CEncrypt& operator=(const CEncrypt&) = delete;

 private:
  CEncrypt();
  ~CEncrypt();
  int Run(const unsigned char* source, unsigned char* destination, std::size_t length, std::string_view secret,
          bool encrypt);

  struct Context;
  Context* context_ = nullptr;
  unsigned long last_error_ = 0;
};

}  // namespace kvrlaclient
