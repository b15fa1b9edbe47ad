// The caller's side of a local server: a connection to the class's server, and the start of
// its program when nobody answers.
#include <fcntl.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com/activation.h"
#include "com/local_server.h"
#include "com/remoting.h"
#include "file/private_place.h"
#include "unix_stream.h"

namespace {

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

// A connection to the class's server, starting the program when nobody answers. Both looks
// search every place of the user's: the program may serve from another place than this
// process's socket folder (it found a first instance there, or another place passed for it).
HRESULT ConnectOrStart(const CLSID& clsid, const std::string& program, int* fd) {
  *fd = -1;
  const std::string name = kvcom::GuidToString(clsid);
  if ((*fd = kvcom::ConnectToRunningServer(name).fd) >= 0) return S_OK;
  // Without a place here the program, started with the same places, could not serve either.
  if (const kvcom::SocketPlace place = kvcom::FindSocketPath(name); !place.path) return place.error;
  if (const HRESULT hr = StartProgram(program); FAILED(hr)) return hr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kvcom::kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if ((*fd = kvcom::ConnectToRunningServer(name).fd) >= 0) return S_OK;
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
      Writer request;
      request.Uint32(kvcom::remote::kActivateSlot);
      request.Guid(riid);
      // A server whose last object was released just before ends without answering the
      // connections still waiting for it: the activation goes once more to whoever serves now,
      // or to the program started anew.
      for (int attempt = 0;; ++attempt) {
        int fd = std::exchange(fd_, -1);
        if (fd < 0)
          if (const HRESULT hr = ConnectOrStart(clsid_, program_, &fd); FAILED(hr)) return hr;
        auto channel = std::make_unique<kvcom::remote::Channel>(fd);
        std::vector<std::uint8_t> reply;
        std::int32_t hr = 0;
        if (!kvcom::detail::SendFrame(fd, request.Bytes()) || !kvcom::detail::ReceiveFrame(fd, &reply)) {
          if (attempt == 0) continue;
          return RPC_E_DISCONNECTED;
        }
        if (!Reader(reply).Int32(&hr)) return RPC_E_DISCONNECTED;
        if (FAILED(hr)) return hr;
        return m->make_proxy(std::move(channel), ppv);
      }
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

namespace kvcom::detail {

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

}  // namespace kvcom::detail
