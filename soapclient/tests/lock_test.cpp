#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "https.h"
#include "lock/named_lock.h"
#include "module_fixture.h"

namespace {

using namespace std::chrono_literals;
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
  EXPECT_NE(kvrla::ConnectionLock()->Path().find("___%3F%3F%3FRLA_MUTEX_TO_SERIALIZE_HTTPS_CONNECTIONS___%21%21%21"),
            std::string::npos);
}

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
  std::thread killer([&] {
    std::this_thread::sleep_for(300ms);
    other.Kill();
  });
  HTTPSRequestSock sock;
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sock.SendRequest(server.Port(), "POST", "127.0.0.1", "/", "", "", text)) << text;
  const auto took = std::chrono::steady_clock::now() - start;
  killer.join();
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
    free_meanwhile = kvrla::ConnectionLock()->Acquire(0ms, h) == kvlock::WaitResult::kTaken;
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

}  // namespace
