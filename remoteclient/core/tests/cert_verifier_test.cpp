// The signature check on program files made and signed by the test (osslsigncode) under
// certificates and revocation lists made at run time.
#include "kvrlaclient/cert_verifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"
#include "fifo_support.h"
#include "signed_program.h"
#include "support.h"
#include "testing/bounded_call.h"

namespace {

namespace fs = std::filesystem;
using kvrlaclient::CertVerifier;
using kvrlatest::KeyCert;
using kvrlatest::ReadFile;
using kvrlatest::WriteFile;
using rcsign::Bytes;
using rcsign::Get32;
using rcsign::kCodeOffset;
using rcsign::kPe32CertDirectory;
using rcsign::MakePe;
using rcsign::MakeSigner;
using rcsign::Put;
using rcsign::RunProgram;
using rcsign::SignerSpec;
using rcsign::SignOptions;

// --- Revocation lists -----------------------------------------------------------------------------

std::string MakeCrl(const KeyCert& issuer, const std::vector<Bytes>& revoked) {
  X509_CRL* crl = X509_CRL_new();
  // The version field counts from zero, so 1 makes a version 2 list.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.cert));
  // The list counts as current from an hour ago until 30 days ahead, so it is in force whenever
  // the test runs. The same start time also serves as the revocation date of the entries.
  ASN1_TIME* now = X509_gmtime_adj(nullptr, -3600);
  ASN1_TIME* next = X509_gmtime_adj(nullptr, 30 * 86400L);
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_set1_nextUpdate(crl, next);
  for (const Bytes& serial : revoked) {
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* s = ASN1_INTEGER_new();
    // The bytes are read as an unsigned number, most significant first: {0x77, 0x01} becomes
    // 0x7701.
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, s);
    BN_free(bn);
    X509_REVOKED_set_serialNumber(r, s);
    X509_REVOKED_set_revocationDate(r, now);
    // The list takes ownership of the entry here, so `r` is not freed. The serial number was
    // copied into the entry and is still ours to free.
    X509_CRL_add0_revoked(crl, r);
    ASN1_INTEGER_free(s);
  }
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  // Sorting changes the encoded order of the entries and the signature covers that encoding, so
  // the sort has to come before the signing, and nothing in the list may change after it.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, issuer.key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(bio, crl);
  char* data = nullptr;
  // `data` points into the BIO's own buffer, which has no terminating zero. The text is therefore
  // copied by length, and before the BIO is freed.
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  X509_CRL_free(crl);
  return pem;
}


// --- The fixture ------------------------------------------------------------------------------------

class CertVerifierTest : public testing::Test {
 protected:
  // Both roots are made once and shared by the tests, which treat them as read-only. Neither names
  // an issuer. The second one never goes into the CA file, so whatever it issues has no trusted
  // root.
  static void SetUpTestSuite() {
    root_ = new KeyCert(MakeSigner({.subject = {{"C", "US"}, {"O", "Orvane Test"}, {"CN", "Orvane Test Root"}},
                                    .serial = {0x01},
                                    .ca = true}));
    other_root_ = new KeyCert(MakeSigner({.subject = {{"CN", "Somebody Else Root"}}, .serial = {0x02}, .ca = true}));
  }
  static void TearDownTestSuite() {
    delete root_;
    delete other_root_;
    root_ = other_root_ = nullptr;
  }

  // The order matters: the log level is taken from the ini file when the logger restarts, so the
  // folder must be set and the file written first. Level D lets the tests see the verifier's
  // detail lines as well as its notices and errors.
  void SetUp() override {
    folder_ = kvrlatest::FolderForThisTest() + "/";
    kvrlaclient::SetProgramFolderForTesting(folder_);
    WriteFile(folder_ + "kvRLAClient.ini", "[Settings]\r\nLogLevel=D\r\n");
    kvrlaclient::Logger::RestartForTesting();
    WriteFile(folder_ + "ca.pem", CertPem(*root_));
    // Trusts the first root alone and configures no revocation list; tests that need another store
    // replace this one.
    kvrlaclient::SetTrustStore({.ca_file = folder_ + "ca.pem", .crl_files = {}});
  }
  // Trust store, logger and program folder are set through calls outside the fixture object, so
  // whatever stayed set here would carry over into the next test.
  void TearDown() override {
    kvrlaclient::SetTrustStore({});
    kvrlaclient::Logger::RestartForTesting();
    kvrlaclient::SetProgramFolderForTesting("");
  }

  static std::string CertPem(const KeyCert& kc) { return kc.CertPem(); }

  // A leaf of the trusted root with the usual names.
  static SignerSpec Leaf(Bytes serial) {
    // The order of the names matters: the tests compare the full subject text, which lists them as
    // they stand here. The shared root must exist already, so this can't be called before the
    // suite is set up.
    return {.subject = {{"C", "US"}, {"O", "Orvane Test"}, {"OU", "Builds"}, {"CN", "Test Signer"}},
            .serial = std::move(serial),
            .issuer = root_};
  }

  std::string Unsigned(const std::string& name, bool plus = false) {
    const std::string path = folder_ + name;
    WriteFile(path, MakePe(plus));
    return path;
  }

  // Signs a fresh program file; the path of the signed one.
  std::string Signed(const std::string& name, const KeyCert& signer, const SignOptions& options = {},
                     bool plus = false) {
    // Signing reads one file and writes another, so the unsigned input stays in the folder as
    // `name` with ".unsigned" appended.
    const std::string out = folder_ + name;
    rcsign::SignProgram(Unsigned(name + ".unsigned", plus), out, signer, options);
    return out;
  }

  // The lines of the log as "L text".
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = ReadFile(folder_ + "Logs/kvappclilog.txt");
    std::size_t at = 0;
    while (at < log.size()) {
      const auto end = log.find("\r\n", at);
      // For a last line without a line end `end` is npos; the count is then huge and substr stops
      // at the end of the text, so the line is still kept before the loop breaks off.
      const std::string line = log.substr(at, end - at);
      EXPECT_GE(line.size(), 18u) << line;
      EXPECT_EQ(line[8], '.') << line;
      // A line starts with eight digits, a dot, six digits and a space, 16 characters in all, so
      // "20260101.000000 E text" gives "E text". A shorter line has already failed the checks
      // above and is left out, since substr would throw on fewer than 16 characters.
      if (line.size() >= 18) lines.push_back(line.substr(16));
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return lines;
  }

  bool Logged(const std::string& line) const {
    // Compares whole lines without their time stamp, not parts of them. Level letter, spacing and
    // punctuation in the expected texts must match exactly.
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::string OpensslField(const std::string& cert_file, const std::string& option) {
    std::string output;
    RunProgram({"openssl", "x509", "-in", cert_file, "-noout", option, "-nameopt",
         "sep_comma_plus_space,sname,esc_2253,esc_ctrl,utf8,dump_unknown,dump_der"},
        output, folder_ + "openssl.out");
    // The output starts with the name of the field, as in "issuer=C=US, O=Orvane Test". The cut is
    // made at the first equals sign, because the later ones belong to the value.
    const auto eq = output.find('=');
    std::string value = eq == std::string::npos ? output : output.substr(eq + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
  }

  static KeyCert* root_;
  static KeyCert* other_root_;
  // Ends with a slash, so file names are appended to it directly.
  std::string folder_;
};

KeyCert* CertVerifierTest::root_ = nullptr;
KeyCert* CertVerifierTest::other_root_ = nullptr;

// Appends the first certificate entry of `second` behind the table of `first`.
std::string WithSecondEntry(const std::string& first, const std::string& second) {
  std::string out = first;
  // The directory holds the table's position, a plain file offset, followed four bytes later by
  // the table's size. An entry in turn begins with its own length, header included.
  const std::uint32_t offset = Get32(first, kPe32CertDirectory);
  const std::uint32_t entry_offset = Get32(second, kPe32CertDirectory);
  const std::uint32_t entry_length = Get32(second, entry_offset);
  while (out.size() % 8) out += '\0';
  // Entries start on multiples of eight, hence the padding before and after this one. Appending at
  // the end of the file works because the table of `first` is the last thing in it.
  out += second.substr(entry_offset, entry_length);
  while (out.size() % 8) out += '\0';
  // The directory must announce both entries, or the second would lie outside the table. With a
  // table at 1024, a file of 1504 bytes and a second entry of 1300, the file ends at 2808 after
  // padding and the size becomes 1784.
  Put(out, kPe32CertDirectory + 4, out.size() - offset, 4);
  return out;
}

TEST_F(CertVerifierTest, ResultCodeAndTrustLinePerFile) {
  const KeyCert leaf = MakeSigner(Leaf({0x0F, 0xA2, 0x01}));
  const KeyCert expired = MakeSigner([] {
    SignerSpec s = Leaf({0x11});
    // These short numbers count from the present, unlike the absolute dates with a final Z in
    // later tests. Both are negative, so the whole validity period is over.
    s.not_before = "-400";
    s.not_after = "-2";
    return s;
  }());
  const KeyCert not_yet = MakeSigner([] {
    SignerSpec s = Leaf({0x12});
    s.not_before = "2";
    return s;
  }());
  const KeyCert stranger = MakeSigner({.subject = {{"CN", "Stranger"}}, .serial = {0x13}, .issuer = other_root_});
  const KeyCert server_only = MakeSigner([] {
    SignerSpec s = Leaf({0x14});
    s.code_signing = false;
    return s;
  }());
  // Signs two files below. One passes and the other, with an MD5 digest, fails, so the failure is
  // due to the digest and not to the certificate.
  const KeyCert rsa_leaf = MakeSigner([] {
    SignerSpec s = Leaf({0x16});
    s.rsa = true;
    return s;
  }());
  const KeyCert self_signed = MakeSigner({.subject = {{"CN", "Self"}}, .serial = {0x15}});

  const std::string valid = Signed("valid.exe", leaf);
  std::string tampered = ReadFile(valid);
  // One flipped bit in the code leaves headers and signature readable, but the file no longer
  // matches the signed digest.
  tampered[kCodeOffset + 1] ^= 0x01;
  WriteFile(folder_ + "tampered.exe", tampered);
  std::string truncated = ReadFile(valid);
  // The directory still announces the whole table while 16 bytes of it are left. This counts as
  // having no signature (1), not as a failed one (3).
  truncated.resize(Get32(truncated, kPe32CertDirectory) + 16);
  WriteFile(folder_ + "truncated.exe", truncated);
  // The untrusted root travels inside the signature, so the chain is complete but ends in a root
  // nobody trusts. "no-chain.exe" has the same signer without that root and gets a different error
  // code.
  const std::string untrusted = Signed("untrusted.exe", stranger, {.extra_certs = {other_root_}});
  // The same two signatures in both orders: the first entry alone decides, giving 0 here and 3 for
  // the reverse.
  WriteFile(folder_ + "first-counts.exe", WithSecondEntry(ReadFile(valid), ReadFile(untrusted)));
  WriteFile(folder_ + "first-untrusted.exe", WithSecondEntry(ReadFile(untrusted), ReadFile(valid)));
  // The two leading letters are right but no header follows, so this is reported as a validation
  // error instead of a missing signature.
  WriteFile(folder_ + "text.exe", "MZ but then nothing a program file would hold");
  std::string zero_entry = ReadFile(valid);  // a table whose first entry says it is empty
  Put(zero_entry, Get32(zero_entry, kPe32CertDirectory), 0, 4);
  WriteFile(folder_ + "zero-entry.exe", zero_entry);

  struct Case {
    std::string file;
    int code;
    std::string line;
  };
  const std::vector<Case> cases = {
      {valid, 0, "D CertVerifier - The Authenticode signature validated OK."},
      {Signed("valid64.exe", leaf, {}, true), 0, "D CertVerifier - The Authenticode signature validated OK."},
      {Signed("sha1.exe", leaf, {.digest = "sha1"}), 0, "D CertVerifier - The Authenticode signature validated OK."},
      {Signed("expired.exe", expired), 2,
       "I CertVerifier - The Authenticode signature is not within its validity period."},
      {Signed("not-yet.exe", not_yet), 2,
       "I CertVerifier - The Authenticode signature is not within its validity period."},
      {untrusted, 3, "E CertVerifier - Authenticode validation error = 800B0109."},
      {Signed("no-chain.exe", stranger), 3, "E CertVerifier - Authenticode validation error = 800B010A."},
      {Signed("self-signed.exe", self_signed), 3, "E CertVerifier - Authenticode validation error = 800B0109."},
      {Signed("server-only.exe", server_only), 3, "E CertVerifier - Authenticode validation error = 800B0110."},
      {Signed("rsa.exe", rsa_leaf), 0, "D CertVerifier - The Authenticode signature validated OK."},
      {Signed("md5.exe", rsa_leaf, {.digest = "md5"}), 3, "E CertVerifier - Authenticode validation error = 80090008."},
      {folder_ + "tampered.exe", 3, "E CertVerifier - Authenticode validation error = 80096010."},
      {folder_ + "first-counts.exe", 0, "D CertVerifier - The Authenticode signature validated OK."},
      {folder_ + "first-untrusted.exe", 3, "E CertVerifier - Authenticode validation error = 800B0109."},
      {Unsigned("unsigned.exe"), 1, "D CertVerifier - The file does not contain an Authenticode signature."},
      {Unsigned("unsigned64.exe", true), 1, "D CertVerifier - The file does not contain an Authenticode signature."},
      {folder_ + "truncated.exe", 1, "D CertVerifier - The file does not contain an Authenticode signature."},
      {folder_ + "zero-entry.exe", 1, "D CertVerifier - The file does not contain an Authenticode signature."},
      {folder_ + "text.exe", 3, "E CertVerifier - Authenticode validation error = 800B0003."},
      {folder_ + "missing.exe", 6, "E CertVerifier - Error opening " + folder_ + "missing.exe for reading."},
      {folder_, 6, "E CertVerifier - Error opening " + folder_ + " for reading."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Many cases expect the same text, so each needs a log of its own; otherwise a line left by an
    // earlier case would satisfy the check.
    kvrlaclient::Logger::RestartForTesting();
    fs::remove(folder_ + "Logs/kvappclilog.txt");
    CertVerifier verifier;
    EXPECT_EQ(verifier.VerifyFile(c.file), c.code);
    EXPECT_TRUE(Logged(c.line)) << ReadFile(folder_ + "Logs/kvappclilog.txt");
    // The signer's data are available when the signature holds (0) and when it is merely outside
    // its validity period (2). After the other results the names and the serial number stay empty.
    const bool is_signed = c.code == 0 || c.code == 2;
    EXPECT_EQ(verifier.SimpleSubjectName().empty(), !is_signed) << verifier.SimpleSubjectName();
    EXPECT_EQ(verifier.SerialText().empty(), !is_signed);
  }
}

TEST_F(CertVerifierTest, ValidSignatureLogsTheSignerStepByStep) {
  const KeyCert leaf = MakeSigner([] {
    SignerSpec s = Leaf({0x0F, 0xA2, 0x01});
    s.not_before = "20200102030405Z";
    s.not_after = "20991231235959Z";
    return s;
  }());
  CertVerifier verifier;
  ASSERT_EQ(verifier.VerifyFile(Signed("valid.exe", leaf)), 0);
  // The inner read finds where the table starts, the outer one the length stored in the first
  // entry. The log must report that number, which includes the entry's header.
  const std::string entry = std::to_string(Get32(ReadFile(folder_ + "valid.exe"), Get32(ReadFile(folder_ + "valid.exe"), kPe32CertDirectory)));
  const std::vector<std::string> expected = {
      "D CertVerifier - The Authenticode signature validated OK.",
      "D CertVerifier - Success with ImageEnumerateCertificates.  Cert count is 1",
      "D CertVerifier - Got " + entry + " bytes of cert data.",
      "D CertVerifier - Got the signer info.",
      "D CertVerifier - Cert count in crypt message is 1.",
      "D CertVerifier - Found signature certificate.",
      "D CertVerifier -  simple issuer: Orvane Test Root",
      "D CertVerifier -  simple subject: Test Signer",
      "D CertVerifier -   version: 2",
      "D CertVerifier -   issuer: C=US, O=Orvane Test, CN=Orvane Test Root",
      "D CertVerifier -   subject: C=US, O=Orvane Test, OU=Builds, CN=Test Signer",
      "D CertVerifier -   serial number: 0FA201",
      "D CertVerifier - Got the Opus Info.",
      "D CertVerifier -   description: Orvane Test Program",
      "D CertVerifier -   description URL: http://www.orvane.invalid/",
  };
  // The whole log is compared, so an additional line, a missing one or a changed order fails the
  // test.
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(verifier.SimpleIssuerName(), "Orvane Test Root");
  EXPECT_EQ(verifier.SimpleSubjectName(), "Test Signer");
  EXPECT_EQ(verifier.SerialText(), "0FA201");
  // 2 January 2020 is day 43832; 2099-12-31 is day 73050.
  EXPECT_NEAR(verifier.IssueDate(), 43832 + (3 * 3600 + 4 * 60 + 5) / 86400.0, 1e-9);
  EXPECT_NEAR(verifier.ExpirationDate(), 73050 + (23 * 3600 + 59 * 60 + 59) / 86400.0, 1e-9);

  // The same facts as openssl reads them from the certificate.
  const auto [cert_file, key_file] = leaf.WriteTo(folder_, "leaf");
  EXPECT_EQ(verifier.IssuerName(), OpensslField(cert_file, "-issuer"));
  EXPECT_EQ(verifier.SubjectName(), OpensslField(cert_file, "-subject"));
  EXPECT_EQ(verifier.SerialText(), OpensslField(cert_file, "-serial"));
}

TEST_F(CertVerifierTest, SerialTextKeepsTheStoredBytesMostSignificantFirst) {
  struct Case {
    Bytes serial;
    std::string text;
  };
  // A first byte with its high bit set is stored behind a zero byte; openssl prints the number.
  const std::vector<Case> cases = {{{0x0F, 0xA2, 0x01}, "0FA201"}, {{0x8F, 0x01, 0x02}, "008F0102"}, {{0x7F}, "7F"},
                                   {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, "0100000000000000FF"}};
  // The last case has nine bytes, too many for a 64-bit integer, and zeros in the middle that must
  // not be dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const KeyCert leaf = MakeSigner(Leaf(c.serial));
    CertVerifier verifier;
    ASSERT_EQ(verifier.VerifyFile(Signed("serial.exe", leaf)), 0);
    EXPECT_EQ(verifier.SerialText(), c.text);
    const auto [cert_file, key_file] = leaf.WriteTo(folder_, "serial");
    const std::string printed = OpensslField(cert_file, "-serial");
    // A stored integer is signed, so a first byte of 0x80 or more needs a zero byte before it. The
    // verifier shows that byte and openssl doesn't: 8F0102 printed by openssl must be 008F0102
    // here.
    EXPECT_EQ(verifier.SerialText(), (c.serial[0] & 0x80 ? "00" : "") + printed);
  }
}

TEST_F(CertVerifierTest, SimpleNamesTakeTheFirstOfCommonNameUnitOrganisationAndMail) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> subject;
    std::string simple;
  };
  // The rank of the fields decides, not their place in the subject: the common name wins though it
  // comes last, and the organisation wins over a mail address listed before it. With none of the
  // four the simple name is empty and the check still succeeds.
  const std::vector<Case> cases = {
      {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}}, "Common"},
      {{{"C", "US"}, {"O", "Org"}, {"OU", "Unit"}}, "Unit"},
      {{{"C", "US"}, {"emailAddress", "dev@orvane.invalid"}, {"O", "Org"}}, "Org"},
      {{{"C", "US"}, {"emailAddress", "dev@orvane.invalid"}}, "dev@orvane.invalid"},
      {{{"CN", "Caf\xC3\xA9 Signer"}}, "Caf\xC3\xA9 Signer"},
      {{{"C", "US"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.simple);
    SignerSpec spec = Leaf({0x21});
    spec.subject = c.subject;
    const KeyCert leaf = MakeSigner(spec);
    CertVerifier verifier;
    ASSERT_EQ(verifier.VerifyFile(Signed("names.exe", leaf)), 0);
    EXPECT_EQ(verifier.SimpleSubjectName(), c.simple);
    EXPECT_EQ(verifier.SimpleIssuerName(), "Orvane Test Root");
    const auto [cert_file, key_file] = leaf.WriteTo(folder_, "names");
    // The full subject has to agree with openssl even where the simple name is empty or holds
    // letters outside ASCII.
    EXPECT_EQ(verifier.SubjectName(), OpensslField(cert_file, "-subject"));
  }
}

TEST_F(CertVerifierTest, PublisherDescriptionAndLinkAreLoggedWhenTheSignerGaveThem) {
  const KeyCert leaf = MakeSigner(Leaf({0x61}));
  struct Case {
    std::string description, url;
    std::vector<std::string> lines;  // the log's last lines
  };
  const std::vector<Case> cases = {
      {"Caf\xC3\xA9 Tool", "https://www.orvane.invalid/tool",
       {"D CertVerifier - Got the Opus Info.", "D CertVerifier -   description: Caf\xC3\xA9 Tool",
        "D CertVerifier -   description URL: https://www.orvane.invalid/tool"}},
      {"Tool", "", {"D CertVerifier - Got the Opus Info.", "D CertVerifier -   description: Tool",
                    "D CertVerifier -   no description URL found."}},
      {"", "http://www.orvane.invalid/", {"D CertVerifier - Got the Opus Info.",
                                          "D CertVerifier -   no description found.",
                                          "D CertVerifier -   description URL: http://www.orvane.invalid/"}},
      // Without either the signer carries no publisher information, which is no failure.
      {"", "", {"D CertVerifier -   serial number: 61"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description + " " + c.url);
    kvrlaclient::Logger::RestartForTesting();
    fs::remove(folder_ + "Logs/kvappclilog.txt");
    CertVerifier verifier;
    ASSERT_EQ(verifier.VerifyFile(Signed("opus.exe", leaf, {.description = c.description, .url = c.url})), 0);
    const auto lines = LogLines();
    // Stops the test before the next line would step back past the start of the log.
    ASSERT_GE(lines.size(), c.lines.size());
    // Compares just the tail of the log. In the case without publisher information the serial
    // number must therefore be the last line, which shows that nothing about it was logged.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.lines.size()), lines.end()), c.lines);
  }
}

TEST_F(CertVerifierTest, NamesFromTheCertificateCannotStartLogLinesOfTheirOwn) {
  SignerSpec spec = Leaf({0x62});
  // The name holds a line break followed by text shaped like a complete log line, time stamp
  // included.
  spec.subject = {{"CN", "Signer\r\n20260101.000000 E forged"}};
  CertVerifier verifier;
  ASSERT_EQ(verifier.VerifyFile(Signed("forged.exe", MakeSigner(spec))), 0);
  // The accessor returns the name unchanged. The log alone replaces the two control characters,
  // with one question mark for each.
  EXPECT_EQ(verifier.SimpleSubjectName(), "Signer\r\n20260101.000000 E forged");
  EXPECT_TRUE(Logged("D CertVerifier -  simple subject: Signer??20260101.000000 E forged"));
  // Had the line break reached the log, LogLines would have split there and cut off the 16
  // characters of the false time stamp, leaving exactly "E forged".
  for (const std::string& line : LogLines()) EXPECT_NE(line, "E forged");
}

TEST_F(CertVerifierTest, RevocationComesFromTheConfiguredListsWhenTheyCoverTheIssuer) {
  const Bytes revoked_serial = {0x77, 0x01};
  const KeyCert revoked = MakeSigner(Leaf(revoked_serial));
  const KeyCert good = MakeSigner(Leaf({0x78}));
  WriteFile(folder_ + "root.crl", MakeCrl(*root_, {revoked_serial}));
  // This list names the serial number of the good certificate, but under another issuer. The good
  // file must still pass, since a serial number means something only together with its issuer.
  WriteFile(folder_ + "other.crl", MakeCrl(*other_root_, {{0x78}}));
  const std::string revoked_file = Signed("revoked.exe", revoked);
  const std::string good_file = Signed("good.exe", good);

  struct Case {
    std::string name;
    std::vector<std::string> crls;
    std::string file;
    int code;
  };
  const std::vector<Case> cases = {
      {"revoked by its issuer's list", {folder_ + "root.crl"}, revoked_file, 3},
      {"not on its issuer's list", {folder_ + "root.crl"}, good_file, 0},
      // Without a list for the issuer revocation can't be checked: the check without decides.
      {"no list configured", {}, revoked_file, 0},
      {"only another issuer's list", {folder_ + "other.crl"}, good_file, 0},
      {"a list file that is missing", {folder_ + "none.crl"}, revoked_file, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvrlaclient::SetTrustStore({.ca_file = folder_ + "ca.pem", .crl_files = c.crls});
    kvrlaclient::Logger::RestartForTesting();
    fs::remove(folder_ + "Logs/kvappclilog.txt");
    CertVerifier verifier;
    EXPECT_EQ(verifier.VerifyFile(c.file), c.code);
    if (c.code == 3) {
      // The message has no space after its dash, and the comparison is exact.
      EXPECT_TRUE(Logged("I CertVerifier -The certificate has been revoked by the issuer."));
    }
  }
}

TEST_F(CertVerifierTest, ExpiredSignerCountsAsSignedWithItsData) {
  SignerSpec spec = Leaf({0x8F, 0x01, 0x02});
  spec.not_before = "20100101000000Z";
  spec.not_after = "20110101000000Z";
  const KeyCert expired = MakeSigner(spec);
  CertVerifier verifier;
  ASSERT_EQ(verifier.VerifyFile(Signed("expired.exe", expired)), 2);
  EXPECT_EQ(verifier.SimpleIssuerName(), "Orvane Test Root");
  EXPECT_EQ(verifier.SimpleSubjectName(), "Test Signer");
  EXPECT_EQ(verifier.SerialText(), "008F0102");
  // The period ends at midnight, so the day number has no fraction and can be compared without a
  // wider tolerance.
  EXPECT_DOUBLE_EQ(verifier.ExpirationDate(), 40544);  // 1 January 2011
}

TEST_F(CertVerifierTest, ValidityDateOutsideTheOleRangeGives26) {
  SignerSpec spec = Leaf({0x31});
  // The period began long ago but still includes the present, so the check gets past the signature
  // and stops at converting the issue date.
  spec.not_before = "19000101000000Z";
  const KeyCert old = MakeSigner(spec);
  CertVerifier verifier;
  EXPECT_EQ(verifier.VerifyFile(Signed("old.exe", old)), 26);
  EXPECT_TRUE(Logged("E CertVerifier - Could not get DATE from issueDate."));
}

TEST_F(CertVerifierTest, EachCheckStartsFromNothing) {
  const KeyCert leaf = MakeSigner(Leaf({0x41}));
  CertVerifier verifier;
  ASSERT_EQ(verifier.VerifyFile(Signed("valid.exe", leaf)), 0);
  // Makes sure there is something to clear; without it the empty values after the second check
  // would prove little.
  ASSERT_EQ(verifier.SimpleSubjectName(), "Test Signer");
  EXPECT_EQ(verifier.VerifyFile(Unsigned("plain.exe")), 1);
  EXPECT_EQ(verifier.SimpleSubjectName(), "");
  EXPECT_EQ(verifier.SimpleIssuerName(), "");
  EXPECT_EQ(verifier.SerialText(), "");
}

TEST_F(CertVerifierTest, InformationLevelKeepsOnlyTheNoticesAndFailures) {
  // The new level takes effect with the restart below, so the file has to be written first.
  WriteFile(folder_ + "kvRLAClient.ini", "[Settings]\r\nLogLevel=I\r\n");
  kvrlaclient::Logger::RestartForTesting();
  CertVerifier verifier;
  EXPECT_EQ(verifier.VerifyFile(Signed("valid.exe", MakeSigner(Leaf({0x51})))), 0);
  EXPECT_EQ(verifier.VerifyFile(Unsigned("plain.exe")), 1);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(verifier.VerifyFile(folder_ + "missing.exe"), 6);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"E CertVerifier - Error opening " + folder_ + "missing.exe for reading."});
}

// A FIFO named as the program file: refused as a file that can't be opened, without waiting
// for a writer.
TEST_F(CertVerifierTest, AFifoIsNoProgramFileAndIsNeverWaitedFor) {
  const std::string fifo = folder_ + "fifo.exe";
  rctest::MakeFifo(fifo);
  // Nobody ever opens this FIFO for writing, so an ordinary blocking open for reading would not
  // return. The child process and its time limit turn such a wait into a failed comparison instead
  // of a test run that hangs.
  const auto result =
      kvtest::CallInChild([&] { return std::to_string(CertVerifier().VerifyFile(fifo)); }, std::chrono::seconds(30));
  EXPECT_EQ(result, "6") << "the check waited for a writer";
  // The child wrote this line; the log file is what both processes share.
  EXPECT_EQ(LogLines().back(), "E CertVerifier - Error opening " + fifo + " for reading.");
}

// A sparse program file of 4 GiB whose certificate table (one entry) covers all of it past the
// headers: no signature that can be read, and no buffer of the table's size. The check runs in
// a child, whose peak resident size is compared with its size at the start.
TEST_F(CertVerifierTest, ACertificateTableAbove16MiBIsNoSignatureAndTakesNoMemory) {
  const std::string path = folder_ + "huge.exe";
  std::string head = MakePe(false);
  constexpr std::uint64_t kSize = 4ULL << 30;
  const std::uint64_t table = head.size();
  Put(head, kPe32CertDirectory, table, 4);
  // The table starts right behind the headers and fills the rest of the file. Its size is 4 GiB
  // less the headers, so it still fits the 32-bit field, which 4 GiB itself would not.
  Put(head, kPe32CertDirectory + 4, kSize - table, 4);
  // Makes room for the entry's header, which the next three writes fill: four bytes of length, two
  // of revision and two of type.
  head += std::string(8, '\0');
  Put(head, table, kSize - table, 4);  // the entry's length
  Put(head, table + 4, 0x200, 2);
  Put(head, table + 6, 2, 2);  // PKCS #7 signed data
  WriteFile(path, head);
  // Lengthens the file without writing data; the added range reads as zeros.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kSize)), 0);

  const auto report = kvtest::CallInChild([&] {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const int result = CertVerifier().VerifyFile(path);
    ::getrusage(RUSAGE_SELF, &after);
    // The system reports the highest resident size so far, so a large buffer would show up here
    // even if it had been released before the second reading.
    return std::to_string(result) + " " + std::to_string(after.ru_maxrss - before.ru_maxrss);  // kilobytes
  });
  // Removed before the assertions, so that the file is gone even when the test fails.
  std::filesystem::remove(path);
  ASSERT_TRUE(report);
  long result = -1, growth = -1;
  std::istringstream(*report) >> result >> growth;
  EXPECT_EQ(result, 1);
  // The bound leaves room for what a check loads and allocates anyway, yet lies far below the 4
  // GiB that a buffer for the table would take.
  EXPECT_LT(growth, 100L * 1024) << "peak growth in kilobytes";
  EXPECT_TRUE(Logged("D CertVerifier - The file does not contain an Authenticode signature."));
}

// The file changes once its signature has been checked: its table (holding the same entry) now
// reaches past 16 MiB. The signer's data are read from the table again, under the same bound.
// The trust store is read after the signature, so a FIFO in the place of its CA file holds the
// check there while the table grows.
TEST_F(CertVerifierTest, TheTableBoundHoldsWhenTheFileChangesBetweenItsReads) {
  const std::string path = Signed("grows.exe", MakeSigner(Leaf({0x71})));
  WriteFile(folder_ + "root.crl", MakeCrl(*root_, {}));  // revocation decided in one pass
  const std::string ca = folder_ + "ca.fifo";
  rctest::MakeFifo(ca);
  kvrlaclient::SetTrustStore({.ca_file = ca, .crl_files = {folder_ + "root.crl"}});
  const std::string ca_pem = CertPem(*root_);
  const std::uint64_t table = Get32(ReadFile(path), kPe32CertDirectory);
  // The first multiple of eight above 16 MiB, 16777224 bytes.
  constexpr std::uint64_t kGrown = (16 << 20) + 8;
  std::string size(4, '\0');
  Put(size, 0, kGrown, 4);

  const auto result = kvtest::CallInChild(
      [&] {
        std::thread grow([&] {
          // Opening a FIFO for writing waits until somebody opens it for reading, which makes this
          // line the signal that the check has arrived at the trust store.
          const int trust = ::open(ca.c_str(), O_WRONLY | O_CLOEXEC);  // once the check reads the store
          const int program = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
          // Raises the size in the directory and lengthens the file to match, so the larger table
          // lies fully inside it. Both happen before the CA certificate is written, so the check
          // can't move on before the file has changed.
          const bool grown = ::pwrite(program, size.data(), 4, kPe32CertDirectory + 4) == 4 &&
                             ::ftruncate(program, static_cast<off_t>(table + kGrown)) == 0;
          ::close(program);
          // A root certificate is far below a pipe's atomic size.
          if (grown && ::write(trust, ca_pem.data(), ca_pem.size()) != static_cast<ssize_t>(ca_pem.size())) ::_exit(4);
          ::close(trust);
        });
        const int code = CertVerifier().VerifyFile(path);
        // The thread has to end before its captured variables go out of scope. Should the check
        // never open the CA file, this would wait without end, and the time limit of the call
        // covers that.
        grow.join();
        return std::to_string(code);
      },
      std::chrono::seconds(30));
  // The file passed its signature check while the table was small, so the failure belongs to the
  // later read and has its own code. A table that is too large from the start gives 1, as in the
  // test before.
  EXPECT_EQ(result, "8");
  EXPECT_EQ(LogLines().back(), "E CertVerifier - Failure with ImageEnumerateCertificates.  File too large");
}

}  // namespace
