// Server discovery and verification. Discovery runs only in a child process that has made a
// network namespace of its own (loopback up, a multicast route on it): the request datagram
// never reaches any real network. The verification talks to a TLS test server on 127.0.0.1.
#include "kvrlaclient/discovery.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "KVRLASoapCli.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using kvrlaclient::ServerInfo;

// --- Parsing ------------------------------------------------------------------------------------

TEST(DiscoveryReply, FieldsAreSplitAtTheFirstThreeColons) {
  struct Case {
    std::string reply;
    std::optional<ServerInfo> info;
  };
  const std::vector<Case> cases = {
      {"kvRLAServer:host1:7075", ServerInfo{"host1", 7075, ""}},
      {"KVRLAserver:host1:7075", ServerInfo{"host1", 7075, ""}},
      {"kvRLAServer:host1:7075:x:y", ServerInfo{"host1", 7075, "x:y"}},
      {"kvRLAServer:host1:7075:", ServerInfo{"host1", 7075, ""}},
      {"kvRLAServer:host1:", ServerInfo{"host1", 0, ""}},
      {"kvRLAServer:host1:80abc:x", ServerInfo{"host1", 80, "x"}},
      {"kvRLAServer:host1:port", ServerInfo{"host1", 0, ""}},
      {"kvRLAServer:host1: 7075", ServerInfo{"host1", 7075, ""}},
      {"kvRLAServer::7075", ServerInfo{"", 7075, ""}},
      {"kvRLAServer:Caf\xC3\xA9:7075", ServerInfo{"Caf\xC3\xA9", 7075, ""}},
      {"kvRLAServer:host1", std::nullopt},
      {"kvRLAServer", std::nullopt},
      {"kvRLAClient:host1:7075", std::nullopt},
      {"kvRLAServerX:host1:7075", std::nullopt},
      {" kvRLAServer:host1:7075", std::nullopt},
      {"", std::nullopt},
      {std::string("kvRLAServer:host1:7075\0:hidden", 31), ServerInfo{"host1", 7075, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(kvrlaclient::ParseDiscoveryReply(c.reply), c.info);
  }
}

// --- In a network namespace of the test's own ---------------------------------------------------

bool SetUpLoopback(bool multicast_route) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (ok && multicast_route) {
    rtentry route{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    dst->sin_family = mask->sin_family = AF_INET;
    dst->sin_addr.s_addr = htonl(0xE0000000);  // 224.0.0.0/4 on the loopback
    mask->sin_addr.s_addr = htonl(0xF0000000);
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    ok = ::ioctl(fd, SIOCADDRT, &route) == 0;
  }
  ::close(fd);
  return ok;
}

// True when the only interface this process sees is the loopback: a namespace of its own.
bool OnlyLoopbackVisible() {
  struct if_nameindex* names = ::if_nameindex();
  if (!names) return false;
  bool only_lo = names[0].if_name && std::strcmp(names[0].if_name, "lo") == 0 && !names[1].if_name;
  ::if_freenameindex(names);
  return only_lo;
}

constexpr int kNoNamespace = 77;

struct ChildResult {
  int exit_code = -1;
  std::string output;
};

// Runs `body` in a child process inside a fresh network namespace and returns what it wrote.
// The child leaves with kNoNamespace, before `body` can send anything, when the namespace or
// its loopback can't be had.
ChildResult InOwnNetworkNamespace(bool multicast_route, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::unshare(CLONE_NEWNET) != 0 || !OnlyLoopbackVisible() || !SetUpLoopback(multicast_route))
      ::_exit(kNoNamespace);
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A server of the group: answers the first request with `replies`, then `late` 1.5 s later.
class Responder {
 public:
  Responder(std::vector<std::string> replies, std::string late)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kvrlaclient::kDiscoveryPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreqn join{};
    ::inet_pton(AF_INET, kvrlaclient::kDiscoveryGroup, &join.imr_multiaddr);
    join.imr_ifindex = static_cast<int>(::if_nametoindex("lo"));
    ready_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
             ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    thread_ = std::thread([this, replies = std::move(replies), late = std::move(late)] { Serve(replies, late); });
  }
  ~Responder() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool Ready() const { return ready_; }
  /// The request as received ("" when none came); valid after Finish.
  std::string Finish() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve(const std::vector<std::string>& replies, const std::string& late) {
    if (!ready_) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) return;  // bounded: one request, three seconds at most
    char buffer[512];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) return;
    request_.assign(buffer, static_cast<std::size_t>(n));
    for (const std::string& r : replies)
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), from_size);
    if (late.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::sendto(fd_, late.data(), late.size(), 0, reinterpret_cast<sockaddr*>(&from), from_size);
  }

  int fd_;
  bool ready_ = false;
  std::string request_;
  std::thread thread_;
};

// Discovery's outcome as one text: the answer, then one line per server.
std::string Describe(bool sent, const std::vector<ServerInfo>& servers) {
  std::string out = sent ? "sent\n" : "not sent\n";
  for (const ServerInfo& s : servers) out += s.name + "|" + std::to_string(s.port) + "|" + s.extra + "\n";
  return out;
}

class DiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = kvrlatest::FolderForThisTest() + "/";
    kvrlaclient::SetProgramFolderForTesting(folder_);
    kvrlatest::WriteFile(folder_ + "kvRLAClient.ini", "[Settings]\r\nLogLevel=D\r\n");
    kvrlaclient::Logger::RestartForTesting();
  }
  void TearDown() override {
    kvrlaclient::Logger::RestartForTesting();
    kvrlaclient::SetProgramFolderForTesting("");
  }
  std::string Log() const { return kvrlatest::ReadFile(folder_ + "Logs/kvappclilog.txt"); }

  std::string folder_;
};

TEST_F(DiscoveryTest, CollectsTheRepliesOfSevenHundredMillisecondsInArrivalOrder) {
  const std::string full = "kvRLAServer:big:9:" + std::string(300 - 18, 'x');
  const std::string longer = "kvRLAServer:cut:9:" + std::string(350 - 18, 'y');
  const ChildResult child = InOwnNetworkNamespace(true, [&] {
    Responder responder({"kvRLAServer:host1:7075", "KVRLASERVER:Host2:8080:x:y", "kvRLAServer:onlyone",
                         "kvRLAClient:host3:7075", "kvRLAServer:dup:1", "kvRLAServer:dup:1", "kvRLAServer:noport:abc",
                         full, longer},
                        "kvRLAServer:late:1");
    if (!responder.Ready()) return std::string("responder not ready");
    std::vector<ServerInfo> servers;
    const auto start = std::chrono::steady_clock::now();
    const bool sent = kvrlaclient::CServerAutoDiscovery().Discover(servers);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string request = responder.Finish();
    return "request=" + request + "\ntook=" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + "\n" +
           Describe(sent, servers);
  });
  if (child.exit_code == kNoNamespace) GTEST_SKIP() << "no network namespace of our own can be made here";
  ASSERT_EQ(child.exit_code, 0);
  const auto took_at = child.output.find("\ntook=");
  ASSERT_NE(took_at, std::string::npos) << child.output;
  EXPECT_EQ(child.output.substr(0, took_at), "request=kvRLAClient");
  const auto took_end = child.output.find('\n', took_at + 1);
  const long took = std::stol(child.output.substr(took_at + 6, took_end - took_at - 6));
  EXPECT_GE(took, 700);
  EXPECT_LT(took, 1400);  // the late reply was not waited for
  EXPECT_EQ(child.output.substr(took_end + 1),
            "sent\n"
            "host1|7075|\n"
            "Host2|8080|x:y\n"
            "dup|1|\n"
            "dup|1|\n"
            "noport|0|\n"
            "big|9|" + std::string(282, 'x') + "\n"
            "cut|9|" + std::string(282, 'y') + "\n");
  // Every reply read is logged, the dropped ones too; the late one was never read.
  const std::string log = Log();
  EXPECT_NE(log.find(" D ServerAutoDiscovery received: kvRLAServer:onlyone\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("late"), std::string::npos);
}

TEST_F(DiscoveryTest, NobodyAnsweringGivesTrueAndNoServer) {
  const ChildResult child = InOwnNetworkNamespace(true, [&] {
    std::vector<ServerInfo> servers{{"stale", 1, ""}};
    return Describe(kvrlaclient::CServerAutoDiscovery().Discover(servers), servers);
  });
  if (child.exit_code == kNoNamespace) GTEST_SKIP() << "no network namespace of our own can be made here";
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.output, "sent\n");
}

TEST_F(DiscoveryTest, ARequestThatCannotBeSentGivesFalseAndAnErrorLine) {
  // No route for the group on the namespace's loopback: the datagram can't leave.
  const ChildResult child = InOwnNetworkNamespace(false, [&] {
    std::vector<ServerInfo> servers;
    return Describe(kvrlaclient::CServerAutoDiscovery().Discover(servers), servers);
  });
  if (child.exit_code == kNoNamespace) GTEST_SKIP() << "no network namespace of our own can be made here";
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.output, "not sent\n");
  EXPECT_NE(Log().find(" E ServerAutoDiscovery::send message to socket error\r\n"), std::string::npos) << Log();
}

// --- Verification --------------------------------------------------------------------------------

// One test for the three outcomes: the library keeps the certificate it first saw for a host
// beside itself, so test processes running side by side must not each bring their own.
TEST(VerifyServer, SucceedsFailsWithTheFaultTextOrFailsOnAnUnreachablePort) {
  Dl_info info{};
  ASSERT_TRUE(::dladdr(reinterpret_cast<const void*>(&Log), &info) && info.dli_fname);
  fs::remove(fs::canonical(info.dli_fname).parent_path() / "userCertPins.txt");
  const kvrlatest::KeyCert cert = kvrlatest::MakeCert({.ips = {"127.0.0.1"}});
  const std::string result = kvrlatest::SoapHttpResponse(
      kvrlatest::RpcResponse("GetReleaseInfo", "<GetReleaseInfoResult></GetReleaseInfoResult>"));
  const std::string fault = kvrlatest::SoapHttpResponse(
      kvrlatest::FaultEnvelope("Server is not ready.", kvrlatest::HResultEntry("0x80040408")),
      "HTTP/1.1 500 Internal Server Error");
  struct Case {
    std::string name;
    std::string response;  // none: nobody listens on the port
    bool succeeded;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"a call that succeeds counts whatever it returns", result, true, ""},
      {"a fault gives its text", fault, false, "Server is not ready."},
      {"an unreachable port is a failed call with the library's text", "", false, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<kvrlatest::TlsTestServer> server;
    if (!c.response.empty()) server.emplace(cert, kvrlatest::Answer(c.response));
    const std::uint16_t port = server ? server->Port() : kvrlatest::ClosedPort();
    bool succeeded = !c.succeeded;
    std::string text = "old";
    EXPECT_TRUE(kvrlaclient::VerifyServer("127.0.0.1", port, succeeded, text));
    EXPECT_EQ(succeeded, c.succeeded);
    if (c.fault == "*") {
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, "old");
    } else {
      EXPECT_EQ(text, c.fault);
    }
    if (server) {
      ASSERT_EQ(server->Requests().size(), 1u);
      EXPECT_NE(server->Requests()[0].find("GetReleaseInfo"), std::string::npos);
    }
  }
}

}  // namespace
