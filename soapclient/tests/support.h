// Test peers on the loopback: certificates made at run time, a small HTTPS server on a
// thread of the test, "openssl s_server" as a child process, and sockets that refuse or
// never answer. Nothing here leaves 127.0.0.0/8.
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kvrlatest {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view data);
/// A fresh folder for the current test below the test program's temporary folder.
std::string FolderForThisTest(const std::string& suffix = "");

// --- Certificates ----------------------------------------------------------------------------

struct KeyCert {
  KeyCert() = default;
  KeyCert(KeyCert&& o) noexcept;
  KeyCert& operator=(KeyCert&& o) noexcept;
  KeyCert(const KeyCert&) = delete;
  ~KeyCert();
  std::string CertPem() const;
  std::string KeyPem() const;
  /// Writes cert and key into `folder`/`name`.crt and .key; returns the two paths.
  std::pair<std::string, std::string> WriteTo(const std::string& folder, const std::string& name) const;

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

struct CertSpec {
  std::string common_name = "test";
  std::vector<std::string> dns;  // subjectAltName DNS entries
  std::vector<std::string> ips;  // subjectAltName IP entries
  int not_before_days = -1;
  int not_after_days = 30;
  bool ca = false;
  const KeyCert* issuer = nullptr;  // null: self-signed
};

KeyCert MakeCert(const CertSpec& spec);

// --- Sockets ------------------------------------------------------------------------------------

/// A port of 127.0.0.1 on which nothing listens.
std::uint16_t ClosedPort();

/// A listener whose accept queue is full, so that further connects are never answered.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

/// A listener that accepts TCP connections (the kernel does) and never says a word.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// --- The HTTPS test server ------------------------------------------------------------------

/// One accepted TLS connection, as the handler sees it.
class TlsTestServer;

class ServerConnection {
 public:
  ServerConnection(TlsTestServer* server, SSL* ssl) : server_(server), ssl_(ssl) {}
  /// Reads one HTTP request: the headers and as many body bytes as Content-Length says.
  std::string ReadRequest();
  /// Sends bytes as they stand (one TLS record per call).
  bool Send(std::string_view bytes);
  /// Sends `bytes` in pieces of `piece` bytes with `pause` between them.
  bool SendInPieces(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause);

 private:
  TlsTestServer* server_;
  SSL* ssl_;
};

class TlsTestServer {
 public:
  using Handler = std::function<void(ServerConnection&)>;
  /// Serves on 127.0.0.1 with `cert` (and `chain` after it), one connection at a time.
  TlsTestServer(const KeyCert& cert, Handler handler, std::vector<const KeyCert*> chain = {});
  ~TlsTestServer();
  std::uint16_t Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  /// The requests read by ReadRequest so far.
  std::vector<std::string> Requests() const;
  void RecordRequest(std::string request);

 private:
  void Run();

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

/// Handler that reads the request and answers with `response`, then closes.
TlsTestServer::Handler Answer(std::string response);

/// An HTTP response text: status line, headers (each ended by CR LF), empty line, body.
std::string HttpResponse(std::string_view status_line, std::string_view headers, std::string_view body);
/// A 200 response carrying `envelope` as text/xml with its Content-Length.
std::string SoapHttpResponse(std::string_view envelope, std::string_view status_line = "HTTP/1.1 200 OK");
/// The rpc response envelope of `method` with accessors given as raw XML.
std::string RpcResponse(std::string_view method, std::string_view accessors);
/// A SOAP fault envelope; `detail` is raw XML inside <detail> (none when empty).
std::string FaultEnvelope(std::string_view fault_string, std::string_view detail);
/// The detail entry "HRESULT" in the service namespace.
std::string HResultEntry(std::string_view text);

inline constexpr char kServiceNamespace[] = "http://kvxml.invalid/KVXMLRemote/2.1";

/// Another process that holds the flock of `lock_file` until it is killed.
class OtherProcessHoldingLock {
 public:
  explicit OtherProcessHoldingLock(const std::string& lock_file);
  ~OtherProcessHoldingLock() { Kill(); }
  bool Holding() const { return pid_ > 0; }
  /// Ends it without any release of the lock.
  void Kill();

 private:
  pid_t pid_ = -1;
};

// --- openssl s_server -----------------------------------------------------------------------

/// "openssl s_server" on 127.0.0.1 with the given certificate and key files, as a child
/// process that is ended (by its process id) when the object goes.
class SServer {
 public:
  SServer(const std::string& cert_file, const std::string& key_file, const std::string& work_folder);
  ~SServer();
  std::uint16_t Port() const { return port_; }
  bool Running() const { return port_ != 0; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kvrlatest
