/*
 * Compares CEncrypt with a separate RC4 written for the tests, which is itself first checked
 * against a known result. Data is enciphered block by block, compared byte for byte, then
 * deciphered again. CEncrypt is one shared instance, and the secret goes in with each call.
 */
#include "client_fixture.h"
#include "kvrlaclient/encrypt.h"

namespace {

using kvrlaclient::CEncrypt;
using rctest::Bytes;

TEST(EncryptOracleTest, TheTestsCipherMatchesAPublishedVector) {
  EXPECT_EQ(rctest::Rc4(rctest::ToBytes("Key"), rctest::ToBytes("Plaintext")),
            (Bytes{0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}));
}

// Every 1000-byte block starts from the beginning of the key stream under MD5 of the secret.
TEST(EncryptTest, EachBlockIsRc4UnderTheMd5OfTheSecretFromTheStreamsStart) {
  const std::string secret = "01234567890123456789";
  // The lengths cover less than one block, exactly one, and two full blocks with a 500-byte rest.
  for (const std::size_t length : {std::size_t{936}, std::size_t{1000}, std::size_t{2500}}) {
    Bytes plain(length);
    // The pattern repeats every 256 bytes, which does not divide 1000, so blocks differ: the first
    // starts with 3, the second with 91.
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
    Bytes expected;
    for (std::size_t at = 0; at < length; at += 1000) {
      const Bytes block(plain.begin() + static_cast<std::ptrdiff_t>(at),
                        plain.begin() + static_cast<std::ptrdiff_t>(std::min(length, at + 1000)));
      const Bytes enciphered = rctest::Encipher(block, secret);
      expected.insert(expected.end(), enciphered.begin(), enciphered.end());
    }
    Bytes cipher(length);
    ASSERT_EQ(CEncrypt::Instance().Encrypt(plain.data(), cipher.data(), length, secret), CEncrypt::kOk);
    EXPECT_EQ(cipher, expected) << length;
    Bytes back(length);
    ASSERT_EQ(CEncrypt::Instance().Decrypt(cipher.data(), back.data(), length, secret), CEncrypt::kOk);
    EXPECT_EQ(back, plain) << length;
  }
}

TEST(EncryptTest, AnotherSecretGivesOtherBytes) {
  const Bytes plain(936, 'A');
  Bytes a(936), b(936);
  ASSERT_EQ(CEncrypt::Instance().Encrypt(plain.data(), a.data(), 936, "one"), CEncrypt::kOk);
  ASSERT_EQ(CEncrypt::Instance().Encrypt(plain.data(), b.data(), 936, "two"), CEncrypt::kOk);
  EXPECT_NE(a, b);
}

// The legacy cipher lives in a context of the client's own: the process's default context
// does not gain it.
TEST(EncryptTest, TheDefaultLibraryContextStaysWithoutTheLegacyCipher) {
  const Bytes plain(16, 'A');
  Bytes out(16);
  // Enciphering first makes the client load its cipher; only then does the lookup below prove
  // anything.
  ASSERT_EQ(CEncrypt::Instance().Encrypt(plain.data(), out.data(), 16, "s"), CEncrypt::kOk);
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  EXPECT_EQ(rc4, nullptr);
  // Freeing a null cipher does nothing.
  EVP_CIPHER_free(rc4);
}

}  // namespace
