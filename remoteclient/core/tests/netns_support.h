// Running code in a network namespace of the test's own (loopback up, optionally with a
// multicast route on it), and a discovery responder inside it. The request datagram of the
// discovery never reaches a real network from here.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvrlaclient/discovery.h"

namespace netnstest {
inline bool SetUpLoopback(bool multicast_route) {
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
inline bool OnlyLoopbackVisible() {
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
inline ChildResult InOwnNetworkNamespace(bool multicast_route, const std::function<std::string()>& body) {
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

}  // namespace netnstest
