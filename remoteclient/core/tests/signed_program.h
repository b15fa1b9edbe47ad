// Program files for the signature check's callers: a minimal program image, certificates
// made at run time and signing with osslsigncode. Used by the signature check's tests and by
// the tests of the flows that know applications by their signer.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace rcsign {

using kvrlatest::KeyCert;
using kvrlatest::ReadFile;
using kvrlatest::WriteFile;
using Bytes = std::vector<unsigned char>;

// --- Certificates -------------------------------------------------------------------------------

struct SignerSpec {
  std::vector<std::pair<std::string, std::string>> subject;  // in stored order
  Bytes serial;                                              // magnitude, most significant first
  std::string not_before = "-1";  // days from now, or "YYYYMMDDHHMMSSZ"
  std::string not_after = "365";
  bool ca = false;
  bool code_signing = true;  // extended key usage codeSigning, else serverAuth only
  const KeyCert* issuer = nullptr;
  bool rsa = false;  // an RSA key (signatures over MD5 need one), else P-256
};

inline void SetTime(ASN1_TIME* time, const std::string& value) {
  if (value.size() == 15)
    ASSERT_EQ(ASN1_TIME_set_string(time, value.c_str()), 1) << value;
  else
    ASSERT_NE(X509_gmtime_adj(time, std::stol(value) * 86400L), nullptr);
}

inline void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

inline KeyCert MakeSigner(const SignerSpec& spec) {
  KeyCert kc;
  kc.key = spec.rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  kc.cert = X509_new();
  X509* c = kc.cert;
  X509_set_version(c, 2);
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  BIGNUM* bn = BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, serial);
  BN_free(bn);
  X509_set_serialNumber(c, serial);
  ASN1_INTEGER_free(serial);
  SetTime(X509_getm_notBefore(c), spec.not_before);
  SetTime(X509_getm_notAfter(c), spec.not_after);
  X509_set_pubkey(c, kc.key);
  X509_NAME* name = X509_get_subject_name(c);
  for (const auto& [field, value] : spec.subject)
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  X509_set_issuer_name(c, spec.issuer ? X509_get_subject_name(spec.issuer->cert) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, spec.issuer ? spec.issuer->cert : c, c, nullptr, nullptr, 0);
  if (spec.ca) {
    AddExtension(c, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(c, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    AddExtension(c, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(c, &ctx, NID_key_usage, "critical,digitalSignature");
    AddExtension(c, &ctx, NID_ext_key_usage, spec.code_signing ? "codeSigning" : "serverAuth");
  }
  X509_sign(c, spec.issuer ? spec.issuer->key : kc.key, EVP_sha256());
  return kc;
}

// --- Program files --------------------------------------------------------------------------------

inline constexpr std::uint64_t kPe32CertDirectory = 0x58 + 96 + 4 * 8;
inline constexpr std::uint64_t kPe32PlusCertDirectory = 0x58 + 112 + 4 * 8;
inline constexpr std::uint64_t kCodeOffset = 0x200;

inline void Put(std::string& f, std::uint64_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) f[at + static_cast<std::uint64_t>(i)] = static_cast<char>(value >> (8 * i));
}

inline std::uint32_t Get32(const std::string& f, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(f[at + static_cast<std::uint64_t>(i)]);
  return v;
}

// A program file of headers and one code section, as a linker lays it out.
inline std::string MakePe(bool plus) {
  std::string f(0x400, '\0');
  f[0] = 'M';
  f[1] = 'Z';
  Put(f, 0x3C, 0x40, 4);
  f.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::uint64_t coff = 0x44, opt = 0x58;
  const std::uint32_t opt_size = plus ? 240 : 224;
  Put(f, coff, plus ? 0x8664 : 0x14C, 2);
  Put(f, coff + 2, 1, 2);
  Put(f, coff + 16, opt_size, 2);
  Put(f, coff + 18, plus ? 0x0022 : 0x0102, 2);
  Put(f, opt, plus ? 0x20B : 0x10B, 2);
  Put(f, opt + 4, 0x200, 4);    // size of code
  Put(f, opt + 16, 0x1000, 4);  // entry point
  Put(f, opt + 20, 0x1000, 4);  // base of code
  if (plus) {
    Put(f, opt + 24, 0x140000000ULL, 8);
  } else {
    Put(f, opt + 24, 0x2000, 4);
    Put(f, opt + 28, 0x400000, 4);
  }
  Put(f, opt + 32, 0x1000, 4);  // section alignment
  Put(f, opt + 36, 0x200, 4);   // file alignment
  Put(f, opt + 40, 6, 2);
  Put(f, opt + 48, 6, 2);
  Put(f, opt + 56, 0x2000, 4);  // size of image
  Put(f, opt + 60, 0x200, 4);   // size of headers
  Put(f, opt + 68, 3, 2);       // console subsystem
  const std::uint64_t sizes = opt + 72;
  const int size_bytes = plus ? 8 : 4;
  for (int i = 0; i < 4; ++i) Put(f, sizes + static_cast<std::uint64_t>(i * size_bytes), 0x100000, size_bytes);
  Put(f, opt + (plus ? 108 : 92), 16, 4);
  const std::uint64_t section = opt + opt_size;
  f.replace(section, 5, ".text");
  Put(f, section + 8, 0x200, 4);
  Put(f, section + 12, 0x1000, 4);
  Put(f, section + 16, 0x200, 4);
  Put(f, section + 20, kCodeOffset, 4);
  Put(f, section + 36, 0x60000020, 4);
  const std::string code = "\xB8\x2A\x00\x00\x00\xC3 program code of the test";
  f.replace(kCodeOffset, code.size(), code);
  return f;
}

inline int RunProgram(const std::vector<std::string>& args, std::string& output, const std::string& output_file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  output = ReadFile(output_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SignOptions {
  std::string digest = "sha256";
  std::string description = "Orvane Test Program";  // none when empty
  std::string url = "http://www.orvane.invalid/";
  std::vector<const KeyCert*> extra_certs;  // carried after the signer
};

// Writes the program image `in` signed by `signer` to `out` (the files the signing needs are
// put beside it); false, with osslsigncode's output reported, when signing fails.
inline bool SignProgram(const std::string& in, const std::string& out, const KeyCert& signer,
                        const SignOptions& options = {}) {
  std::filesystem::remove(out);  // osslsigncode does not overwrite
  const std::string key = out + ".key", certs = out + ".certs.pem";
  WriteFile(key, signer.KeyPem());
  std::string chain = signer.CertPem();
  for (const KeyCert* extra : options.extra_certs) chain += extra->CertPem();
  WriteFile(certs, chain);
  std::vector<std::string> args = {"osslsigncode", "sign", "-certs", certs, "-key", key, "-h", options.digest};
  if (!options.description.empty()) args.insert(args.end(), {"-n", options.description});
  if (!options.url.empty()) args.insert(args.end(), {"-i", options.url});
  args.insert(args.end(), {"-in", in, "-out", out});
  std::string output;
  const int rc = RunProgram(args, output, out + ".out");
  EXPECT_EQ(rc, 0) << output;
  return rc == 0;
}

}  // namespace rcsign
