#include "com/local_server.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "com/activation.h"
#include "com/remoting.h"
#include "file/private_place.h"
#include "text/numbers.h"
#include "unix_stream.h"

namespace {

using kvcom::ComPtr;
using kvcom::remote::InterfaceMarshaler;
using kvcom::remote::Reader;
using kvcom::remote::Writer;

struct UserEntry {
  std::string home, name, shell;
};

// This user as the user database knows it (never from the environment).
std::optional<UserEntry> ThisUser() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return UserEntry{pw.pw_dir ? pw.pw_dir : "", pw.pw_name ? pw.pw_name : "",
                   pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh"};
}

// ---- The server side ----
//
// One thread serves every connection without ever waiting on a caller: replies go out
// without blocking, and what a caller does not take stays queued on its connection, which is
// not read again until the queue is empty. A caller that takes nothing for kStallLimit is
// dropped. The time-outs live in a timer inside the same epoll set, so the program still
// watches one descriptor. Memory stays within kMaxConnections x (one incoming frame + one
// queued reply).

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kListenerTag = std::uint64_t{1} << 63;
constexpr std::uint64_t kTimerKey = std::uint64_t{1} << 62;

// Open connections per process, and the descriptors kept free below the process's limit for
// the program's own files, its log, its secret and the toolkit.
constexpr std::size_t kMaxConnections = 128;
constexpr rlim_t kSpareDescriptors = 64;
// A whole reply frame fits, so a valid reply is never refused for its size.
constexpr std::size_t kMaxQueued = 4 + std::size_t{kvcom::remote::kMaxFrame};
constexpr auto kStallLimit = std::chrono::seconds(5);
// How long accept rests when the process has no descriptor to give.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr std::size_t kReadChunk = 16384;

struct Registration {
  ComPtr<IClassFactory> factory;
  int fd = -1;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::optional<Clock::time_point> resume;  // accept rests until then
};

struct Connection {
  std::uint64_t id = 0;
  int fd = -1;
  ComPtr<IClassFactory> factory;  // holds the connection's server lock
  ComPtr<IUnknown> object;
  const InterfaceMarshaler* marshaler = nullptr;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;  // the part of a reply the caller has not taken yet
  std::size_t sent = 0;              // of `output`
  Clock::time_point stalled_until;   // while output waits: the caller must take some by then
  bool close_when_sent = false;      // the reply of a failed activation ends the connection
  bool busy = false;                 // a call is open: only a hang-up is watched
  bool dead = false;                 // the caller went away during that call
};

struct Server {
  int epoll = -1;
  int timer = -1;
  DWORD next_cookie = 1;
  std::uint64_t next_connection = 1;
  std::map<DWORD, Registration> registrations;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
};

Server& TheServer() {
  static auto* server = new Server();  // lives as long as the process
  return *server;
}

void Watch(int op, int fd, std::uint32_t events, std::uint64_t key);

int Epoll() {
  Server& s = TheServer();
  if (s.epoll < 0) {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return -1;
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0) {
      ::close(epoll);
      return -1;
    }
    s.epoll = epoll;
    s.timer = timer;
    Watch(EPOLL_CTL_ADD, timer, EPOLLIN, kTimerKey);
  }
  return s.epoll;
}

void Watch(int op, int fd, std::uint32_t events, std::uint64_t key) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = key;
  ::epoll_ctl(TheServer().epoll, op, fd, &ev);
}

// Sets the timer to the earliest time-out still ahead (or stops it).
void ArmTimer() {
  Server& s = TheServer();
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  for (const auto& [id, c] : s.connections)
    if (!c->output.empty()) consider(c->stalled_until);
  for (const auto& [cookie, r] : s.registrations)
    if (r.resume) consider(*r.resume);
  itimerspec spec{};
  if (next) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now()).count();
    const long long wait = std::max<long long>(ns, 1000000);  // zero would stop the timer
    spec.it_value.tv_sec = static_cast<time_t>(wait / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(wait % 1000000000);
  }
  ::timerfd_settime(s.timer, 0, &spec, nullptr);
}

// What a connection waits for: a hang-up during a call, room for its queued reply, or input.
void Rewatch(const Connection& c) {
  if (c.dead || c.fd < 0) return;
  const std::uint32_t events = c.busy ? EPOLLRDHUP : !c.output.empty() ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
  Watch(EPOLL_CTL_MOD, c.fd, events, c.id);
}

void Close(const std::shared_ptr<Connection>& c) {
  if (c->fd < 0) return;
  const bool timed = !c->output.empty();
  ::epoll_ctl(Epoll(), EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  c->fd = -1;
  c->input = {};
  c->output = {};
  TheServer().connections.erase(c->id);
  if (timed) ArmTimer();
  ComPtr<IUnknown> object = std::move(c->object);
  ComPtr<IClassFactory> factory = std::move(c->factory);
  object.Reset();
  if (factory) factory->LockServer(FALSE);
}

void SetBusy(const std::shared_ptr<Connection>& c, bool busy) {
  c->busy = busy;
  Rewatch(*c);
}

// Hands the caller what it takes now; false when the connection is broken.
bool Flush(Connection& c) {
  const std::size_t before = c.sent;
  while (c.sent < c.output.size()) {
    const ssize_t n = ::send(c.fd, c.output.data() + c.sent, c.output.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
      c.sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EAGAIN)
      break;
    else if (n == 0 || errno != EINTR)
      return false;
  }
  if (c.sent == c.output.size()) {
    c.output = {};
    c.sent = 0;
  } else if (c.sent != before) {
    c.stalled_until = Clock::now() + kStallLimit;
  }
  Rewatch(c);
  ArmTimer();
  return true;
}

// Queues one reply frame and starts sending it; false when the connection must end.
bool Reply(Connection& c, HRESULT hr, const Writer& outs) {
  const std::size_t body = 4 + (SUCCEEDED(hr) ? outs.Bytes().size() : 0);
  if (body > kvcom::remote::kMaxFrame || c.output.size() + 4 + body > kMaxQueued) return false;
  const std::size_t at = c.output.size();
  c.output.resize(at + 4 + body);
  kvcom::remote::StoreUint32(c.output.data() + at, static_cast<std::uint32_t>(body));
  kvcom::remote::StoreUint32(c.output.data() + at + 4, static_cast<std::uint32_t>(hr));
  if (SUCCEEDED(hr) && !outs.Bytes().empty())
    std::memcpy(c.output.data() + at + 8, outs.Bytes().data(), outs.Bytes().size());
  c.stalled_until = Clock::now() + kStallLimit;
  return Flush(c);
}

HRESULT Activate(Connection& c, Reader& in) {
  GUID iid{};
  if (!in.Guid(&iid) || !in.AtEnd()) return RPC_E_INVALID_DATA;
  const InterfaceMarshaler* m = kvcom::remote::FindInterfaceMarshaler(iid);
  if (!m) return E_NOINTERFACE;
  ComPtr<IClassFactory> factory = c.factory;
  void* p = nullptr;
  HRESULT hr = E_FAIL;
  try {
    hr = factory->CreateInstance(nullptr, iid, &p);
  } catch (...) {
    hr = kvcom::HResultFromCurrentException();
  }
  if (FAILED(hr)) return hr;
  if (!p) return E_UNEXPECTED;
  c.object.Attach(static_cast<IUnknown*>(p));
  c.marshaler = m;
  return hr;
}

// One frame of a connection; false when the connection must end now.
bool Handle(const std::shared_ptr<Connection>& c, const std::vector<std::uint8_t>& frame) {
  Reader in(frame);
  std::uint32_t slot = 0;
  if (!in.Uint32(&slot) || (slot == kvcom::remote::kActivateSlot) == static_cast<bool>(c->object)) return false;
  SetBusy(c, true);
  HRESULT hr = E_FAIL;
  Writer outs;
  if (!c->object) {
    hr = Activate(*c, in);
  } else {
    ComPtr<IUnknown> object = c->object;  // the call keeps it even if the connection ends
    try {
      hr = c->marshaler->invoke(object.Get(), slot, in, outs);
    } catch (...) {
      hr = kvcom::HResultFromCurrentException();
    }
  }
  SetBusy(c, false);
  if (c->dead || !Reply(*c, hr, outs)) return false;
  if (c->object) return true;
  c->close_when_sent = true;
  return !c->output.empty();
}

// Serves the frames already read, up to the first reply the caller has not taken.
void HandleInput(const std::shared_ptr<Connection>& c) {
  while (c->fd >= 0 && c->output.empty() && !c->close_when_sent && c->input.size() >= 4) {
    const std::uint32_t size = kvcom::remote::LoadUint32(c->input.data());
    if (size > kvcom::remote::kMaxFrame) return Close(c);
    if (c->input.size() - 4 < size) {
      // Room for the whole frame at once, so a large one never doubles the buffer.
      c->input.reserve(4 + size + kReadChunk);
      return;
    }
    std::vector<std::uint8_t> frame(c->input.begin() + 4, c->input.begin() + 4 + size);
    c->input.erase(c->input.begin(), c->input.begin() + 4 + size);
    if (c->input.capacity() > 4 * kReadChunk) c->input.shrink_to_fit();
    if (!Handle(c, frame)) return Close(c);
  }
}

void Serve(std::uint64_t id) {
  Server& s = TheServer();
  const auto it = s.connections.find(id);
  if (it == s.connections.end()) return;
  const std::shared_ptr<Connection> c = it->second;
  if (c->busy) {
    // The caller hung up while its call is open: the call ends first, then the connection.
    c->dead = true;
    ::epoll_ctl(Epoll(), EPOLL_CTL_DEL, c->fd, nullptr);
    return;
  }
  if (!c->output.empty()) {
    if (!Flush(*c)) return Close(c);
    if (!c->output.empty()) return;
    if (c->close_when_sent) return Close(c);
    return HandleInput(c);
  }
  std::uint8_t buffer[kReadChunk];  // on the stack of every nested dispatch
  const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Close(c);
  c->input.insert(c->input.end(), buffer, buffer + n);
  HandleInput(c);
}

// Drops the callers that took nothing in time and lets resting listeners accept again.
void OnTimer() {
  Server& s = TheServer();
  std::uint64_t expirations = 0;
  while (::read(s.timer, &expirations, sizeof expirations) > 0) {
  }
  const Clock::time_point now = Clock::now();
  std::vector<std::shared_ptr<Connection>> stalled;
  for (const auto& [id, c] : s.connections)
    if (!c->output.empty() && c->stalled_until <= now) stalled.push_back(c);
  for (const auto& c : stalled) Close(c);
  for (auto& [cookie, r] : s.registrations)
    if (r.resume && *r.resume <= now) {
      r.resume.reset();
      Watch(EPOLL_CTL_MOD, r.fd, EPOLLIN, kListenerTag | cookie);
    }
  ArmTimer();
}

// The bound on open connections: kMaxConnections, less where the descriptor limit is low.
std::size_t ConnectionLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const rlim_t room = limit.rlim_cur > kSpareDescriptors + 1 ? limit.rlim_cur - kSpareDescriptors : 1;
  return static_cast<std::size_t>(std::min<rlim_t>(room, kMaxConnections));
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void Accept(DWORD cookie) {
  Server& s = TheServer();
  const std::size_t limit = ConnectionLimit();
  // A bounded batch per pass; the rest waits for the next one.
  for (int i = 0; i < 16; ++i) {
    const auto it = s.registrations.find(cookie);
    if (it == s.registrations.end()) return;
    const int fd = ::accept4(it->second.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (OutOfDescriptors(errno)) {
        // The caller stays queued; the level-triggered listener rests instead of spinning.
        it->second.resume = Clock::now() + kAcceptBackOff;
        Watch(EPOLL_CTL_MOD, it->second.fd, 0, kListenerTag | cookie);
        ArmTimer();
      }
      return;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    if (s.connections.size() >= limit || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
        peer.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    auto c = std::make_shared<Connection>();
    c->id = s.next_connection++;
    c->fd = fd;
    c->factory = it->second.factory;
    c->factory->LockServer(TRUE);
    s.connections[c->id] = c;
    Watch(EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLRDHUP, c->id);
  }
}

int Listen(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0) return fd;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

// ---- The caller side ----

// The program's whole environment: the user's identity from the user database, a fixed
// search path and language, and only what it needs to reach this user's display and sockets.
std::vector<std::string> ServerEnvironment() {
  std::vector<std::string> env;
  if (const auto user = ThisUser()) {
    env.push_back("HOME=" + user->home);
    env.push_back("USER=" + user->name);
    env.push_back("LOGNAME=" + user->name);
    env.push_back("SHELL=" + user->shell);
  }
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  env.push_back("LANG=C.UTF-8");
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
    if (const char* v = std::getenv(name); v && *v) env.push_back(std::string(name) + "=" + v);
  if (const char* runtime = kvfile::PrivateRuntimeFolder()) env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  for (auto& seam : kvfile::PrivatePlaceEnvironment()) env.push_back(std::move(seam));
  return env;
}

// Starts `program` detached (its own session, reparented away from the caller) with the start
// switch, the fixed environment, no inherited descriptors and standard streams on /dev/null.
HRESULT StartProgram(std::string program) {
  if (program.size() >= 2 && program.front() == '"' && program.back() == '"') program = program.substr(1, program.size() - 2);
  if (program.empty() || program.front() != '/') return CO_E_SERVER_EXEC_FAILURE;
  const std::vector<std::string> env = ServerEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string start_switch = kvcom::kStartSwitch;
  char* argv[] = {program.data(), start_switch.data(), nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return CO_E_SERVER_EXEC_FAILURE;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return CO_E_SERVER_EXEC_FAILURE;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::close(report[0]);
    ::setsid();
    const pid_t server = ::fork();
    if (server != 0) ::_exit(server < 0 ? 1 : 0);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0)
      for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null_fd, std_fd);
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execve(program.c_str(), argv, envp.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return n == static_cast<ssize_t>(sizeof error) ? CO_E_SERVER_EXEC_FAILURE : S_OK;
}

// A connection to the class's server, starting the program when nobody answers.
HRESULT ConnectOrStart(const CLSID& clsid, const std::string& program, int* fd) {
  *fd = -1;
  const kvcom::SocketPlace place = kvcom::FindSocketPath(kvcom::GuidToString(clsid));
  if (!place.path) return place.error;
  const std::string* path = &*place.path;
  if ((*fd = kvcom::detail::ConnectUnix(*path)) >= 0) return S_OK;
  if (const HRESULT hr = StartProgram(program); FAILED(hr)) return hr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kvcom::kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if ((*fd = kvcom::detail::ConnectUnix(*path)) >= 0) return S_OK;
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

// The caller's class object of a local server: each object it makes is a connection of its
// own. The connection made when the class object was asked for serves the first object.
class FactoryProxy final : public kvcom::remote::Counted<IClassFactory> {
 public:
  FactoryProxy(const CLSID& clsid, std::string program, int fd) : clsid_(clsid), program_(std::move(program)), fd_(fd) {}
  ~FactoryProxy() override {
    if (fd_ >= 0) ::close(fd_);
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      const InterfaceMarshaler* m = kvcom::remote::FindInterfaceMarshaler(riid);
      if (!m) return E_NOINTERFACE;
      int fd = std::exchange(fd_, -1);
      if (fd < 0)
        if (const HRESULT hr = ConnectOrStart(clsid_, program_, &fd); FAILED(hr)) return hr;
      auto channel = std::make_unique<kvcom::remote::Channel>(fd);
      Writer request;
      request.Uint32(kvcom::remote::kActivateSlot);
      request.Guid(riid);
      std::vector<std::uint8_t> reply;
      std::int32_t hr = 0;
      if (!kvcom::detail::SendFrame(fd, request.Bytes()) || !kvcom::detail::ReceiveFrame(fd, &reply) ||
          !Reader(reply).Int32(&hr))
        return RPC_E_DISCONNECTED;
      if (FAILED(hr)) return hr;
      return m->make_proxy(std::move(channel), ppv);
    } catch (...) {
      return kvcom::HResultFromCurrentException();
    }
  }
  // Each object's connection keeps the server running.
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  CLSID clsid_;
  std::string program_;
  int fd_;
};

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* class_object, DWORD clsctx, DWORD flags, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!class_object || !(clsctx & CLSCTX_LOCAL_SERVER) || flags != REGCLS_MULTIPLEUSE) return E_INVALIDARG;
  try {
    ComPtr<IClassFactory> factory;
    if (FAILED(class_object->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()))))
      return E_NOINTERFACE;
    const kvcom::SocketPlace place = kvcom::FindSocketPath(kvcom::GuidToString(clsid));
    if (!place.path) return place.error;
    const std::string* path = &*place.path;
    if (Epoll() < 0) return E_ACCESSDENIED;
    int fd = Listen(*path);
    if (fd < 0 && errno == EADDRINUSE) {
      if (const int live = kvcom::detail::ConnectUnix(*path); live >= 0) {
        ::close(live);
        return CO_E_OBJISREG;
      }
      ::unlink(path->c_str());  // left behind by a server that died
      fd = Listen(*path);
    }
    if (fd < 0) return E_ACCESSDENIED;
    Server& s = TheServer();
    const DWORD id = s.next_cookie++;
    Registration& r = s.registrations[id];
    r.factory = factory;
    r.fd = fd;
    r.path = *path;
    struct stat st{};
    if (::stat(path->c_str(), &st) == 0) {
      r.dev = st.st_dev;
      r.ino = st.st_ino;
    }
    Watch(EPOLL_CTL_ADD, fd, EPOLLIN, kListenerTag | id);
    *cookie = id;
    return S_OK;
  } catch (...) {
    return kvcom::HResultFromCurrentException();
  }
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  Server& s = TheServer();
  const auto it = s.registrations.find(cookie);
  if (it == s.registrations.end()) return E_INVALIDARG;
  Registration r = std::move(it->second);
  s.registrations.erase(it);
  ::epoll_ctl(Epoll(), EPOLL_CTL_DEL, r.fd, nullptr);
  ::close(r.fd);
  // Only our own socket file goes: a newer server may already own the name.
  struct stat st{};
  if (::lstat(r.path.c_str(), &st) == 0 && st.st_dev == r.dev && st.st_ino == r.ino) ::unlink(r.path.c_str());
  return S_OK;
}

namespace kvcom {

SocketPlace FindSocketFolder() {
  kvfile::PrivatePlace place = kvfile::FindPrivatePlace("kvcom");
  if (place.path) return {std::move(place.path), S_OK, {}};
  return {std::nullopt, place.problem == "out of memory" ? E_OUTOFMEMORY : E_ACCESSDENIED, std::move(place.problem)};
}

SocketPlace FindSocketPath(std::string_view name) {
  SocketPlace place = FindSocketFolder();
  if (!place.path) return place;
  try {
    std::string path = *place.path + "/" + std::string(name);
    if (path.size() >= sizeof(sockaddr_un::sun_path))
      return {std::nullopt, kSocketPathTooLong,
              "the socket path " + path + " is longer than the " +
                  kvtext::FormatInt(static_cast<long long>(sizeof(sockaddr_un::sun_path) - 1)) +
                  " bytes a socket address holds"};
    return {std::move(path), S_OK, {}};
  } catch (...) {
    return {std::nullopt, E_OUTOFMEMORY, "out of memory"};
  }
}

std::optional<std::string> LocalServerFolder() { return FindSocketFolder().path; }

std::optional<std::string> LocalServerSocketPath(REFCLSID clsid) { return FindSocketPath(GuidToString(clsid)).path; }

int LocalServerDescriptor() { return Epoll(); }

void DispatchLocalServer() {
  if (Epoll() < 0) return;
  epoll_event events[16];
  const int n = ::epoll_wait(Epoll(), events, 16, 0);
  for (int i = 0; i < n; ++i) {
    const std::uint64_t key = events[i].data.u64;
    try {
      if (key == kTimerKey)
        OnTimer();
      else if (key & kListenerTag)
        Accept(static_cast<DWORD>(key & ~kListenerTag));
      else
        Serve(key);
    } catch (...) {
      // Out of memory: the loop goes on with the rest.
    }
  }
}

namespace detail {

HRESULT GetLocalClassObject(const CLSID& clsid, const std::string& program, const IID& riid, void** ppv) {
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  int fd = -1;
  if (const HRESULT hr = ConnectOrStart(clsid, program, &fd); FAILED(hr)) return hr;
  auto* factory = new (std::nothrow) FactoryProxy(clsid, program, fd);
  if (!factory) {
    ::close(fd);
    return E_OUTOFMEMORY;
  }
  *ppv = static_cast<IClassFactory*>(factory);
  return S_OK;
}

}  // namespace detail

}  // namespace kvcom
