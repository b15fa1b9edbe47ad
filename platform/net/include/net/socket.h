// TCP sockets with time-outs: address look-up, a non-blocking connect that gives up after a
// time-out, and waits for readability and writability.
//
// Everything is IPv4, as the system's peers are. Sockets are made non-blocking and
// close-on-exec; a socket stays non-blocking after the connect.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kvnet {

/// Owns one socket descriptor.
class Socket {
 public:
  Socket() noexcept = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }
  /// Gives the descriptor to the caller.
  int Release() noexcept { return std::exchange(fd_, -1); }
  void Close() noexcept;

 private:
  int fd_ = -1;
};

/// The address of a host given in dotted IPv4 form ("127.0.0.1"): four decimal numbers of
/// 0 to 255 separated by points, nothing else.
std::optional<in_addr> ParseDottedIPv4(std::string_view host);

/// Whether `host` can be a host name: 1 to 253 characters, each a letter, digit, '-', '_' or
/// '.'. Anything else (blanks, line breaks, nulls, '%') is never handed to the resolver, so
/// that a name cannot smuggle text into a request or query the network with junk.
bool IsPlainHostName(std::string_view host);

/// The host's IPv4 address: a dotted address as it stands, else the first IPv4 address of a
/// name look-up. Nothing when the name is not plain (see above) or does not resolve.
std::optional<in_addr> ResolveIPv4(std::string_view host);

enum class ConnectStatus {
  kConnected,
  kNoSocket,            // no socket could be made
  kTimedOut,            // the wait for the connect ran out or failed
  kNotReady,            // the wait ended without the socket becoming ready
  kRefused,             // the peer refused the connection
  kNetworkUnreachable,  // no route to the network
  kOtherError,
};

struct ConnectResult {
  ConnectStatus status = ConnectStatus::kNoSocket;
  Socket socket;  // valid only when connected
  int error = 0;  // errno of the failure, 0 when none
};

/// Connects to `address`:`port` without blocking longer than `timeout`. A connect that is
/// refused while the caller waits is found through the socket's error, not taken for a
/// connected socket.
ConnectResult ConnectWithTimeout(const in_addr& address, std::uint16_t port, std::chrono::milliseconds timeout);

enum class WaitResult {
  kReady,
  kNotReady,  // the socket was reported, but only with an error or hang-up condition
  kTimedOut,
  kFailed,
};

/// Waits at most `timeout` for the socket to become readable (writable). A negative
/// time-out fails at once.
WaitResult WaitReadable(int fd, std::chrono::milliseconds timeout);
WaitResult WaitWritable(int fd, std::chrono::milliseconds timeout);

}  // namespace kvnet
