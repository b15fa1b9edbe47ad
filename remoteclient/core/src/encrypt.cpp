/*
 * Enciphers and deciphers buffers with RC4, keyed by the MD5 digest of a secret, in blocks of 1000
 * bytes that don't depend on each other. The constructor loads the algorithms once; Encrypt and
 * Decrypt both lead to Run, which builds a new key and cipher context for each block. If the setup
 * failed, no context is kept and later calls return kNoContext.
 */
#include "kvrlaclient/encrypt.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <new>
#include <vector>

#include "kvrlaclient/logger.h"

namespace kvrlaclient {

namespace {

// Part of the data format, since the key stream restarts at each multiple of it: 2500 bytes are
// handled as 1000, 1000 and 500. With another size, longer data enciphered earlier would no longer
// decipher correctly.
constexpr std::size_t kBlock = 1000;
constexpr unsigned long kNotEnoughMemory = 14;

}  // namespace

// RC4 lives in the legacy provider; it is loaded into a library context of our own so no
// other user of the cipher library in the process sees it.
struct CEncrypt::Context {
  OSSL_LIB_CTX* library = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
  OSSL_PROVIDER* standard = nullptr;
  EVP_MD* md5 = nullptr;
  EVP_CIPHER* rc4 = nullptr;

  // Releases in reverse order of making: the algorithms come from the providers, and the providers
  // live in the library context. Members still null after a partial setup are allowed.
  ~Context() {
    EVP_CIPHER_free(rc4);
    EVP_MD_free(md5);
    if (standard) OSSL_PROVIDER_unload(standard);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(library);
  }
};

CEncrypt& CEncrypt::Instance() {
  static CEncrypt instance;  // its context is released when the process ends
  return instance;
}

CEncrypt::CEncrypt() {
  auto* context = new (std::nothrow) Context;
  if (context) {
    context->library = OSSL_LIB_CTX_new();
    if (context->library) {
      context->legacy = OSSL_PROVIDER_load(context->library, "legacy");
      // Loading one provider by name stops the automatic loading of the default one, which
      // supplies MD5, so it must be loaded by name too.
      context->standard = OSSL_PROVIDER_load(context->library, "default");
    }
    if (context->legacy && context->standard) {
      context->md5 = EVP_MD_fetch(context->library, "MD5", nullptr);
      context->rc4 = EVP_CIPHER_fetch(context->library, "RC4", nullptr);
    }
    if (context->md5 && context->rc4) {
      context_ = context;
      return;
    }
    // Read before the delete and the clearing below, which could lose it. The queue is then
    // emptied so that other users of the library on this thread don't take the error for their
    // own.
    last_error_ = ERR_peek_last_error();
    delete context;
  }
  ERR_clear_error();
  Logger::Instance().Error("CEncrypt - Could not acquire CryptContext.");
}

CEncrypt::~CEncrypt() { delete context_; }

int CEncrypt::Encrypt(const unsigned char* source, unsigned char* destination, std::size_t length,
                      std::string_view secret) {
  return Run(source, destination, length, secret, true);
}

int CEncrypt::Decrypt(const unsigned char* source, unsigned char* destination, std::size_t length,
                      std::string_view secret) {
  return Run(source, destination, length, secret, false);
}

// Output is as long as input, and source may equal destination because each block passes through a
// buffer of its own. A failure in a later block leaves the earlier ones already written, so the
// destination counts only on kOk.
int CEncrypt::Run(const unsigned char* source, unsigned char* destination, std::size_t length,
                  std::string_view secret, bool encrypt) {
  if (!context_) return kNoContext;
  const char* failure = encrypt ? "CEncrypt - CryptEncrypt Error" : "CEncrypt - CryptDecrypt Error";
  for (std::size_t offset = 0; offset < length; offset += kBlock) {
    const std::size_t size = std::min(kBlock, length - offset);
    std::vector<unsigned char> block;
    try {
      block.resize(kBlock);
    } catch (const std::bad_alloc&) {
      last_error_ = kNotEnoughMemory;
      Logger::Instance().Error("CEncrypt - Out of Memory Error");
      return kNoBuffer;
    }
    std::copy(source + offset, source + offset + size, block.begin());
    // Every block gets a key of its own, so each starts at the beginning of the key stream.
    unsigned char key[EVP_MAX_MD_SIZE];
    unsigned int key_size = 0;
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int out = 0;
    int final_out = 0;
    // The chain stops at the first step that fails. The 16-byte digest is just RC4's default key
    // length, so no length is set.
    const bool ok = cipher && EVP_Digest(secret.data(), secret.size(), key, &key_size, context_->md5, nullptr) == 1 &&
                    EVP_CipherInit_ex2(cipher, context_->rc4, key, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                    EVP_CipherUpdate(cipher, block.data(), &out, block.data(), static_cast<int>(size)) == 1 &&
                    EVP_CipherFinal_ex(cipher, block.data() + out, &final_out) == 1 &&
                    static_cast<std::size_t>(out + final_out) == size;
    EVP_CIPHER_CTX_free(cipher);
    // Wiped before the result is looked at, so success and failure alike leave no key on the
    // stack.
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
      last_error_ = ERR_peek_last_error();
      ERR_clear_error();
      OPENSSL_cleanse(block.data(), block.size());
      Logger::Instance().Error(failure);
      return kCipherFailed;
    }
    std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size), destination + offset);
    // The vector frees its memory without clearing it, and after deciphering it holds plain text.
    OPENSSL_cleanse(block.data(), block.size());
  }
  return kOk;
}

}  // namespace kvrlaclient
