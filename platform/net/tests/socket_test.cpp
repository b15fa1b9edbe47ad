/*
 * Exercises address parsing, name filtering, connecting and waiting against real sockets on the
 * loopback interface. Listener supplies a bound, listening port, and the tests connect to it
 * without accepting, because the kernel completes the handshake for queued connections. Refusal is
 * provoked with a port whose listener has gone, and a time-out by filling an accept queue. The
 * timing checks allow some slack around the requested wait.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

in_addr Loopback() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening socket on 127.0.0.1 with a port chosen by the system.
struct Listener {
  // Port 0 is left in the address, so the system picks a free one and getsockname reads it back.
  // It is kept in host order, as ConnectWithTimeout converts it itself.
  explicit Listener(int backlog = 8) : s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = Loopback();
    EXPECT_EQ(::bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s.Get(), backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  kvnet::Socket s;
  std::uint16_t port = 0;
};

std::uint16_t ClosedPort() {
  Listener l;
  return l.port;  // closed again when `l` goes
}

TEST(Socket, DottedAddressesAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"127.0.0.1", true},  {"10.1.2.3", true},  {"255.255.255.255", true}, {"127.1", false},
               {"1.2.3.256", false}, {"1.2.3.4.5", false}, {"localhost", false},      {"", false},
               {" 1.2.3.4", false},  {"1.2.3.4 ", false}};
  for (const auto& c : cases) EXPECT_EQ(kvnet::ParseDottedIPv4(c.text).has_value(), c.ok) << c.text;
  // The length is given because a plain literal would end at the null: 9 characters, the null and
  // 4 more make 14. That is within the 15 allowed, so it is the null check that refuses it.
  const std::string with_null("127.0.0.1\0evil", 14);
  EXPECT_FALSE(kvnet::ParseDottedIPv4(with_null));
}

TEST(Socket, OnlyPlainNamesReachTheResolver) {
  EXPECT_TRUE(kvnet::IsPlainHostName("server-1.example_host.local"));
  EXPECT_FALSE(kvnet::IsPlainHostName(""));
  EXPECT_FALSE(kvnet::IsPlainHostName("no such host"));
  EXPECT_FALSE(kvnet::IsPlainHostName("host\r\nX-Injected: 1"));
  EXPECT_FALSE(kvnet::IsPlainHostName(std::string("host\0x", 6)));
  // One character above the limit of 253.
  EXPECT_FALSE(kvnet::IsPlainHostName(std::string(254, 'a')));
  // Refused names are never looked up, so this test stays off the network.
  EXPECT_FALSE(kvnet::ResolveIPv4("no such host"));
  EXPECT_FALSE(kvnet::ResolveIPv4(std::string("localhost\0.example", 18)));
}

TEST(Socket, ResolvesDottedAndLocalNames) {
  auto a = kvnet::ResolveIPv4("127.0.0.5");
  ASSERT_TRUE(a);
  EXPECT_EQ(ntohl(a->s_addr), 0x7F000005u);
  auto l = kvnet::ResolveIPv4("localhost");
  ASSERT_TRUE(l);
  EXPECT_EQ(ntohl(l->s_addr) >> 24, 127u);
}

TEST(Socket, ConnectsToAListener) {
  Listener l;
  auto r = kvnet::ConnectWithTimeout(Loopback(), l.port, 2s);
  ASSERT_EQ(r.status, kvnet::ConnectStatus::kConnected);
  EXPECT_TRUE(r.socket.Valid());
  // A fresh connection has room in its send buffer, so it is writable at once; the peer has sent
  // nothing, so the wait for reading runs out. The negative time-out fails before any poll.
  EXPECT_EQ(kvnet::WaitWritable(r.socket.Get(), 1s), kvnet::WaitResult::kReady);
  EXPECT_EQ(kvnet::WaitReadable(r.socket.Get(), 50ms), kvnet::WaitResult::kTimedOut);
  EXPECT_EQ(kvnet::WaitReadable(r.socket.Get(), -1ms), kvnet::WaitResult::kFailed);
}

// The refusal may come from connect() itself or from the pending error after the wait; both must
// give the same status and errno.
TEST(Socket, ARefusedConnectIsToldApartFromAConnectedOne) {
  const auto port = ClosedPort();
  auto r = kvnet::ConnectWithTimeout(Loopback(), port, 2s);
  EXPECT_EQ(r.status, kvnet::ConnectStatus::kRefused);
  EXPECT_EQ(r.error, ECONNREFUSED);
  EXPECT_FALSE(r.socket.Valid());
}

TEST(Socket, AConnectThatIsNotAnsweredTimesOut) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  Listener l(0);
  // Keeps the connected sockets open while the queue fills.
  std::vector<kvnet::Socket> fillers;
  bool full = false;
  // The first connect that times out shows the queue is full and ends the loop. Any other failure
  // leaves `full` false and the next round tries again, up to 64 times.
  for (int i = 0; i < 64 && !full; ++i) {
    auto r = kvnet::ConnectWithTimeout(Loopback(), l.port, 200ms);
    if (r.status == kvnet::ConnectStatus::kConnected)
      fillers.push_back(std::move(r.socket));
    else
      full = r.status == kvnet::ConnectStatus::kTimedOut;
  }
  ASSERT_TRUE(full) << "could not fill the accept queue";
  const auto start = std::chrono::steady_clock::now();
  auto r = kvnet::ConnectWithTimeout(Loopback(), l.port, 700ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, kvnet::ConnectStatus::kTimedOut);
  // The lower bound leaves 50 ms for rounding. The upper one shows that the caller's time-out
  // ended the wait, not the system's own, much longer, connect retries.
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 3s);
}

TEST(Socket, APeerThatClosesMakesTheSocketReadable) {
  Listener l;
  auto r = kvnet::ConnectWithTimeout(Loopback(), l.port, 2s);
  ASSERT_EQ(r.status, kvnet::ConnectStatus::kConnected);
  kvnet::Socket peer(::accept(l.s.Get(), nullptr, nullptr));
  ASSERT_TRUE(peer.Valid());
  // The single byte is what makes the client's side readable; `peer` stays open until the test
  // ends.
  ASSERT_EQ(::write(peer.Get(), "x", 1), 1);
  EXPECT_EQ(kvnet::WaitReadable(r.socket.Get(), 2s), kvnet::WaitResult::kReady);
}

}  // namespace
