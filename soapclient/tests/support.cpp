/*
 * Supplies what the tests need around the library: files and folders, certificates made on the
 * spot, listeners that misbehave in a chosen way, an HTTPS server in a thread, prepared SOAP
 * answers, and helper processes. MakeCert gives TlsTestServer its identity; the server's thread
 * takes one connection at a time and hands it to a handler, which reads the request through
 * ServerConnection and sends the answer. Reading also records the request under a mutex for the
 * test's thread. Listening sockets, threads and child processes belong to objects whose
 * destructors end them, so they must outlive the calls made against them.
 */
#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/leak_check.h"

extern char** environ;

namespace kvrlatest {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string and no error, which lets callers poll for a
// file that does not exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Works only inside a running test, since it asks for the current one. The folder is emptied on
// each call, so a second call in the same test needs another suffix or it wipes the first folder.
// Slashes, which parameterized tests have in their names, become underscores: "A/B.c/0" gives
// "A_B.c_0".
std::string FolderForThisTest(const std::string& suffix) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + suffix;
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string folder = kvtest::TempFolder() + "/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// --- Certificates ----------------------------------------------------------------------------

KeyCert::KeyCert(KeyCert&& o) noexcept : key(std::exchange(o.key, nullptr)), cert(std::exchange(o.cert, nullptr)) {}

// The swap hands the old key and certificate to the source, whose destructor frees them.
KeyCert& KeyCert::operator=(KeyCert&& o) noexcept {
  std::swap(key, o.key);
  std::swap(cert, o.cert);
  return *this;
}

// Both free functions accept null, which is what a moved-from object holds.
KeyCert::~KeyCert() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

namespace {
// Takes over the BIO and frees it. The text has to be copied first, since data points into the
// BIO's own buffer.
std::string BioText(BIO* b) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  ASSERT_NE(ext, nullptr) << value;
  // The certificate takes a copy of the extension, so the one made here still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}
}  // namespace

std::string KeyCert::CertPem() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  return BioText(b);
}

std::string KeyCert::KeyPem() const {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written unencrypted and can be loaded
  // without a prompt.
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(b);
}

std::pair<std::string, std::string> KeyCert::WriteTo(const std::string& folder, const std::string& name) const {
  const std::string c = folder + "/" + name + ".crt", k = folder + "/" + name + ".key";
  WriteFile(c, CertPem());
  WriteFile(k, KeyPem());
  return {c, k};
}

// Builds a P-256 certificate, signed by spec.issuer or by its own key when there is none. The
// order matters: the public key has to be set before the subject key identifier is computed from
// it, and the signature comes last because it covers everything else.
KeyCert MakeCert(const CertSpec& spec) {
  static std::atomic<long> serial{1000};
  KeyCert kc;
  kc.key = EVP_EC_gen("P-256");
  kc.cert = X509_new();
  X509* c = kc.cert;
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(c, 2);
  // The process id keeps serials apart between test programs running side by side. In process
  // 12345 the first certificate gets 2345 * 100000 + 1000 = 234501000.
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++ + 100000L * (::getpid() % 10000));
  // The days count from now and may be negative: -1 starts the validity 86400 seconds ago, and a
  // negative end makes an expired certificate.
  X509_gmtime_adj(X509_getm_notBefore(c), static_cast<long>(spec.not_before_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(c), static_cast<long>(spec.not_after_days) * 86400);
  X509_set_pubkey(c, kc.key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(c, spec.issuer ? X509_get_subject_name(spec.issuer->cert) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The extension code takes the issuer's key identifier from this context, so the issuer must
  // carry one; certificates made here do.
  X509V3_set_ctx(&ctx, spec.issuer ? spec.issuer->cert : c, c, nullptr, nullptr, 0);
  AddExtension(c, &ctx, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (spec.ca) AddExtension(c, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  AddExtension(c, &ctx, NID_subject_key_identifier, "hash");
  if (spec.issuer) AddExtension(c, &ctx, NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const auto& d : spec.dns) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& i : spec.ips) san += (san.empty() ? "IP:" : ",IP:") + i;
  if (!san.empty()) AddExtension(c, &ctx, NID_subject_alt_name, san);
  X509_sign(c, spec.issuer ? spec.issuer->key : kc.key, EVP_sha256());
  return kc;
}

// --- Sockets ------------------------------------------------------------------------------------

namespace {

// Binds to port 0, so the system picks a free port, and reads the choice back in host byte order.
// The caller owns the descriptor.
int LoopbackListener(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Starts a non-blocking connect; true when it completed within `ms`.
bool ConnectWithin(std::uint16_t port, int ms, int& fd) {
  // The descriptor goes to the caller even when the connection does not complete, so it has to be
  // closed in either case.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & POLLOUT);
}

}  // namespace

// Having just been given out by the system, the port is very likely unused, but nothing reserves
// it after the close.
std::uint16_t ClosedPort() {
  std::uint16_t port = 0;
  ::close(LoopbackListener(1, port));
  return port;
}

// Fills the accept queue of a listener that never accepts. The first connection not done within
// 200 ms shows that the queue is full; from then on a client's connect hangs instead of being
// refused. The completed connections stay open, because they are what fills the queue.
FullListener::FullListener() {
  fd_ = LoopbackListener(0, port_);
  for (int i = 0; i < 64; ++i) {
    int fd = -1;
    const bool done = ConnectWithin(port_, 200, fd);
    if (!done) {
      ::close(fd);
      return;
    }
    fillers_.push_back(fd);
  }
  ADD_FAILURE() << "the accept queue did not fill";
}

FullListener::~FullListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(fd_);
}

// The system completes connections from the backlog by itself, so a client connects but never
// receives a byte.
SilentListener::SilentListener() { fd_ = LoopbackListener(8, port_); }
SilentListener::~SilentListener() { ::close(fd_); }

// --- The HTTPS test server ------------------------------------------------------------------

namespace {

// A socket wrapper like the library's: no SIGPIPE when the client has gone.
int TestBioFd(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }
// A send timeout shows up as EAGAIN. It is marked as retryable, but ServerConnection::Send does
// not retry and reports failure.
int TestBioWrite(BIO* b, const char* d, int n) {
  BIO_clear_retry_flags(b);
  const ssize_t r = ::send(TestBioFd(b), d, static_cast<std::size_t>(n), MSG_NOSIGNAL);
  if (r < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(r);
}
// Here EAGAIN, the receive timeout, is not marked for retry, so a silent client ends the read with
// an error.
int TestBioRead(BIO* b, char* d, int n) {
  BIO_clear_retry_flags(b);
  const ssize_t r = ::recv(TestBioFd(b), d, static_cast<std::size_t>(n), 0);
  if (r < 0 && errno == EINTR) BIO_set_retry_read(b);
  return static_cast<int>(r);
}
// OpenSSL flushes the BIO during the handshake and takes anything but success as a failure; the
// other commands are answered with 0.
long TestBioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
int TestBioCreate(BIO* b) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialized.
  BIO_set_init(b, 1);
  return 1;
}
BIO* TestBio(int fd) {
  // Built once, on first use, and kept for the life of the program, since a BIO refers to its
  // method table as long as it lives.
  static BIO_METHOD* m = [] {
    BIO_METHOD* x = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "test socket");
    BIO_meth_set_write(x, TestBioWrite);
    BIO_meth_set_read(x, TestBioRead);
    BIO_meth_set_ctrl(x, TestBioCtrl);
    BIO_meth_set_create(x, TestBioCreate);
    return x;
  }();
  BIO* b = BIO_new(m);
  // The descriptor itself is stored in the pointer, not an address. The BIO does not own it, so
  // the caller closes it.
  BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  return b;
}

std::size_t ContentLengthOf(const std::string& headers) {
  std::string lower = headers;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break keeps the name from matching in the middle of another header. The
  // search text is 17 characters long, so the number starts at at + 17, where strtoul skips
  // blanks. Without the header the length is 0.
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
}

}  // namespace

// Reads until the blank line, then until the body is complete. With the blank line's break at 200
// and a content length of 50, it waits for 200 + 4 + 50 = 254 bytes. A connection that ends within
// the headers is not recorded; one that ends within the body is recorded as far as it came.
std::string ServerConnection::ReadRequest() {
  std::string data;
  char buf[4096];
  std::size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    const int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    header_end = data.find("\r\n\r\n");
  }
  const std::size_t want = header_end + 4 + ContentLengthOf(data.substr(0, header_end + 2));
  while (data.size() < want) {
    const int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // Recorded before the handler can answer, so a test that has its response also finds the request
  // in Requests.
  server_->RecordRequest(data);
  return data;
}

bool ServerConnection::Send(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Ten bytes with a piece of 4 go out as 4, 4 and 2, with two pauses between them. The piece size
// must be above zero, or the loop would never advance.
bool ServerConnection::SendInPieces(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (at) std::this_thread::sleep_for(pause);
    if (!Send(bytes.substr(at, piece))) return false;
  }
  return true;
}

TlsTestServer::TlsTestServer(const KeyCert& cert, Handler handler, std::vector<const KeyCert*> chain)
    : handler_(std::move(handler)) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  EXPECT_EQ(SSL_CTX_use_certificate(ctx_, cert.cert), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx_, cert.key), 1);
  // This call takes a reference of its own, so the chain's certificates stay the caller's.
  for (const KeyCert* c : chain) SSL_CTX_add1_chain_cert(ctx_, c->cert);
  fd_ = LoopbackListener(16, port_);
  // The thread starts last because Run uses the context, the socket and the handler. The socket
  // listens by then, so a client may connect as soon as the constructor returns.
  thread_ = std::thread([this] { Run(); });
}

TlsTestServer::~TlsTestServer() {
  // Set before the shutdown, so the woken thread sees it. The socket and the context are released
  // only after the join, because Run uses them until it ends.
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
  thread_.join();
  ::close(fd_);
  SSL_CTX_free(ctx_);
}

void TlsTestServer::Run() {
  while (!stopping_) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    if (stopping_) {
      ::close(c);
      break;
    }
    // Limits each blocking read or write to ten seconds, so a client that falls silent cannot keep
    // the destructor waiting for ever.
    timeval tv{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    BIO* b = TestBio(c);
    // Given the same BIO for both directions, the SSL object takes over its one reference, and
    // SSL_free releases it.
    SSL_set_bio(ssl, b, b);
    // Counted before the handshake, so connections whose handshake fails are included.
    ++connections_;
    if (SSL_accept(ssl) == 1) {
      ServerConnection conn(this, ssl);
      handler_(conn);
      // Sends the closing alert without waiting for the client's.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(c);
    // The error queue belongs to the thread, so what a failed handshake left there would otherwise
    // carry over to the next connection.
    ERR_clear_error();
  }
  // Frees OpenSSL's data for this thread before the thread ends.
  OPENSSL_thread_stop();
}

std::vector<std::string> TlsTestServer::Requests() const {
  // Returns a copy made under the lock, since the server's thread may be adding a request.
  std::lock_guard g(mutex_);
  return requests_;
}

void TlsTestServer::RecordRequest(std::string request) {
  std::lock_guard g(mutex_);
  requests_.push_back(std::move(request));
}

TlsTestServer::Handler Answer(std::string response) {
  return [response](ServerConnection& c) {
    c.ReadRequest();
    c.Send(response);
  };
}

// Each header has to bring its own line end; the one added after them forms the blank line, also
// when there are no headers.
std::string HttpResponse(std::string_view status_line, std::string_view headers, std::string_view body) {
  return std::string(status_line) + "\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

std::string SoapHttpResponse(std::string_view envelope, std::string_view status_line) {
  return HttpResponse(status_line,
                      "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(envelope.size()) +
                          "\r\n",
                      envelope);
}

namespace {
std::string Envelope(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>" +
         std::string(body) + "</soap:Body></soap:Envelope>";
}
}  // namespace

std::string RpcResponse(std::string_view method, std::string_view accessors) {
  // The wrapper is the method name with "Response" after it. The accessors go in as raw markup, so
  // callers must escape their text themselves.
  return Envelope("<tns:" + std::string(method) + "Response xmlns:tns=\"" + kServiceNamespace + "\">" +
                  std::string(accessors) + "</tns:" + std::string(method) + "Response>");
}

std::string FaultEnvelope(std::string_view fault_string, std::string_view detail) {
  std::string body = "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" + std::string(fault_string) +
                     "</faultstring>";
  if (!detail.empty()) body += "<detail>" + std::string(detail) + "</detail>";
  return Envelope(body + "</soap:Fault>");
}

std::string HResultEntry(std::string_view text) {
  return "<h:HRESULT xmlns:h=\"" + std::string(kServiceNamespace) + "\">" + std::string(text) + "</h:HRESULT>";
}

// Returns once the child holds the lock: the child sends one byte through the pipe after flock
// succeeds, then sleeps until it is killed. Should it fail earlier, it exits, the pipe closes and
// the read returns 0, which works only because the parent has closed its own write end.
OtherProcessHoldingLock::OtherProcessHoldingLock(const std::string& lock_file) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child of a test program: plain system calls only.
    const int fd = ::open(lock_file.c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    const char c = 'x';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  if (pid_ < 0 || ::read(ready[0], &c, 1) != 1) Kill();
  ::close(ready[0]);
}

// Ending the process releases its lock, and waitpid makes sure that it is gone before this
// returns. Resetting the id makes a second call harmless.
void OtherProcessHoldingLock::Kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

// --- openssl s_server -----------------------------------------------------------------------

SServer::SServer(const std::string& cert_file, const std::string& key_file, const std::string& work_folder) {
  const std::string out = work_folder + "/s_server.out";
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the opening of descriptor 1, as the actions run in order: errors then go to the
  // same file as the output.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> args = {"openssl", "s_server", "-4",   "-accept", "127.0.0.1:0",
                                   "-cert",   cert_file,  "-key", key_file};
  // Holds pointers into the strings of args, so args must not change until the process has been
  // spawned.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  // Keeping the write end open keeps the server's standard input from reaching its end.
  stdin_fd_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // It prints "ACCEPT 127.0.0.1:<port>" once it listens.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    const std::string text = ReadFile(out);
    const auto at = text.find("ACCEPT 127.0.0.1:");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos)
      port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + 17)));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

SServer::~SServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

}  // namespace kvrlatest
