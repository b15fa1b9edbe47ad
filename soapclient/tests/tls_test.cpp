/*
 * Drives the TLS client of the module against "openssl s_server" processes and mute loopback
 * sockets, and checks which server certificates it accepts. The tests run through one path: a
 * certificate from MakeCert goes to Serve, which starts a server with it, and Connect then makes
 * one connection and hands back its status, 0 for success. What the client remembers between
 * connections lies in files of the test's folder: the exported roots, the user's trusted
 * certificates and the pins by host. Several tests therefore depend on the order of their
 * connections, since a first use leaves a pin that later ones meet. The last tests cover connects
 * and handshakes that get no answer, by measuring the time they take.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "module_fixture.h"
#include "testing/bounded_call.h"

namespace {

using namespace std::chrono_literals;
using kvrlatest::CertSpec;
using kvrlatest::KeyCert;
using kvrlatest::MakeCert;

// Counts the BEGIN markers only and decodes nothing, so a damaged block still counts as one and an
// empty text gives 0. The search goes on at `at + 1`, or it would find the same marker again
// without end.
int CountCertificates(const std::string& pem) {
  int n = 0;
  for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++n;
  return n;
}

// The listing of /proc/self/fd holds the descriptor that the iterator itself has open on that
// folder, so the number is one too high. It is so at each call, which is why only two results
// compared with each other mean something.
int OpenDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class TlsTest : public ModuleTest {
 protected:
  // One connection to 127.0.0.1:`port`, asked for as `host`: MakeConnection's result.
  std::uint32_t Connect(const std::string& host, std::uint16_t port) {
    kvrla::sslClient* client = kvrla::GetSslClient();
    if (!client || !client->IsValid()) {
      // ADD_FAILURE and not ASSERT_TRUE, because the fatal macros can't stand in a function that
      // returns a value. The 1 that follows keeps the caller from taking this for success, which
      // is 0.
      ADD_FAILURE() << "no TLS client";
      return 1;
    }
    kvrla::sslConnection c(host, port, client->GetContext());
    c.SetNonBlocking(true);
    const std::uint32_t result = c.MakeConnection();
    // Checked here so that each connection of these tests also proves that the returned status and
    // the stored one agree.
    EXPECT_EQ(result, c.GetLastStatus());
    return result;
  }
  // "openssl s_server" presenting `cert`.
  std::unique_ptr<kvrlatest::SServer> Serve(const KeyCert& cert) {
    // The counter gives each server of a test its own folder, server0, server1 and so on, so that
    // the key and certificate of a second server don't overwrite those of the first.
    const std::string dir = folder_ + "/server" + std::to_string(servers_++);
    std::filesystem::create_directories(dir);
    const auto [crt, key] = cert.WriteTo(dir, "server");
    auto s = std::make_unique<kvrlatest::SServer>(crt, key, dir);
    // Not fatal, for this function too returns a value. When the server did not start its port is
    // 0, and the caller's Connect then fails as well.
    EXPECT_TRUE(s->Running()) << "openssl s_server did not start";
    return s;
  }
  // The user's trusted-certificate file: the roots and `ca`.
  void TrustCa(const KeyCert& ca) {
    // The export writes the file with the system's roots; the CA is then added behind them by
    // reading the file and writing it again. The read is an argument of WriteFile, so it is done
    // before the file is overwritten. A failed ASSERT leaves only this helper, not the test that
    // called it.
    ASSERT_TRUE(kvrla::ExportRoots(Path("userCerts.pem")));
    kvrlatest::WriteFile(Path("userCerts.pem"), kvrlatest::ReadFile(Path("userCerts.pem")) + ca.CertPem());
  }
  // The whole pin file as text. The tests expect an entry to begin with the host and a blank, as
  // in "localhost ", with no port between them.
  std::string Pins() const { return kvrlatest::ReadFile(Path("userCertPins.txt")); }

  // Starts at 0 in each test, since gtest makes a new fixture object for every one.
  int servers_ = 0;
};

TEST_F(TlsTest, TheContextExportsTheRootStoreToRootPem) {
  kvrla::sslClient* client = kvrla::GetSslClient();
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->IsValid());
  EXPECT_EQ(client->GetStatus(), 0u);
  const int roots = CountCertificates(kvrlatest::ReadFile(kvrla::kSystemRootStore));
  // Without this guard an empty system store would let the next comparison pass as 0 == 0.
  ASSERT_GT(roots, 0);
  EXPECT_EQ(CountCertificates(kvrlatest::ReadFile(Path("root.pem"))), roots);
  EXPECT_EQ(kvrla::GetSslClient(), client) << "one context per process";
}

TEST_F(TlsTest, TheRootsExportReplacesItsFileWhole) {
  const std::string roots = Path("root.pem");
  kvrlatest::WriteFile(roots, "old content");
  // A mode other than the expected 0644, so that the check further down shows that the new file
  // does not take over the mode of the old one.
  ASSERT_EQ(::chmod(roots.c_str(), 0600), 0);
  // A reader of the old file keeps reading the old file.
  const int reader = ::open(roots.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Under this mask a plain creation with 0644 would end as 0600, so finding 0644 later proves
  // that the mode is set regardless of the mask. The old mask is put back before the ASSERT, which
  // could otherwise leave the test with 077 in force for the tests after it.
  const mode_t umask = ::umask(077);
  const bool exported = kvrla::ExportRoots(roots);
  ::umask(umask);
  ASSERT_TRUE(exported);
  char old[32] = {};
  // "old content" has 11 bytes. They can still be read through the old descriptor only if the
  // export put a new file under the name and did not rewrite the old one in place. The zeroed
  // buffer of 32 bytes ends the text for the next check.
  EXPECT_EQ(::pread(reader, old, sizeof old, 0), 11);
  EXPECT_STREQ(old, "old content");
  ::close(reader);

  const std::string content = kvrlatest::ReadFile(roots);
  EXPECT_EQ(content.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(CountCertificates(content), CountCertificates(kvrlatest::ReadFile(kvrla::kSystemRootStore)));
  struct stat st {};
  ASSERT_EQ(::stat(roots.c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits in the comparison, so they must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Looks for names with something after "root.pem.", as a temporary file beside the target would
  // have. The final dot keeps root.pem itself from matching.
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename().string().find("root.pem."), std::string::npos) << "left behind: " << entry.path();

  // An export that fails leaves the file as it was.
  kvrlatest::WriteFile(Path("empty.crt"), "");
  kvrla::SetRootStorePath(Path("empty.crt"));
  EXPECT_FALSE(kvrla::ExportRoots(roots));
  EXPECT_EQ(kvrlatest::ReadFile(roots), content);
}

TEST_F(TlsTest, AnEmptyRootStoreMakesTheContextInvalid) {
  kvrlatest::WriteFile(Path("empty.crt"), "");
  for (const std::string& store : {Path("empty.crt"), Path("missing.crt")}) {
    // There is one client per process, so it is released in each round; otherwise the second round
    // could look at the client built from the first store.
    kvrla::ReleaseSslClient();
    kvrla::SetRootStorePath(store);
    kvrla::sslClient* client = kvrla::GetSslClient();
    // A failed setup still gives an object, not null: callers have to ask IsValid and find the
    // reason in GetStatus.
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->IsValid()) << store;
    EXPECT_EQ(client->GetStatus(), kvrla::kSslRootsFailed) << store;
  }
}

TEST_F(TlsTest, ACertificateThatChainsToATrustedRootMustNameTheHost) {
  const KeyCert ca = MakeCert({.common_name = "Test CA", .ca = true});
  TrustCa(ca);
  struct Case {
    const char* what;
    CertSpec leaf;
    const char* host;
    std::uint32_t result;
  } cases[] = {
      {"DNS name", {.dns = {"localhost"}}, "localhost", 0},
      {"DNS name in other case", {.dns = {"LocalHost"}}, "localhost", 0},
      {"IP entry for a dotted host", {.ips = {"127.0.0.1"}}, "127.0.0.1", 0},
      {"wildcard does not cover a bare name", {.dns = {"*.localhost"}}, "localhost", kvrla::kSslCertRefused},
      {"other name", {.dns = {"otherhost"}}, "localhost", kvrla::kSslCertRefused},
      {"DNS entry for a dotted host", {.dns = {"127.0.0.1"}}, "127.0.0.1", kvrla::kSslCertRefused},
      {"name only in the subject", {.common_name = "localhost"}, "localhost", kvrla::kSslCertRefused},
      {"expired", {.dns = {"localhost"}, .not_before_days = -20, .not_after_days = -1}, "localhost",
       kvrla::kSslCertRefused},
      {"not yet valid", {.dns = {"localhost"}, .not_before_days = 2, .not_after_days = 20}, "localhost",
       kvrla::kSslCertRefused},
  };
  for (auto& c : cases) {
    // Set here because the table leaves the issuer out, which would make the leaf self-signed. It
    // is a bare pointer, so `ca` must outlive the loop; the write is also why `cases` is not
    // const.
    c.leaf.issuer = &ca;
    const KeyCert leaf = MakeCert(c.leaf);
    auto server = Serve(leaf);
    EXPECT_EQ(Connect(c.host, server->Port()), c.result) << c.what;
  }
  // Refused leaves must not create the pin file either: all of them were issued by the CA, and
  // pinning is for self-signed certificates.
  EXPECT_FALSE(std::filesystem::exists(Path("userCertPins.txt"))) << "nothing self-signed was seen";
}

TEST_F(TlsTest, ACertificateOfAnUntrustedIssuerIsRefused) {
  const KeyCert ca = MakeCert({.common_name = "Unknown CA", .ca = true});
  const KeyCert leaf = MakeCert({.dns = {"localhost"}, .issuer = &ca});
  // TrustCa is left out on purpose here: the leaf names the host and is within its dates, so the
  // unknown issuer is the one reason to refuse it.
  auto server = Serve(leaf);
  EXPECT_EQ(Connect("localhost", server->Port()), kvrla::kSslCertRefused);
  EXPECT_NE(LogText().find("sslConnection - server certificate of 'localhost' refused"), std::string::npos);
}

TEST_F(TlsTest, ASelfSignedCertificateIsPinnedForItsHostOnFirstUse) {
  // Carries both names, so that one certificate would fit both hosts and a refusal can't be put
  // down to the name.
  const KeyCert first = MakeCert({.dns = {"localhost"}, .ips = {"127.0.0.1"}});
  {
    auto server = Serve(first);
    EXPECT_EQ(Connect("localhost", server->Port()), 0u);
    const std::string user_certs = kvrlatest::ReadFile(Path("userCerts.pem"));
    EXPECT_GT(CountCertificates(user_certs), 0);
    // `rfind(text, 0) == 0` asks whether the string begins with the text, without searching the
    // rest of it.
    ASSERT_EQ(Pins().rfind("localhost ", 0), 0u) << Pins();
    // Verified against the pin from now on; the trusted file is not touched.
    EXPECT_EQ(Connect("localhost", server->Port()), 0u);
    EXPECT_EQ(Connect("LOCALHOST", server->Port()), 0u);
    EXPECT_EQ(kvrlatest::ReadFile(Path("userCerts.pem")), user_certs);
  }
  // The same host presents another certificate: refused, and the pin stays.
  const std::string pins = Pins();
  // Same names, new key. As the pin goes by host without port, this server counts as the same host
  // whatever port it got, and only the pin can cause the refusal.
  const KeyCert second = MakeCert({.dns = {"localhost"}, .ips = {"127.0.0.1"}});
  auto server = Serve(second);
  EXPECT_EQ(Connect("localhost", server->Port()), kvrla::kSslCertRefused);
  EXPECT_EQ(Pins(), pins);
  EXPECT_NE(LogText().find("differs from the certificate accepted before"), std::string::npos);
  // Another host has a pin of its own.
  EXPECT_EQ(Connect("127.0.0.1", server->Port()), 0u);
  EXPECT_EQ(Connect("127.0.0.1", server->Port()), 0u);
}

TEST_F(TlsTest, ASelfSignedCertificateMustNameTheHostExactly) {
  struct Case {
    const char* what;
    CertSpec spec;
    const char* host;
    std::uint32_t result;
  } cases[] = {
      {"DNS entry that only begins with the host", {.dns = {"localhostx"}}, "localhost", kvrla::kSslCertRefused},
      {"wildcard entry", {.dns = {"*.localhost"}}, "localhost", kvrla::kSslCertRefused},
      {"no subjectAltName", {}, "localhost", kvrla::kSslCertRefused},
      {"name only in the subject", {.common_name = "localhost"}, "localhost", kvrla::kSslCertRefused},
      {"DNS entry for a dotted host", {.dns = {"127.0.0.1"}}, "127.0.0.1", kvrla::kSslCertRefused},
      {"IP entry of another address", {.ips = {"127.0.0.2"}}, "127.0.0.1", kvrla::kSslCertRefused},
      {"expired", {.dns = {"localhost"}, .not_before_days = -20, .not_after_days = -1}, "localhost",
       kvrla::kSslCertRefused},
      {"IP entry", {.ips = {"127.0.0.1"}}, "127.0.0.1", 0},
  };
  for (const auto& c : cases) {
    const KeyCert cert = MakeCert(c.spec);
    auto server = Serve(cert);
    EXPECT_EQ(Connect(c.host, server->Port()), c.result) << c.what;
  }
  // Only the accepted one was pinned.
  EXPECT_EQ(Pins().find("localhost"), std::string::npos);
  EXPECT_EQ(Pins().rfind("127.0.0.1 ", 0), 0u);
}

TEST_F(TlsTest, AFifoAtThePinFileIsAnsweredAtOnce) {
  // Opening a FIFO in blocking mode waits until the other end is opened, which nobody does here.
  // The connection therefore runs in a child with a limit of 30 seconds, so that a wait fails this
  // test and does not hang the program.
  ASSERT_EQ(::mkfifo(Path("userCertPins.txt").c_str(), 0666), 0);
  const KeyCert cert = MakeCert({.dns = {"localhost"}});
  auto server = Serve(cert);
  // Neither the pin's reader nor its writer waits for the FIFO's other end: the certificate
  // cannot be pinned and is refused.
  const auto result = kvtest::CallInChild([&] { return std::to_string(Connect("localhost", server->Port())); }, 30s);
  EXPECT_EQ(result.value_or("blocked"), std::to_string(kvrla::kSslCertRefused));
}

// A link at the pin file is never written through: the certificate can't be pinned and is
// refused.
TEST_F(TlsTest, ALinkAtThePinFileIsNotWrittenThrough) {
  kvrlatest::WriteFile(Path("notes"), "the user's own notes");
  ASSERT_EQ(::symlink(Path("notes").c_str(), Path("userCertPins.txt").c_str()), 0);
  const KeyCert cert = MakeCert({.dns = {"localhost"}});
  auto server = Serve(cert);
  // The certificate names the host and would be accepted on first use elsewhere; it is refused
  // because its pin can't be stored. First use thus depends on a pin that is really written.
  EXPECT_EQ(Connect("localhost", server->Port()), kvrla::kSslCertRefused);
  EXPECT_EQ(kvrlatest::ReadFile(Path("notes")), "the user's own notes");
}

TEST_F(TlsTest, APinnedCertificateVouchesForNothingElse) {
  // A self-signed certificate that could sign others is pinned for one host...
  const KeyCert root = MakeCert({.dns = {"localhost"}, .ca = true});
  {
    auto server = Serve(root);
    ASSERT_EQ(Connect("localhost", server->Port()), 0u);
  }
  // ...and a certificate it signed is still refused, for that host and for any other.
  const KeyCert leaf = MakeCert({.dns = {"localhost"}, .ips = {"127.0.0.1"}, .issuer = &root});
  auto server = Serve(leaf);
  EXPECT_EQ(Connect("127.0.0.1", server->Port()), kvrla::kSslCertRefused);
  EXPECT_EQ(Connect("localhost", server->Port()), kvrla::kSslCertRefused);
}

TEST_F(TlsTest, ADeletedTrustedFileIsRebuiltFromTheRootStore) {
  const KeyCert cert = MakeCert({.dns = {"localhost"}});
  auto server = Serve(cert);
  ASSERT_EQ(Connect("localhost", server->Port()), 0u);
  const std::string first = kvrlatest::ReadFile(Path("userCerts.pem"));
  // Equal counts show that the pinned certificate was not added to the trusted file, where it
  // could vouch for others.
  EXPECT_EQ(CountCertificates(first), CountCertificates(kvrlatest::ReadFile(kvrla::kSystemRootStore)));
  std::filesystem::remove(Path("userCerts.pem"));
  EXPECT_EQ(Connect("localhost", server->Port()), 0u);
  // Compared byte for byte: the rebuilt file is the same as the first one, and the connection
  // before it succeeded on the pin that was left in its own file.
  EXPECT_EQ(kvrlatest::ReadFile(Path("userCerts.pem")), first);
}

TEST_F(TlsTest, ADamagedTrustedFileStillAllowsAFirstUseButNoChain) {
  // The markers are right but the content can't be decoded, so the file is there and yields no
  // certificate.
  kvrlatest::WriteFile(Path("userCerts.pem"), "-----BEGIN CERTIFICATE-----\ngarbage\n-----END CERTIFICATE-----\n");
  const KeyCert self = MakeCert({.dns = {"localhost"}});
  {
    auto server = Serve(self);
    EXPECT_EQ(Connect("localhost", server->Port()), 0u);
  }
  const KeyCert ca = MakeCert({.common_name = "Test CA", .ca = true});
  const KeyCert leaf = MakeCert({.ips = {"127.0.0.1"}, .issuer = &ca});
  auto server = Serve(leaf);
  EXPECT_EQ(Connect("127.0.0.1", server->Port()), kvrla::kSslCertRefused);
}

TEST_F(TlsTest, AHostThatCannotBeFoundOrAPortThatIsClosed) {
  EXPECT_EQ(Connect("no such host", 443), kvrla::kSslHostNotFound);
  EXPECT_EQ(Connect(std::string("127.0.0.1\0.evil", 15), 443), kvrla::kSslHostNotFound);
  EXPECT_EQ(Connect("127.0.0.1", kvrlatest::ClosedPort()), kvrla::kSslRefused);
}

TEST_F(TlsTest, AConnectionObjectNeedsHostPortAndContext) {
  kvrla::sslClient* client = kvrla::GetSslClient();
  ASSERT_TRUE(client);
  EXPECT_FALSE(kvrla::sslConnection("", 443, client->GetContext()).IsValid());
  EXPECT_FALSE(kvrla::sslConnection("localhost", 0, client->GetContext()).IsValid());
  // 70000 cut to 16 bits would be 4464, a usable port, so the range has to be checked before the
  // number is narrowed.
  EXPECT_FALSE(kvrla::sslConnection("localhost", 70000, client->GetContext()).IsValid());
  EXPECT_FALSE(kvrla::sslConnection("localhost", 443, nullptr).IsValid());
  kvrla::sslConnection c("localhost", 443, client->GetContext());
  EXPECT_TRUE(c.IsValid());
  // No MakeConnection has run yet: the status has a value of its own for this, apart from success
  // and from the errors.
  EXPECT_EQ(c.GetLastStatus(), kvrla::kSslNoStatus);
  EXPECT_FALSE(c.WaitReadable(-1));
}

TEST_F(TlsTest, AConnectThatIsNeverAnsweredFailsAfterFiveSeconds) {
  kvrlatest::FullListener full;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Connect("127.0.0.1", full.Port()), kvrla::kSslConnectFailed);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms for the clocks. The upper one lies below 10 seconds, so a second
  // wait of five would be noticed.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);
}

TEST_F(TlsTest, AHandshakeThatIsNeverAnsweredFailsAfterMoreThanThreeWaits) {
  kvrlatest::SilentListener silent;
  // Builds the client before the count, so that a descriptor it might keep doesn't show up as a
  // leak of the connection.
  kvrla::GetSslClient();
  const int descriptors = OpenDescriptors();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Connect("127.0.0.1", silent.Port()), kvrla::kSslWantRead);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 19900ms) << "four waits of five seconds";
  // A fifth wait would reach 25 seconds, so both bounds together allow exactly four.
  EXPECT_LT(took, 25s);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the socket is closed, once";
}

}  // namespace
