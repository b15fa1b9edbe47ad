/*
 * Finds servers by multicast and, separately, checks that a given server answers a SOAP call.
 * Discover sends one request, lets Listen gather raw replies for a fixed time, closes the socket
 * and only then has ParseDiscoveryReply sort out the usable ones. For both Discover and
 * VerifyServer the return value says whether the attempt could be carried out, not whether it
 * found a good server; that is in the output arguments.
 */
#include "kvrlaclient/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "KVRLASoapCli.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "kvrlaclient/logger.h"
#include "log_text.h"
#include "text/utf.h"

namespace kvrlaclient {

namespace {

// Discover blocks its caller for about this long once the request is out, however soon the replies
// come.
constexpr auto kListenTime = std::chrono::milliseconds(700);
// Microseconds, not milliseconds: a silent network means up to about 1000 waits in the 700 ms
// window, and a wait begun just before its end overruns it by little.
constexpr auto kWaitSlice = std::chrono::microseconds(700);

class Socket {
 public:
  // Non-blocking, so a receive that finds nothing after all returns at once instead of holding
  // Listen beyond its time. A failed creation leaves a negative descriptor, which the user of the
  // class must test for.
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> Listen(int fd) {
  std::vector<std::string> replies;
  const auto start = std::chrono::steady_clock::now();
  // The extra byte leaves room for the zero written after a reply of the full size. A longer
  // datagram is cut to kDiscoveryReplyMax bytes and its rest is lost.
  char buffer[kDiscoveryReplyMax + 1];
  while (std::chrono::steady_clock::now() - start < kListenTime) {
    pollfd p{fd, POLLIN, 0};
    const timespec slice{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kWaitSlice).count()};
    // A timeout, an interrupting signal and an event without data all lead back to the clock test,
    // so none of them ends the listening early.
    if (::ppoll(&p, 1, &slice, nullptr) <= 0 || !(p.revents & POLLIN)) continue;
    const ssize_t n = ::recv(fd, buffer, kDiscoveryReplyMax, 0);
    if (n < 0) continue;  // errors of a single receive are ignored
    buffer[n] = '\0';
    replies.emplace_back(buffer, static_cast<std::size_t>(n));
    Logger::Instance().Debug("ServerAutoDiscovery received: " + ForLog(replies.back()));
  }
  return replies;
}

}  // namespace

// Splits at the first three colons only: "kvRLAServer:Alpha:8080:x:y" gives the name Alpha, port
// 8080 and the extra text "x:y". The tag matches in any ASCII case; the port's colon must be
// there, the extra part need not.
std::optional<ServerInfo> ParseDiscoveryReply(std::string_view reply) {
  // The reply is a C text: anything after a zero byte is not part of it.
  reply = reply.substr(0, reply.find('\0'));
  const auto first = reply.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = reply.find(':', first + 1);
  if (second == std::string_view::npos || !kvtext::EqualsIgnoreAsciiCase(reply.substr(0, first), "kvRLAServer"))
    return std::nullopt;
  ServerInfo info;
  info.name = std::string(reply.substr(first + 1, second - first - 1));
  const auto third = reply.find(':', second + 1);
  const std::string_view port = reply.substr(second + 1, third == std::string_view::npos ? std::string_view::npos
                                                                                          : third - second - 1);
  // The leading decimal number, as a C reader takes it (blanks and a sign before it).
  std::size_t at = port.find_first_not_of(" \t\n\v\f\r");
  if (at != std::string_view::npos) {
    if (port[at] == '+') ++at;
    // A port that can't be read doesn't reject the reply; info.port just keeps its initial value.
    // " +8080abc" gives 8080, while "99999999999" overflows 32 bits and changes nothing.
    std::int32_t value = 0;
    if (std::from_chars(port.data() + at, port.data() + port.size(), value).ec == std::errc()) info.port = value;
  }
  if (third != std::string_view::npos) info.extra = std::string(reply.substr(third + 1));
  return info;
}

// True with an empty list means that no usable reply came. Old entries are gone even when the call
// fails, and a server that replies twice is listed twice.
bool CServerAutoDiscovery::Discover(std::vector<ServerInfo>& servers) {
  Logger& log = Logger::Instance();
  try {
    servers.clear();
    // Declared outside the inner block so that the replies outlive the socket, which closes before
    // parsing starts.
    std::vector<std::string> replies;
    {
      const Socket socket;
      if (socket.fd() < 0) {
        log.Error("ServerAutoDiscovery error: create non-blocking socket");
        return false;
      }
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_ANY);
      // Port 0 lets the system pick a free port; servers can answer to it because it is the source
      // of the request.
      local.sin_port = 0;
      if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        log.Error("ServerAutoDiscovery::bind error");
        return false;
      }
      in_addr any{};
      any.s_addr = htonl(INADDR_ANY);
      if (::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof any) != 0) {
        log.Error("ServerAutoDiscovery::set IP multicast error");
        return false;
      }
      sockaddr_in group{};
      group.sin_family = AF_INET;
      group.sin_port = htons(kDiscoveryPort);
      ::inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
      // Leaves out the text's terminating zero, which is not sent.
      constexpr std::size_t kRequestSize = sizeof kDiscoveryRequest - 1;
      if (::sendto(socket.fd(), kDiscoveryRequest, kRequestSize, MSG_DONTROUTE,
                   reinterpret_cast<const sockaddr*>(&group), sizeof group) != static_cast<ssize_t>(kRequestSize)) {
        log.Error("ServerAutoDiscovery::send message to socket error");
        return false;
      }
      replies = Listen(socket.fd());
    }
    for (const std::string& reply : replies)
      if (auto info = ParseDiscoveryReply(reply)) servers.push_back(std::move(*info));
    return true;
  } catch (...) {
    return false;
  }
}

// A server that answers with a fault still returns true, with succeeded false and the fault text
// if there was one. False means the client couldn't be set up or something threw.
bool VerifyServer(const std::string& server, std::int32_t port, bool& succeeded, std::string& fault) {
  try {
    succeeded = false;
    fault.clear();
    SoapClient client;
    if (!client.Initialize()) return false;
    client.SetHostAndPort(server, port);
    kvcom::Variant result;
    BSTR text = nullptr;
    const HRESULT hr = client.InvokeSOAPMethod(u"GetReleaseInfo", nullptr, nullptr, 0, result, &text);
    if (FAILED(hr)) {
      if (text) fault = kvcom::BstrToUtf8(text);
      // Freed only after the text was copied into fault; SysFreeString accepts null, so a failure
      // without text needs no case of its own.
      SysFreeString(text);
      return true;
    }
    SysFreeString(text);
    succeeded = true;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kvrlaclient
