// The server's side of local servers: the registered class objects and their connections.
#include "com/local_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "com/activation.h"
#include "com/remoting.h"
#include "unix_stream.h"

namespace {

using kvcom::ComPtr;
using kvcom::remote::InterfaceMarshaler;
using kvcom::remote::Reader;
using kvcom::remote::Writer;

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

// Open connections per process (fewer where the descriptor limit is low, see AcceptPeers).
constexpr std::size_t kMaxConnections = 128;
// A whole reply frame fits, so a valid reply is never refused for its size.
constexpr std::size_t kMaxQueued = 4 + std::size_t{kvcom::remote::kMaxFrame};
constexpr auto kStallLimit = std::chrono::seconds(5);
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

void Accept(DWORD cookie) {
  Server& s = TheServer();
  const auto it = s.registrations.find(cookie);
  if (it == s.registrations.end()) return;
  const auto open = [&s] { return s.connections.size(); };
  const auto take = [&s, cookie](int fd) {
    const auto r = s.registrations.find(cookie);
    if (r == s.registrations.end()) {
      ::close(fd);
      return false;
    }
    auto c = std::make_shared<Connection>();
    c->id = s.next_connection++;
    c->fd = fd;
    c->factory = r->second.factory;
    c->factory->LockServer(TRUE);
    s.connections[c->id] = c;
    Watch(EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLRDHUP, c->id);
    return s.registrations.count(cookie) != 0;
  };
  if (!kvcom::AcceptPeers(it->second.fd, kMaxConnections, open, take)) return;
  // The caller stays queued; the level-triggered listener rests instead of spinning.
  const auto r = s.registrations.find(cookie);
  if (r == s.registrations.end()) return;
  r->second.resume = Clock::now() + kvcom::kAcceptBackOff;
  Watch(EPOLL_CTL_MOD, r->second.fd, 0, kListenerTag | cookie);
  ArmTimer();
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

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* class_object, DWORD clsctx, DWORD flags, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!class_object || !(clsctx & CLSCTX_LOCAL_SERVER) || flags != REGCLS_MULTIPLEUSE) return E_INVALIDARG;
  try {
    ComPtr<IClassFactory> factory;
    if (FAILED(class_object->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()))))
      return E_NOINTERFACE;
    const std::string name = kvcom::GuidToString(clsid);
    const kvcom::SocketPlace place = kvcom::FindSocketPath(name);
    if (!place.path) return place.error;
    const std::string* path = &*place.path;
    if (Epoll() < 0) return E_ACCESSDENIED;
    // A server of the class that runs in another of the user's places (started in another
    // environment) is the one its callers find: a second one here would split them.
    if (const kvcom::RunningServer live = kvcom::ConnectToRunningServer(name); live.fd >= 0) {
      ::close(live.fd);
      return CO_E_OBJISREG;
    }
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

namespace {

// Descriptors kept free below the process's limit for the program's own files, its log, its
// secret and the toolkit.
constexpr rlim_t kSpareDescriptors = 64;
// Connections taken in one pass; the rest wait for the next one.
constexpr int kAcceptBatch = 16;

std::size_t PeerLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room = limit.rlim_cur > kSpareDescriptors + 1 ? limit.rlim_cur - kSpareDescriptors : 1;
  return static_cast<std::size_t>(std::min<rlim_t>(room, wanted));
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

bool AcceptPeers(int listener, std::size_t limit, const std::function<std::size_t()>& open,
                 const std::function<bool(int)>& take) {
  limit = PeerLimit(limit);
  for (int i = 0; i < kAcceptBatch; ++i) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return OutOfDescriptors(errno);
    ucred peer{};
    socklen_t len = sizeof peer;
    if (open() >= limit || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    if (!take(fd)) return false;
  }
  return false;
}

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

}  // namespace kvcom
