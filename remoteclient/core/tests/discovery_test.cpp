// Server discovery and verification. Discovery runs only in a child process that has made a
// network namespace of its own (loopback up, a multicast route on it): the request datagram
// never reaches any real network. The verification talks to a TLS test server on 127.0.0.1.
#include "kvrlaclient/discovery.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "KVRLASoapCli.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"
#include "netns_support.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using kvrlaclient::ServerInfo;
using netnstest::ChildResult;
using netnstest::InOwnNetworkNamespace;
using netnstest::kNoNamespace;
using netnstest::Responder;

// --- Parsing ------------------------------------------------------------------------------------

TEST(DiscoveryReply, FieldsAreSplitAtTheFirstThreeColons) {
  struct Case {
    std::string reply;
    std::optional<ServerInfo> info;
  };
  // The first field must be the whole word, compared without regard to case, so a trailing X or a
  // leading blank is refused. The second colon is required: "kvRLAServer:host1" gives nothing,
  // while "kvRLAServer:host1:" gives port 0. The port is read from its leading digits, after an
  // optional blank, so "80abc" is 80 and "port" is 0. What follows the third colon stays in one
  // piece, as "x:y" does. The last entry passes a length of 31 to keep the zero byte inside the
  // string; the text ends at that byte, so "hidden" never becomes extra text.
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

// Discovery's outcome as one text: the answer, then one line per server.
std::string Describe(bool sent, const std::vector<ServerInfo>& servers) {
  // The child process cannot change the test's variables, so its whole result has to travel back
  // as one text.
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
    // The restart comes last, when the folder and the ini are in place, so that the logger begins
    // with this test's settings. LogLevel=D is what lets the D lines into the log.
    kvrlaclient::Logger::RestartForTesting();
  }
  void TearDown() override {
    kvrlaclient::Logger::RestartForTesting();
    kvrlaclient::SetProgramFolderForTesting("");
  }
  // The log is an ordinary file, which a network namespace does not hide, so what the child wrote
  // can be read here once it has ended.
  std::string Log() const { return kvrlatest::ReadFile(folder_ + "Logs/kvappclilog.txt"); }

  std::string folder_;
};

TEST_F(DiscoveryTest, CollectsTheRepliesOfSevenHundredMillisecondsInArrivalOrder) {
  // The text before the filler is 18 bytes, so this reply is exactly 300 bytes long and the next
  // one 350. Both are expected back with 300 - 18 = 282 characters of extra text: a reply is read
  // up to 300 bytes and its tail is dropped.
  const std::string full = "kvRLAServer:big:9:" + std::string(300 - 18, 'x');
  const std::string longer = "kvRLAServer:cut:9:" + std::string(350 - 18, 'y');
  const ChildResult child = InOwnNetworkNamespace(true, [&] {
    Responder responder({"kvRLAServer:host1:7075", "KVRLASERVER:Host2:8080:x:y", "kvRLAServer:onlyone",
                         "kvRLAClient:host3:7075", "kvRLAServer:dup:1", "kvRLAServer:dup:1", "kvRLAServer:noport:abc",
                         full, longer},
                        "kvRLAServer:late:1");
    // This text has no "took=" part, so the parent stops at its ASSERT_NE and prints it.
    if (!responder.Ready()) return std::string("responder not ready");
    std::vector<ServerInfo> servers;
    const auto start = std::chrono::steady_clock::now();
    const bool sent = kvrlaclient::CServerAutoDiscovery().Discover(servers);
    const auto took = std::chrono::steady_clock::now() - start;
    // The responder is finished only after the clock has been read, so waiting for it does not
    // count as discovery time.
    const std::string request = responder.Finish();
    return "request=" + request + "\ntook=" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + "\n" +
           Describe(sent, servers);
  });
  // Where namespaces are not permitted the test is skipped, because discovery outside one would
  // send to a real network.
  if (child.exit_code == kNoNamespace) GTEST_SKIP() << "no network namespace of our own can be made here";
  ASSERT_EQ(child.exit_code, 0);
  const auto took_at = child.output.find("\ntook=");
  ASSERT_NE(took_at, std::string::npos) << child.output;
  EXPECT_EQ(child.output.substr(0, took_at), "request=kvRLAClient");
  const auto took_end = child.output.find('\n', took_at + 1);
  // The mark "\ntook=" is 6 characters long. With the expected request it stands at 19, so the
  // digits start at 25; for "705" the line ends at 28 and 28 - 19 - 6 = 3 characters are
  // converted.
  const long took = std::stol(child.output.substr(took_at + 6, took_end - took_at - 6));
  EXPECT_GE(took, 700);
  EXPECT_LT(took, 1400);  // the late reply was not waited for
  // Nine early replies give seven servers: "onlyone" lacks its second colon and host3 answers
  // under the wrong word. Equal replies are not merged, so dup appears twice.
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
    // The stale entry must be gone afterwards: Discover empties the caller's list even when it
    // finds nobody.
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
  // False is kept for a request that did not go out; silence from the servers still counts as
  // true.
  EXPECT_EQ(child.output, "not sent\n");
  EXPECT_NE(Log().find(" E ServerAutoDiscovery::send message to socket error\r\n"), std::string::npos) << Log();
}

// --- Verification --------------------------------------------------------------------------------

// One test for the three outcomes: the library keeps the certificate it first saw for a host
// beside itself, so test processes running side by side must not each bring their own.
TEST(VerifyServer, SucceedsFailsWithTheFaultTextOrFailsOnAnUnreachablePort) {
  Dl_info info{};
  // dladdr names the loaded file that contains Log, and the kept certificates lie in that file's
  // folder.
  ASSERT_TRUE(::dladdr(reinterpret_cast<const void*>(&Log), &info) && info.dli_fname);
  fs::remove(fs::canonical(info.dli_fname).parent_path() / "userCertPins.txt");
  // One certificate serves all the cases, since the first one seen for the host is the one kept.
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
    // Both outputs start with values that no case expects, so a call that leaves either of them
    // unset fails the test.
    bool succeeded = !c.succeeded;
    std::string text = "old";
    // True comes back in all three cases, even for a failed call; the outcome itself is in
    // succeeded and text.
    EXPECT_TRUE(kvrlaclient::VerifyServer("127.0.0.1", port, succeeded, text));
    EXPECT_EQ(succeeded, c.succeeded);
    // The star stands for wording that belongs to the library: it only has to be there and to have
    // replaced "old".
    if (c.fault == "*") {
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, "old");
    } else {
      EXPECT_EQ(text, c.fault);
    }
    if (server) {
      // Exactly one request must arrive, so a silent retry would fail here; the check also guards
      // the index below.
      ASSERT_EQ(server->Requests().size(), 1u);
      EXPECT_NE(server->Requests()[0].find("GetReleaseInfo"), std::string::npos);
    }
  }
}

}  // namespace
