// The TLS layer: one client context per process (sslClient) and one connection per request
// (sslConnection), with the check of the server's certificate against the library's trust
// files. Internal failures are 32-bit status codes; they reach users only inside log lines
// and the transport's texts.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvrla {

enum SslStatus : std::uint32_t {
  kSslOk = 0,
  kSslNoStatus = 0xC0FFEEFF,
  kSslConnectFailed = 0xC0FFEE01,
  kSslHostNotFound = 0xC0FFEE02,
  kSslNoBio = 0xC0FFEE03,
  kSslNoConnection = 0xC0FFEE04,
  kSslCertRefused = 0xC0FFEE06,
  kSslWantRead = 0xC0FFEE07,
  kSslWantWrite = 0xC0FFEE08,
  kSslSyscall = 0xC0FFEE09,  // handshake: a system call failed; reads and writes: peer closed
  kSslOther = 0xC0FFEE0A,
  kSslTimedOut = 0xC0FFEE0B,  // waits: ran out; handshake: peer closed
  kSslProtocol = 0xC0FFEE0C,
  kSslRefused = 0xC0FFEE0D,
  kSslNetUnreachable = 0xC0FFEE0E,
  kSslSelfSigned = 0xC0FFEE20,
  kSslRootsFailed = 0xBEEF0004,
  kSslRandomFailed = 0xBEEF0005,
};

/// The process's TLS client context.
class sslClient {
 public:
  /// Sets the context up: TLS 1.2 or later with the library's default ciphers, the roots of
  /// the "ROOT" store exported to "root.pem" and loaded as CA file, the random pool checked.
  sslClient();
  virtual ~sslClient();
  sslClient(const sslClient&) = delete;
  sslClient& operator=(const sslClient&) = delete;

  bool IsValid() const noexcept { return valid_; }
  SSL_CTX* GetContext() const noexcept { return context_; }
  std::uint32_t GetStatus() const noexcept { return status_; }
  /// Frees the context (once); the destructor then has nothing left to do.
  void Cleanup();

 private:
  bool cleaned_up_ = false;
  std::uint32_t status_ = 0;
  bool valid_ = false;
  SSL_CTX* context_ = nullptr;
};

/// The process's client, made on first use; null (logged) when it cannot be allocated. Call
/// with the connection lock held.
sslClient* GetSslClient();
/// Destroys the process's client without clean-up, so that the next request makes a new one.
void DestroySslClient();
/// Runs the client's clean-up and destroys it, when there is one.
void ReleaseSslClient();

/// Writes the certificates of the "ROOT" store to `path` in PEM form, replacing the file.
/// False when the store cannot be read, holds no certificate, or the file cannot be written.
bool ExportRoots(const std::string& path);

/// The fingerprint pinned for `host` (any letter case) in the text of a pin file: one line
/// "host fingerprint" per accepted self-signed certificate, the first line of the host
/// counting.
std::optional<std::string> PinIn(std::string_view pins, std::string_view host);

/// A socket wrapper for the TLS library that never closes the socket and never raises
/// SIGPIPE when the peer has gone.
BIO* NewSocketBio(int fd);

/// One TLS connection to host:port.
class sslConnection {
 public:
  sslConnection(std::string host, std::int32_t port, SSL_CTX* context);
  virtual ~sslConnection();
  sslConnection(const sslConnection&) = delete;
  sslConnection& operator=(const sslConnection&) = delete;

  bool IsValid() const noexcept { return valid_; }
  void SetNonBlocking(bool on);
  /// Connects, shakes hands and checks the server; 0 or a status.
  std::uint32_t MakeConnection();
  /// Bytes written (above 0), 0 while a write waits for the socket to become readable, or a
  /// status (negative as a 32-bit number).
  std::int32_t SSLWrite(const void* buffer, std::int32_t length);
  /// Bytes read (above 0), 0 while a read waits for the socket to become writable, or a
  /// status. Drains what the TLS library holds, up to `length`.
  std::int32_t SSLRead(void* buffer, std::int32_t length);
  bool WaitWritable(std::int32_t seconds);
  bool WaitReadable(std::int32_t seconds);
  /// Whether the next wait should be for writability: a read asked the TLS library to write.
  bool ReadBlocked() const noexcept { return read_blocked_; }
  int Pending() const;
  void Close();
  std::uint32_t GetLastStatus() const noexcept { return status_; }

 private:
  bool CheckServer();
  void CloseSocket();

  std::uint32_t status_ = kSslNoStatus;
  bool non_blocking_ = false;
  std::int32_t connect_timeout_ = 5;
  std::int32_t handshake_wait_limit_ = 3;
  bool read_blocked_ = false;   // a TLS operation wants to write before reads can go on
  bool write_blocked_ = false;  // a TLS operation wants to read before writes can go on
  std::uint16_t port_ = 0;
  std::string host_;
  SSL* ssl_ = nullptr;
  BIO* bio_ = nullptr;  // owned by ssl_
  SSL_CTX* context_ = nullptr;
  int socket_ = -1;
  bool valid_ = false;
};

}  // namespace kvrla
