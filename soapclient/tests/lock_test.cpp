/*
 * Drives the lock that serializes the set-up of HTTPS connections, with competing threads,
 * processes and hostile folders, against a local TLS server. Requests go either straight through
 * HTTPSRequestSock or through SoapClient, and the outcome is read from the elapsed time, the
 * server's connection count, the lock's path and the log. ConnectionLock() hands the whole process
 * one shared lock, or null while none can be made. CreateConnectionLock() chooses its place anew,
 * so the folder tests arrange the folders first and call it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "KVRLASoapCli.h"
#include "com/bstr.h"
#include "https.h"
#include "lock/named_lock.h"
#include "module_fixture.h"
#include "testing/leak_check.h"
#include "testing/other_user.h"
#include "testing/private_places.h"
#include "text/utf.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kvrla::HTTPSRequestSock;

class ConnectionLockTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    cert_ = kvrlatest::MakeCert({.ips = {"127.0.0.1"}});
  }
  kvrlatest::KeyCert cert_;
};

TEST_F(ConnectionLockTest, TheWaitForTheLockIsFiftySeconds) {
  EXPECT_EQ(kvrla::kConnectionLockTimeoutMs, 50000);
  ASSERT_NE(kvrla::ConnectionLock(), nullptr);
  // The lock's name appears in the path percent-encoded: %3F is a question mark and %21 an
  // exclamation mark.
  EXPECT_NE(kvrla::ConnectionLock()->Path().find("___%3F%3F%3FRLA_MUTEX_TO_SERIALIZE_HTTPS_CONNECTIONS___%21%21%21"),
            std::string::npos);
}

// Really takes the full fifty seconds, as another process keeps the lock throughout. The upper
// bound leaves five seconds of slack and would catch a second wait.
TEST_F(ConnectionLockTest, ASetUpWaitsFiftySecondsForAnotherProcessThenGivesUp) {
  kvrlatest::TlsTestServer server(cert_, kvrlatest::Answer("HTTP/1.1 404 Not Found\r\n\r\n"));
  kvrlatest::OtherProcessHoldingLock other(kvrla::ConnectionLock()->Path());
  ASSERT_TRUE(other.Holding());
  HTTPSRequestSock sock;
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sock.SendRequest(server.Port(), "POST", "127.0.0.1", "/", "", "", text));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text, "SSL connection timeout.");
  EXPECT_GE(took, 50s);
  EXPECT_LT(took, 55s);
  EXPECT_EQ(server.Connections(), 0) << "no connection was made";
  EXPECT_NE(LogText().find(" E HTTPS Mutex timeout\r\n"), std::string::npos);
}

TEST_F(ConnectionLockTest, AHolderThatEndsWithoutReleasingFreesTheLock) {
  kvrlatest::TlsTestServer server(cert_, kvrlatest::Answer("HTTP/1.1 404 Not Found\r\n\r\n"));
  kvrlatest::OtherProcessHoldingLock other(kvrla::ConnectionLock()->Path());
  ASSERT_TRUE(other.Holding());
  // The holder is killed rather than asked to release, so the lock must come free through the end
  // of its process alone.
  std::thread killer([&] {
    std::this_thread::sleep_for(300ms);
    other.Kill();
  });
  HTTPSRequestSock sock;
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  // This has to stay an EXPECT: an ASSERT would return before the join, and destroying a running
  // std::thread ends the program.
  EXPECT_TRUE(sock.SendRequest(server.Port(), "POST", "127.0.0.1", "/", "", "", text)) << text;
  const auto took = std::chrono::steady_clock::now() - start;
  killer.join();
  // The clock starts a little after the killer's 300 ms sleep may have begun, hence 250 ms as the
  // lower bound. It shows that the request did wait, while the upper bound shows that it did not
  // sit out the fifty seconds.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(sock.GetStatusCode(), 404);
}

TEST_F(ConnectionLockTest, TheLockIsHeldOnlyWhileTheConnectionIsSetUp) {
  // The server holds the request open; meanwhile the lock is free for others.
  std::atomic<bool> checked{false}, free_meanwhile{false};
  kvrlatest::TlsTestServer server(cert_, [&](kvrlatest::ServerConnection& c) {
    c.ReadRequest();
    kvlock::NamedLock::Holder h;
    // Runs on the server's side while SendRequest is still waiting for its answer. A timeout of
    // zero makes this a single try, so it succeeds only if the requester has already let go.
    free_meanwhile = kvrla::ConnectionLock()->Acquire(0ms, h) == kvlock::WaitResult::kTaken;
    // Set after the result and before the answer is sent, so both flags are final once SendRequest
    // returns. It tells a lock that was held from a handler that never got this far.
    checked = true;
    c.Send("HTTP/1.1 404 Not Found\r\n\r\n");
  });
  HTTPSRequestSock sock;
  std::string text;
  EXPECT_TRUE(sock.SendRequest(server.Port(), "POST", "127.0.0.1", "/", "", "", text)) << text;
  EXPECT_TRUE(checked);
  EXPECT_TRUE(free_meanwhile);

  // A set-up that fails lets go of the lock too.
  EXPECT_FALSE(sock.SendRequest(kvrlatest::ClosedPort(), "POST", "127.0.0.1", "/", "", "", text));
  kvlock::NamedLock::Holder h;
  EXPECT_EQ(kvrla::ConnectionLock()->Acquire(0ms, h), kvlock::WaitResult::kTaken);
}

// The lock could not be made at load; threads that set up connections at once, once it can be,
// each use the one lock made on demand, which none of them takes away from another.
TEST_F(ConnectionLockTest, ThreadsThatMakeTheLockOnDemandShareIt) {
  // The parent folder "later" does not exist yet, so making the lock fails and ConnectionLock()
  // stays null. The mkdir below removes that obstacle, and the next call can make the lock.
  const std::string folder = Path("later/locks");
  kvrla::CreateConnectionLock(folder);
  ASSERT_EQ(kvrla::ConnectionLock(), nullptr);
  ASSERT_EQ(::mkdir(Path("later").c_str(), 0700), 0);
  constexpr int kThreads = 16;
  std::atomic<int> taken = 0, ready = 0;
  const kvlock::NamedLock* used[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // A starting gate: each thread counts itself in and spins until all 16 have arrived, so that
      // their first calls to ConnectionLock() collide.
      for (++ready; ready < kThreads;) std::this_thread::yield();
      // Each thread writes only its own slot, and the slots are read after the joins, so the array
      // needs no locking.
      const kvlock::NamedLock* lock = used[t] = kvrla::ConnectionLock();
      kvlock::NamedLock::Holder held;
      // The threads hold the lock one after another, so the ten seconds must cover the whole
      // queue. The prefix check confirms that the lock made on demand still uses the folder given
      // earlier.
      if (lock && lock->Acquire(10s, held) == kvlock::WaitResult::kTaken && lock->Path().rfind(folder + "/", 0) == 0)
        ++taken;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken, kThreads);
  for (const kvlock::NamedLock* lock : used) EXPECT_EQ(lock, kvrla::ConnectionLock());
}

// The lock's places as for a user without a private runtime folder, in the test's folder.
class LockFolderTest : public ConnectionLockTest {
 protected:
  // The base set-up comes first because the places are built inside folder_. TearDown undoes the
  // two in reverse order.
  void SetUp() override {
    ConnectionLockTest::SetUp();
    places_.emplace(folder_);
  }
  void TearDown() override {
    places_.reset();
    ConnectionLockTest::TearDown();
  }
  std::string TmpPlace() const { return places_->TmpPlace("kvlock"); }
  std::string HomePlace() const { return places_->HomePlace("kvlock"); }
  // GetReleaseInfo at `port`: the result and the error text.
  static HRESULT ReleaseInfo(std::uint16_t port, std::u16string& text) {
    SoapClient client;
    if (!client.Initialize()) return E_FAIL;
    client.SetHostAndPort("127.0.0.1", port);
    kvcom::Variant result;
    BSTR error = nullptr;
    const HRESULT hr = client.InvokeSOAPMethod(u"GetReleaseInfo", nullptr, nullptr, 0, result, &error);
    // The text is copied out of the BSTR before the BSTR is freed; the view alone would dangle.
    text = kvcom::BstrView(error);
    SysFreeString(error);
    return hr;
  }

  std::optional<kvtest::PrivatePlacesIn> places_;
};

// Each case leaves something at the place in /tmp that cannot serve as a private folder. The lock
// must then land under the home place, and a complete call must still succeed.
TEST_F(LockFolderTest, AFolderTakenInTmpMovesTheLockHomeAndCallsGoOn) {
  kvrlatest::TlsTestServer server(
      cert_, kvrlatest::Answer(kvrlatest::SoapHttpResponse(
                 kvrlatest::RpcResponse("GetReleaseInfo", "<GetReleaseInfoResult>2.1.0.7</GetReleaseInfoResult>"))));
  const std::string tmp = TmpPlace();
  const struct {
    const char* name;
    std::function<void()> take;
  } cases[] = {
      {"another user's folder",
       [&] { ::mkdir(tmp.c_str(), 0700), (void)!::chown(tmp.c_str(), kvtest::kOtherUser, kvtest::kOtherUser); }},
      {"a folder anyone may write", [&] { ::mkdir(tmp.c_str(), 0700), ::chmod(tmp.c_str(), 0777); }},
      {"a link", [&] { ::mkdir(Path("elsewhere").c_str(), 0700), ::symlink(Path("elsewhere").c_str(), tmp.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips just this case, so the other two still run for an ordinary user.
    if (std::string(c.name) == "another user's folder" && ::geteuid() != 0) continue;  // needs root to give away
    // Clears what the previous case left, the home folder included, so that its lock cannot be
    // mistaken for this one's. Removing a link does not touch its target, which is why "elsewhere"
    // is listed separately.
    for (const std::string& path : {tmp, Path("elsewhere"), Path("home/.kvlock")}) fs::remove_all(path);
    c.take();
    kvrla::CreateConnectionLock();
    ASSERT_NE(kvrla::ConnectionLock(), nullptr);
    EXPECT_EQ(kvrla::ConnectionLock()->Path().rfind(HomePlace() + "/", 0), 0u) << kvrla::ConnectionLock()->Path();
    std::u16string text;
    EXPECT_EQ(ReleaseInfo(server.Port(), text), S_OK) << kvtext::Utf16ToUtf8(text);
  }
}

// In a long-running process the folder in /tmp may be removed after the first call, and another
// user may then take its name, with something at the lock's name that cannot be opened as a
// lock: the next call finds the user's place again and goes on.
TEST_F(LockFolderTest, AFolderTakenInTmpAfterUseMovesTheLockHomeAndCallsGoOn) {
  kvrlatest::TlsTestServer server(
      cert_, kvrlatest::Answer(kvrlatest::SoapHttpResponse(
                 kvrlatest::RpcResponse("GetReleaseInfo", "<GetReleaseInfoResult>2.1.0.7</GetReleaseInfoResult>"))));
  const std::string tmp = TmpPlace();
  // Anyone may make names in the stand-in /tmp, as in /tmp.
  for (const std::string& folder : {kvtest::TempFolder(), folder_}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(Path("tmp").c_str(), 01777), 0);
  kvrla::CreateConnectionLock();
  std::u16string text;
  ASSERT_EQ(ReleaseInfo(server.Port(), text), S_OK) << kvtext::Utf16ToUtf8(text);
  // Keeps the part of the path after the folder, slash included. The check that follows proves the
  // lock really began in /tmp, without which the later move home would show nothing.
  const std::string file = kvrla::ConnectionLock()->Path().substr(tmp.size());
  ASSERT_EQ(tmp + file, kvrla::ConnectionLock()->Path());

  fs::remove_all(tmp);
  // Runs as the other user and reports success as 0. The explicit chmod is needed because the
  // umask trims the mode given to mkdir.
  ASSERT_EQ(kvtest::AsUser(kvtest::kOtherUser,
                           [&] {
                             return ::mkdir(tmp.c_str(), 0777) == 0 && ::chmod(tmp.c_str(), 0777) == 0 &&
                                            ::mkfifo((tmp + file).c_str(), 0666) == 0
                                        ? 0
                                        : 1;
                           }),
            0);
  EXPECT_EQ(ReleaseInfo(server.Port(), text), S_OK) << kvtext::Utf16ToUtf8(text);
  // Only the folder changes; the file name stays the same.
  EXPECT_EQ(kvrla::ConnectionLock()->Path(), HomePlace() + file);
  EXPECT_EQ(LogText().find("HTTPS Mutex"), std::string::npos) << LogText();
}

TEST_F(LockFolderTest, WithNoPlaceTheCallFailsAndTheLogNamesThePlacesTried) {
  kvrlatest::TlsTestServer server(cert_, kvrlatest::Answer("HTTP/1.1 404 Not Found\r\n\r\n"));
  // A plain file at each of the two places keeps a folder from being made there, so no candidate
  // is left.
  kvrlatest::WriteFile(TmpPlace(), "");
  ASSERT_EQ(::chmod(Path("home").c_str(), 0777), 0);
  kvrlatest::WriteFile(Path("home/.kvlock"), "");
  kvrla::CreateConnectionLock();
  EXPECT_EQ(kvrla::ConnectionLock(), nullptr);

  std::u16string text;
  EXPECT_EQ(ReleaseInfo(server.Port(), text), HResultFromBits(0x80040421));
  EXPECT_EQ(text, u"Unable to establish a remote connection to Kelvara. SSL connection timeout.");
  EXPECT_EQ(server.Connections(), 0);
  // The whole log is compared, so these two lines may appear only once, although the lock is asked
  // for several times in this test. The places are named in the order tried, /tmp before home.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "E HTTPS Mutex cannot be created",
                            "E HTTPS Mutex folder: no folder of this user's own closed to everyone else: " +
                                TmpPlace() + ", " + HomePlace(),
                        }));
}

}  // namespace
