#include "ssl.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "file/regular_file.h"
#include "file/write.h"
#include "log.h"
#include "module.h"
#include "net/socket.h"
#include "text/utf.h"

namespace kvrla {

namespace {

std::mutex g_client_mutex;
sslClient* g_client = nullptr;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// --- The socket wrapper -------------------------------------------------------------------

int BioFd(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int BioWrite(BIO* b, const char* data, int length) {
  BIO_clear_retry_flags(b);
  // MSG_NOSIGNAL: a peer that has gone gives EPIPE here instead of ending the process.
  const ssize_t n = ::send(BioFd(b), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int BioRead(BIO* b, char* data, int length) {
  BIO_clear_retry_flags(b);
  const ssize_t n = ::recv(BioFd(b), data, static_cast<std::size_t>(length), 0);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

int BioPuts(BIO* b, const char* text) { return BioWrite(b, text, static_cast<int>(std::strlen(text))); }

long BioCtrl(BIO* b, int command, long, void* ptr) {
  switch (command) {
    case BIO_C_GET_FD:
      if (ptr) *static_cast<int*>(ptr) = BioFd(b);
      return BioFd(b);
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int BioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

int BioDestroy(BIO*) { return 1; }  // the socket belongs to the connection, not to the wrapper

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kvrla socket");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_puts(m, BioPuts);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
      BIO_meth_set_destroy(m, BioDestroy);
    }
    return m;
  }();
  return method;
}

// --- Pins of self-signed server certificates ---------------------------------------------

std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = kvtext::AsciiLower(c);
  return out;
}

// The pin of `host` in the pin file.
std::optional<std::string> FindPin(const std::string& host) {
  std::string content;
  // A file that cannot be opened holds no pin; a read that fails midway leaves what was read.
  kvfile::ReadRegular(PinsPath(), content);
  return PinIn(content, host);
}

enum class PinWrite { kWritten, kCannotOpen, kWriteFailed };

PinWrite AppendPin(const std::string& host, const std::string& fingerprint, long& result) {
  // Never through a link: the pin goes into the library's own folder or nowhere.
  const int fd = kvfile::OpenRegular(PinsPath(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0) return PinWrite::kCannotOpen;
  const std::string line = LowerAscii(host) + ' ' + fingerprint + '\n';
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  result = static_cast<long>(n);
  const bool ok = ::close(fd) == 0 && n == static_cast<ssize_t>(line.size());
  return ok ? PinWrite::kWritten : PinWrite::kWriteFailed;
}

// The certificate names the host: a dotted IPv4 host by an IP entry of its subjectAltName,
// any other host by a DNS entry equal to it (letters in any case). The subject's common
// name does not count.
bool NamesHost(X509* cert, const std::string& host, bool wildcards) {
  if (kvnet::ParseDottedIPv4(host)) return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
  unsigned flags = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
  flags |= wildcards ? X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS : X509_CHECK_FLAG_NO_WILDCARDS;
  return X509_check_host(cert, host.data(), host.size(), flags, nullptr) == 1;
}

bool WithinValidity(X509* cert) {
  return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

void LogRefusal(const std::string& host, const char* reason) {
  LogError("sslConnection - server certificate of '" + LogSafe(host) + "' refused: " + reason);
}

}  // namespace

std::optional<std::string> PinIn(std::string_view pins, std::string_view host) {
  const std::string key = LowerAscii(host);
  std::size_t pos = 0;
  while (pos < pins.size()) {
    auto end = pins.find('\n', pos);
    if (end == std::string_view::npos) end = pins.size();
    std::string_view line = pins.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto space = line.rfind(' ');
    if (space != std::string_view::npos && line.substr(0, space) == key) return std::string(line.substr(space + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

// --- sslClient -----------------------------------------------------------------------------

bool ExportRoots(const std::string& path) {
  BioPtr in(BIO_new_file(RootStorePath().c_str(), "r"));
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!in || !out) {
    ERR_clear_error();
    return false;
  }
  int count = 0;
  bool ok = true;
  while (X509Ptr cert{PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)}) {
    if (PEM_write_bio_X509(out.get(), cert.get()) != 1) {
      ok = false;
      break;
    }
    ++count;
  }
  ERR_clear_error();  // the end of the store is reported as an error
  if (!ok || count == 0) return false;
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  if (size <= 0) return false;
  // Replaced whole, so that no reader sees half a file; readable by everyone, as always.
  const std::string_view exported(data, static_cast<std::size_t>(size));
  return kvfile::ReplaceFile(path, exported, kvfile::FileMode::Fixed(0644)).Ok();
}

sslClient::sslClient() {
  valid_ = false;
  OPENSSL_init_ssl(0, nullptr);
  context_ = SSL_CTX_new(TLS_client_method());
  if (!context_) {
    ERR_clear_error();
    status_ = kSslRootsFailed;
    return;
  }
  const std::string roots = RootPemPath();
  if (!ExportRoots(roots) || SSL_CTX_load_verify_locations(context_, roots.c_str(), nullptr) != 1) {
    ERR_clear_error();
    status_ = kSslRootsFailed;
    return;
  }
  // The server check follows the handshake; the context only limits the depth and the
  // protocol: TLS 1.2 and later, with the library's default ciphers.
  SSL_CTX_set_verify_depth(context_, 1);
  SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_options(context_, SSL_OP_ALL);
  if (SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    status_ = kSslRootsFailed;
    return;
  }
  // The pool seeds itself from the system; it must be ready before any key is made.
  if (RAND_status() != 1 && (RAND_poll() != 1 || RAND_status() != 1)) {
    ERR_clear_error();
    status_ = kSslRandomFailed;
    return;
  }
  valid_ = true;
}

sslClient::~sslClient() {
  if (!cleaned_up_) Cleanup();
}

void sslClient::Cleanup() {
  if (cleaned_up_) return;
  cleaned_up_ = true;
  SSL_CTX_free(context_);
  context_ = nullptr;
  valid_ = false;
}

namespace {
// Registered after the TLS library has registered its own exit handler, so the client goes
// before the library is torn down (and when the library is unloaded).
struct ReleaseAtExit {
  ~ReleaseAtExit() { ReleaseSslClient(); }
};
}  // namespace

sslClient* GetSslClient() {
  OPENSSL_init_ssl(0, nullptr);
  static ReleaseAtExit release_at_exit;
  std::lock_guard guard(g_client_mutex);
  if (!g_client) {
    g_client = new (std::nothrow) sslClient();
    if (!g_client) LogError("new sslClient is null");
  }
  return g_client;
}

void DestroySslClient() {
  std::lock_guard guard(g_client_mutex);
  delete g_client;
  g_client = nullptr;
}

void ReleaseSslClient() {
  std::lock_guard guard(g_client_mutex);
  if (!g_client) return;
  g_client->Cleanup();
  delete g_client;
  g_client = nullptr;
}

BIO* NewSocketBio(int fd) {
  BIO_METHOD* method = SocketMethod();
  BIO* b = method ? BIO_new(method) : nullptr;
  if (b) BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  return b;
}

// --- sslConnection -------------------------------------------------------------------------

sslConnection::sslConnection(std::string host, std::int32_t port, SSL_CTX* context)
    : port_(port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0),
      host_(std::move(host)),
      context_(context) {
  valid_ = !host_.empty() && port_ != 0 && context_;
}

sslConnection::~sslConnection() {
  if (ssl_) SSL_free(ssl_);  // frees the socket wrapper too
  ERR_clear_error();
  CloseSocket();
}

void sslConnection::SetNonBlocking(bool on) {
  non_blocking_ = on;
  if (on) {
    connect_timeout_ = 5;
    handshake_wait_limit_ = 3;
  }
}

void sslConnection::CloseSocket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

std::uint32_t sslConnection::MakeConnection() {
  using std::chrono::seconds;
  valid_ = false;
  if (!context_ || host_.empty() || port_ == 0) return status_ = kSslConnectFailed;

  // 1. TCP connect.
  const auto address = kvnet::ResolveIPv4(host_);
  if (!address) return status_ = kSslHostNotFound;
  auto connected = kvnet::ConnectWithTimeout(*address, port_, seconds(connect_timeout_ > 0 ? connect_timeout_ : 5));
  switch (connected.status) {
    case kvnet::ConnectStatus::kConnected: break;
    case kvnet::ConnectStatus::kRefused:
    case kvnet::ConnectStatus::kNotReady: return status_ = kSslRefused;
    case kvnet::ConnectStatus::kNetworkUnreachable: return status_ = kSslNetUnreachable;
    case kvnet::ConnectStatus::kOtherError: return status_ = kSslOther;
    case kvnet::ConnectStatus::kNoSocket:
    case kvnet::ConnectStatus::kTimedOut: return status_ = kSslConnectFailed;
  }
  socket_ = connected.socket.Release();

  // 2. The TLS connection on the socket.
  ssl_ = SSL_new(context_);
  if (!ssl_) {
    CloseSocket();
    return status_ = kSslNoConnection;
  }
  bio_ = NewSocketBio(socket_);
  if (!bio_) {
    CloseSocket();
    return status_ = kSslNoBio;
  }
  SSL_set_bio(ssl_, bio_, bio_);
  if (non_blocking_) SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  // 3. Handshake, waiting for the socket as the TLS library asks.
  int failed_waits = 0;
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(ssl_);
    if (rc == 1) break;
    const int error = SSL_get_error(ssl_, rc);
    kvnet::WaitResult wait = kvnet::WaitResult::kFailed;
    if (error == SSL_ERROR_WANT_READ)
      wait = kvnet::WaitReadable(socket_, seconds(connect_timeout_));
    else if (error == SSL_ERROR_WANT_WRITE)
      wait = kvnet::WaitWritable(socket_, seconds(connect_timeout_));
    const bool retry = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    if (retry && (wait == kvnet::WaitResult::kReady || ++failed_waits <= handshake_wait_limit_)) continue;
    switch (error) {
      case SSL_ERROR_SSL: status_ = kSslProtocol; break;
      case SSL_ERROR_WANT_READ: status_ = kSslWantRead; break;
      case SSL_ERROR_WANT_WRITE: status_ = kSslWantWrite; break;
      case SSL_ERROR_WANT_X509_LOOKUP: status_ = kSslCertRefused; break;
      case SSL_ERROR_SYSCALL: status_ = kSslSyscall; break;
      case SSL_ERROR_ZERO_RETURN: status_ = kSslTimedOut; break;
      default: status_ = kSslOther; break;
    }
    ERR_clear_error();
    CloseSocket();
    return status_;
  }

  // 4. The server's certificate.
  if (!CheckServer()) return status_ = kSslCertRefused;
  status_ = kSslOk;
  valid_ = true;
  return 0;
}

bool sslConnection::CheckServer() {
  X509Ptr cert(SSL_get1_peer_certificate(ssl_));
  if (!cert) {
    LogRefusal(host_, "the server sent no certificate");
    return false;
  }

  const std::string user_certs = UserCertsPath();
  if (!FileExists(user_certs)) ExportRoots(user_certs);

  int error = X509_V_ERR_UNSPECIFIED;
  bool verified = false;
  if (X509_STORE* store = X509_STORE_new()) {
    // A damaged or missing file leaves the store short of certificates; the verification
    // then still tells a self-signed certificate apart.
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file()))
      X509_LOOKUP_load_file(lookup, user_certs.c_str(), X509_FILETYPE_PEM);
    if (X509_STORE_CTX* ctx = X509_STORE_CTX_new()) {
      if (X509_STORE_CTX_init(ctx, store, cert.get(), nullptr) == 1) {
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
        verified = X509_verify_cert(ctx) == 1;
        error = X509_STORE_CTX_get_error(ctx);
      }
      X509_STORE_CTX_free(ctx);
    }
    X509_STORE_free(store);
  }
  ERR_clear_error();

  if (verified) {
    // A certificate that chains to a trusted root proves its owner's name only.
    if (NamesHost(cert.get(), host_, true)) return true;
    LogRefusal(host_, "it does not name the host");
    return false;
  }
  if (error != X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
    LogRefusal(host_, X509_verify_cert_error_string(error));
    return false;
  }

  // Self-signed: trusted on first use for the host it names, and from then on only as long
  // as that host presents the very same certificate. It never vouches for anything else.
  status_ = kSslSelfSigned;
  if (!WithinValidity(cert.get())) {
    LogRefusal(host_, "it is outside its validity period");
    return false;
  }
  if (X509_verify(cert.get(), X509_get0_pubkey(cert.get())) != 1) {
    ERR_clear_error();
    LogRefusal(host_, "its signature does not verify");
    return false;
  }
  const std::string fingerprint = Fingerprint(cert.get());
  if (fingerprint.empty()) return false;
  if (const auto pin = FindPin(host_)) {
    if (*pin == fingerprint) return true;
    LogRefusal(host_, "it differs from the certificate accepted before for this host");
    return false;
  }
  if (!NamesHost(cert.get(), host_, false)) {
    LogRefusal(host_, "it does not name the host");
    return false;
  }
  long result = 0;
  switch (AppendPin(host_, fingerprint, result)) {
    case PinWrite::kWritten: return true;
    case PinWrite::kCannotOpen: return false;
    case PinWrite::kWriteFailed:
      LogError("Error: " + HexLower(static_cast<std::uint32_t>(result)) +
               ": Failed to write the certificate to the users trusted cert file.\n");
      ERR_clear_error();
      return false;
  }
  return false;
}

std::int32_t sslConnection::SSLWrite(const void* buffer, std::int32_t length) {
  if (!ssl_ || socket_ < 0) return static_cast<std::int32_t>(status_ = kSslOther);
  if (write_blocked_) return 0;
  ERR_clear_error();
  const int n = SSL_write(ssl_, buffer, length);
  if (n > 0) return n;
  switch (SSL_get_error(ssl_, n)) {
    case SSL_ERROR_WANT_READ:
      status_ = kSslWantRead;
      write_blocked_ = true;
      break;
    case SSL_ERROR_WANT_WRITE: status_ = kSslWantWrite; break;
    case SSL_ERROR_ZERO_RETURN: status_ = kSslSyscall; break;
    default: status_ = kSslOther; break;
  }
  ERR_clear_error();
  return static_cast<std::int32_t>(status_);
}

std::int32_t sslConnection::SSLRead(void* buffer, std::int32_t length) {
  if (!ssl_ || socket_ < 0) return static_cast<std::int32_t>(status_ = kSslOther);
  if (read_blocked_) return 0;
  ERR_clear_error();
  auto* out = static_cast<char*>(buffer);
  std::int32_t total = 0;
  while (total < length) {
    const int n = SSL_read(ssl_, out + total, length - total);
    if (n > 0) {
      total += n;
      if (SSL_pending(ssl_) <= 0) break;
      continue;
    }
    switch (SSL_get_error(ssl_, n)) {
      case SSL_ERROR_WANT_READ: status_ = kSslWantRead; break;
      case SSL_ERROR_WANT_WRITE:
        status_ = kSslWantWrite;
        read_blocked_ = true;
        break;
      case SSL_ERROR_ZERO_RETURN: status_ = kSslSyscall; break;
      default: status_ = kSslOther; break;
    }
    ERR_clear_error();
    break;
  }
  return total > 0 ? total : static_cast<std::int32_t>(status_);
}

namespace {
bool WaitResultToBool(kvnet::WaitResult r, std::uint32_t& status) {
  switch (r) {
    case kvnet::WaitResult::kReady: return true;
    case kvnet::WaitResult::kNotReady: status = kSslOther; return false;
    case kvnet::WaitResult::kTimedOut: status = kSslTimedOut; return false;
    case kvnet::WaitResult::kFailed: return false;
  }
  return false;
}
}  // namespace

bool sslConnection::WaitWritable(std::int32_t seconds) {
  if (seconds < 0) return false;
  const bool ready = WaitResultToBool(kvnet::WaitWritable(socket_, std::chrono::seconds(seconds)), status_);
  // The write a read was waiting for can go now; the flag must not outlive the condition.
  if (ready) read_blocked_ = false;
  return ready;
}

bool sslConnection::WaitReadable(std::int32_t seconds) {
  if (seconds < 0) return false;
  const bool ready = WaitResultToBool(kvnet::WaitReadable(socket_, std::chrono::seconds(seconds)), status_);
  if (ready) write_blocked_ = false;
  return ready;
}

int sslConnection::Pending() const { return ssl_ ? SSL_pending(ssl_) : 0; }

void sslConnection::Close() {
  if (ssl_ && socket_ >= 0 && SSL_is_init_finished(ssl_)) {
    SSL_shutdown(ssl_);  // one call: the peer's answer is not waited for
    ERR_clear_error();
  }
  CloseSocket();
}

}  // namespace kvrla
