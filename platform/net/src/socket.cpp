/*
 * Opens IPv4 TCP connections and waits on descriptors, with a steady-clock deadline bounding each
 * poll. A connect and the public waits share one poll loop, PollOne, which restarts after signals
 * without extending the wait. ResolveIPv4 turns text into an address, trying the dotted form
 * before the resolver, and ConnectWithTimeout takes that address with a port. Connect failures
 * come back as a status plus an errno value, and the Socket owner closes the descriptor on every
 * path that does not hand it out.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

namespace kvnet {

namespace {

using Clock = std::chrono::steady_clock;

// poll() for one descriptor that resumes after signals with the time that is left.
int PollOne(int fd, short events, std::chrono::milliseconds timeout, short& revents) {
  // A year is as good as forever, and keeps the deadline from overflowing.
  const auto deadline = Clock::now() + std::min(timeout, std::chrono::milliseconds(std::chrono::hours(24 * 366)));
  // The time left is worked out afresh on each pass, so signals cannot stretch the wait. After the
  // deadline it may be negative, which becomes a poll of 0: one last look without blocking.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // poll() takes an int: longer waits go in steps.
    const auto step = std::min<std::chrono::milliseconds::rep>(left.count(), std::numeric_limits<int>::max());
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, step > 0 ? static_cast<int>(step) : 0);
    if (rc < 0 && errno == EINTR) continue;
    // An int holds about 24.8 days of milliseconds. With 30 days asked, the first poll ends after
    // 24.8 with nothing ready, and the loop goes on for the rest.
    if (rc == 0 && left.count() > step) continue;
    revents = p.revents;
    return rc;
  }
}

// A time-out of zero is allowed and only looks. poll() reports errors and hang-ups unasked, so the
// event itself is tested: a hang-up alone gives kNotReady, a hang-up together with the event gives
// kReady.
WaitResult WaitFor(int fd, short event, std::chrono::milliseconds timeout) {
  if (timeout.count() < 0 || fd < 0) return WaitResult::kFailed;
  short revents = 0;
  const int rc = PollOne(fd, event, timeout, revents);
  if (rc < 0) return WaitResult::kFailed;
  if (rc == 0) return WaitResult::kTimedOut;
  return (revents & event) ? WaitResult::kReady : WaitResult::kNotReady;
}

ConnectStatus StatusOfError(int error) {
  switch (error) {
    case ECONNREFUSED: return ConnectStatus::kRefused;
    case ENETUNREACH: return ConnectStatus::kNetworkUnreachable;
    default: return ConnectStatus::kOtherError;
  }
}

}  // namespace

void Socket::Close() noexcept {
  // The member becomes -1 before the close, so a second Close() or the destructor cannot close a
  // number the system has since given to something else.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<in_addr> ParseDottedIPv4(std::string_view host) {
  // inet_pton takes exactly the four-part dotted form; the copy gives it a terminated text
  // and keeps an embedded null from cutting the host short.
  if (host.empty() || host.size() > 15 || host.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(host);
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address;
}

// The ranges are compared directly rather than through the locale, so bytes outside ASCII are
// refused everywhere.
bool IsPlainHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::optional<in_addr> ResolveIPv4(std::string_view host) {
  if (auto dotted = ParseDottedIPv4(host)) return dotted;
  if (!IsPlainHostName(host)) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<in_addr> result;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr) {
      // The address is copied out, since the list it lies in is freed below.
      result = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      break;
    }
  }
  ::freeaddrinfo(found);
  return result;
}

// The socket stays in the local `s` until the connect is known to have succeeded; any earlier
// return closes it and leaves the result's socket empty.
ConnectResult ConnectWithTimeout(const in_addr& address, std::uint16_t port, std::chrono::milliseconds timeout) {
  ConnectResult r;
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.Valid()) {
    r.status = ConnectStatus::kNoSocket;
    r.error = errno;
    return r;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  int rc;
  do {
    rc = ::connect(s.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    r.status = ConnectStatus::kConnected;
    r.socket = std::move(s);
    return r;
  }
  // EINPROGRESS is the normal answer of a non-blocking connect still under way; any other error is
  // final.
  if (errno != EINPROGRESS) {
    r.error = errno;
    r.status = StatusOfError(r.error);
    return r;
  }
  short revents = 0;
  rc = PollOne(s.Get(), POLLIN | POLLOUT, timeout, revents);
  if (rc <= 0) {
    // A failed poll also gives kTimedOut; the error field tells it from a real time-out, which
    // carries ETIMEDOUT.
    r.error = rc < 0 ? errno : ETIMEDOUT;
    r.status = ConnectStatus::kTimedOut;
    return r;
  }
  // A refused connect also wakes the wait (with an error condition and often as writable):
  // only the socket's pending error tells the two apart.
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
  if (error != 0) {
    r.error = error;
    r.status = StatusOfError(error);
    return r;
  }
  if (!(revents & (POLLIN | POLLOUT))) {
    r.status = ConnectStatus::kNotReady;
    return r;
  }
  r.status = ConnectStatus::kConnected;
  r.socket = std::move(s);
  return r;
}

WaitResult WaitReadable(int fd, std::chrono::milliseconds timeout) { return WaitFor(fd, POLLIN, timeout); }
WaitResult WaitWritable(int fd, std::chrono::milliseconds timeout) { return WaitFor(fd, POLLOUT, timeout); }

}  // namespace kvnet
