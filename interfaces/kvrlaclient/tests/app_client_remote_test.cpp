// IKVAppClientH across processes: a caller activates the test server by class identifier
// through the test registry, and the tests' own process serves the class where a test needs
// to hold the server side itself.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com/activation.h"
#include "com/local_server.h"
#include "file/private_place.h"
#include "com/registry.h"
#include "com/remoting.h"
#include "test_app_client.h"
#include "testing/leak_check.h"
#include "testing/private_places.h"
#include "testing/processor_share.h"
#include "testing/silent_callers.h"

using kvcom::Bstr;
using kvcom::ComPtr;
using namespace std::chrono_literals;

namespace {

// Tests that register a program write a LocalServer32 value below this key and delete the whole
// tree at the end, so that no registration carries over into the next test.
const std::string kClassKey = "HKCR\\CLSID\\" + kvcom::GuidToString(CLSID_KVAppClientH);

// The tests' sockets live in their own private runtime folder.
const std::string& RuntimeDir() {
  // The folder is made on the first call and the same name is returned afterwards. Its mode 0700
  // closes it to other users; APeerOfAnotherUserIsRefused opens it for a moment and puts that mode
  // back.
  static const std::string dir = [] {
    std::string d = kvtest::TempFolder() + "/run";
    ::mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

// Looks the place up anew on each call, so the answer follows the environment of that moment. The
// path is dereferenced without a check: call this only where the environment leads to a usable
// socket folder.
std::string SocketPath() { return *kvcom::FindSocketPath(kvcom::GuidToString(CLSID_KVAppClientH)).path; }

bool Exists(const std::string& path) {
  // lstat does not follow links, so a link counts as existing even when its target is gone. Any
  // failure of the call, not only a missing file, reads as "does not exist".
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

struct Answer {
  HRESULT hr;
  std::optional<std::string> login, password;  // nothing for a null BSTR
};

std::optional<std::string> Text(const Bstr& b) {
  // A null BSTR and an empty one must stay distinguishable, because the tests check that the proxy
  // and stub carry the difference across.
  if (!b.Get()) return std::nullopt;
  return b.Utf8();
}

Answer Ask(IKVAppClientH* client, const char16_t* name, const char16_t* id = nullptr, const char16_t* path = nullptr) {
  // The out strings are read whatever the result was, so a test can also see that a failed call
  // left them null. The Answer holds its own copies, since the Bstr objects end with this
  // function.
  Bstr n(name), i(id), p(path), login, password;
  const HRESULT hr = client->GetApplicationAuthenticationInfo(n, i, p, login.Out(), password.Out());
  return {hr, Text(login), Text(password)};
}

// A caller on a thread of its own activates the class and has it echo "i": `*hr` and `*echoed`
// get what it saw, and `*done` is set (when given) at its end.
std::thread EchoCaller(HRESULT* hr, std::optional<std::string>* echoed, std::atomic<bool>* done = nullptr) {
  // The lambda copies the pointers, not what they point to, so the caller's variables must outlive
  // the thread and be read only after the join. `*echoed` keeps its old value when the activation
  // fails.
  return std::thread([=] {
    // COM is initialised per thread, so this thread needs its own. Declared before `client`, it is
    // destroyed after it, and the proxy is released while COM is still up.
    kvcom::ComInit com;
    ComPtr<IKVAppClientH> client;
    *hr = CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf()));
    if (client) *echoed = Ask(client.Get(), u"echo", u"i", u"p").login;
    // Set while `client` is still alive: its release comes after this, as the thread leaves the
    // scope. Whoever waits for the server's locks to go must therefore go on pumping after `done`.
    if (done) *done = true;
  });
}

class RuntimeFolder : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com_.Result(), S_OK);
    ::setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
  }
  // As a member it is up before SetUp and stays until the fixture is destroyed after TearDown, so
  // derived fixtures can use COM in both.
  kvcom::ComInit com_;
};

// The class registered with the test server as its LocalServer32 program.
class ActivatedServer : public RuntimeFolder {
 protected:
  // Registers only the path. The program itself starts with the first activation in the test body,
  // which lets a test set up the environment beforehand.
  void SetUp() override {
    RuntimeFolder::SetUp();
    ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", KVTEST_APPCLIENT_SERVER), S_OK);
  }
  // The proxies are locals of the test body and are gone by now. A proxy kept in the fixture would
  // hold the server's lock and let the wait below run out.
  void TearDown() override {
    // The server saw its lock count fall to zero after the last release, and ended.
    EXPECT_TRUE(kvtest::PumpUntil([] { return !Exists(SocketPath()); }, 5s)) << "the server is still running";
    EXPECT_EQ(kvcom::registry::DeleteTree(kClassKey), S_OK);
  }

  // Answers null after a recorded failure, because a fatal assertion cannot be used in a function
  // that returns a value. A test has to check the pointer before calling through it.
  ComPtr<IKVAppClientH> Create() {
    ComPtr<IKVAppClientH> client;
    EXPECT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf())),
              S_OK);
    return client;
  }

  // Objects and module locks of the server, once they reach `expected` (they change when the
  // server has read a closed connection).
  static bool CountBecomes(IKVAppClientH* client, const std::string& expected) {
    // The text holds three numbers. "2 4 1" is two objects, four locks (one per object and one per
    // connection) and one "wait" call still open. The query travels over `client`, so the object
    // and connection that ask are part of the count.
    std::optional<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = Ask(client, u"count").login;
      if (seen == expected) return true;
      std::this_thread::sleep_for(10ms);
    }
    // A non-fatal failure together with a false result: a test that has a child process to clean
    // up can do so before it gives up.
    ADD_FAILURE() << "count is " << seen.value_or("(null)") << ", expected " << expected;
    return false;
  }
};

TEST_F(ActivatedServer, StartsTheProgramWithTheStartSwitchAndAFixedEnvironment) {
  // The caller's display settings, put back afterwards.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) {
    const char* v = std::getenv(name);
    // The value is copied into a string at once, since the pointer from getenv need not stay valid
    // once the environment is changed below.
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("KVTEST_CALLER_ONLY", "leaks if seen", 1);
  ::setenv("DISPLAY", ":77", 1);
  // With a server already running, the activation would reach that one, and its environment would
  // say nothing about the settings made here.
  ASSERT_FALSE(Exists(SocketPath()));
  ComPtr<IKVAppClientH> client = Create();
  // A failed activation becomes an E_FAIL answer instead of an assertion here, so the caller's
  // environment is put back before the first check can leave the test.
  const Answer env = client ? Ask(client.Get(), u"env") : Answer{E_FAIL, {}, {}};
  ::unsetenv("KVTEST_CALLER_ONLY");
  for (const auto& [name, value] : saved) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ASSERT_EQ(env.hr, S_OK);
  // For "env" the server answers its environment in the login, one variable per line, and the
  // switch it was started with in the password.
  EXPECT_EQ(env.password, "-Embedding");

  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  // User, home and shell come from the password database, not from the caller's variables. DISPLAY
  // passes through with the caller's value, while WAYLAND_DISPLAY and XAUTHORITY were unset above
  // and so must be absent.
  std::set<std::string> expected = {std::string("HOME=") + pw->pw_dir,
                                    std::string("USER=") + pw->pw_name,
                                    std::string("LOGNAME=") + pw->pw_name,
                                    std::string("SHELL=") + (*pw->pw_shell ? pw->pw_shell : "/bin/sh"),
                                    "PATH=/usr/local/bin:/usr/bin:/bin",
                                    "LANG=C.UTF-8",
                                    "DISPLAY=:77",
                                    "XDG_RUNTIME_DIR=" + RuntimeDir()};
  std::set<std::string> seen;
  // Splits at newlines, the last piece included. For "A=1\nB=2" (7 characters) the first round
  // takes 0 to 3 and goes on at 4; the second finds no newline, takes 4 to 7 and sets start to 8,
  // which ends the loop. A trailing newline would add an empty entry and fail the comparison.
  for (std::size_t start = 0; env.login && start <= env.login->size();) {
    const std::size_t end = std::min(env.login->find('\n', start), env.login->size());
    seen.insert(env.login->substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(seen, expected) << "neither the registry's path, the test's marker nor anything else of the caller";
}

TEST_F(ActivatedServer, TextsIntegersAndResultsCrossIntact) {
  ComPtr<IKVAppClientH> client = Create();
  ASSERT_TRUE(client);
  struct Case {
    const char16_t* id;
    const char16_t* path;
  };
  // The first two cases pair null with empty in both orders. The others carry repeated blanks, a
  // tab, a newline, accented letters and a character outside the basic plane, which takes two
  // UTF-16 units.
  for (const Case& c : {Case{nullptr, u""}, Case{u"", nullptr}, Case{u"a  \tb", u"/opt/Caf\u00e9/\U0001F600 x"},
                        Case{u"line\nbreak", u"\u00e9\u00e8"}}) {
    const Answer a = Ask(client.Get(), u"echo", c.id, c.path);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.login, c.id ? std::optional(Bstr(c.id).Utf8()) : std::nullopt) << "null and empty stay apart";
    EXPECT_EQ(a.password, c.path ? std::optional(Bstr(c.path).Utf8()) : std::nullopt);
  }

  Bstr server;
  // Starts at a value the server does not answer, so an out value that was not written shows up.
  LONG port = -1;
  ASSERT_EQ(client->GetRemoteTargetInfo(server.Out(), &port), S_OK);
  EXPECT_EQ(server.View(), u"kv-server-\u00e9");
  EXPECT_EQ(port, 3790);

  // A failure passes through as it was answered, and no out value comes with it.
  const Answer denied = Ask(client.Get(), u"deny");
  EXPECT_EQ(denied.hr, KVAPPCLIENT_E_ACCESS_DENIED);
  EXPECT_EQ(denied.login, std::nullopt);
  EXPECT_EQ(denied.password, std::nullopt);
  // The test server returns a negative level as its result and S_OK for the rest: 0, 3 and 4 give
  // S_OK, INT_MIN gives INT_MIN. This shows that failure codes cross with all their bits, the
  // lowest possible value included.
  for (const LONG level : {0, 3, 4, INT_MIN, static_cast<LONG>(KVAPPCLIENT_E_SETUP_CANCELLED)})
    EXPECT_EQ(client->LogMessage(level, Bstr(u"a"), nullptr, Bstr(u"b")), level < 0 ? level : S_OK) << level;
}

TEST_F(ActivatedServer, EachObjectIsAConnectionWithOneServerLock) {
  ComPtr<IKVAppClientH> first = Create();
  ComPtr<IKVAppClientH> second = Create();
  ASSERT_TRUE(first && second);
  // Each object holds its own lock and its connection one more.
  CountBecomes(first.Get(), "2 4 0");
  const auto pid = Ask(first.Get(), u"count").password;
  EXPECT_EQ(Ask(second.Get(), u"count").password, pid) << "one server process";
  second = nullptr;
  // The server learns of the release only when it reads the closed connection, so the fall from "2
  // 4" to "1 2" is waited for and not checked at once.
  CountBecomes(first.Get(), "1 2 0");
}

TEST_F(ActivatedServer, ANestedCallIsServedWhileTheFirstIsOpen) {
  ComPtr<IKVAppClientH> waiting = Create();
  ASSERT_TRUE(waiting);
  // Starts as a failure so that a call that was not made cannot pass for a success. The thread
  // writes it, and it is read only after the join.
  Answer first{E_FAIL, {}, {}};
  std::thread call([&] { first = Ask(waiting.Get(), u"wait"); });
  // A new object and a call on it are served while the first call is still open.
  ComPtr<IKVAppClientH> other = Create();
  ASSERT_TRUE(other);
  // The final 1 shows that "wait" has arrived in the server, so the release message below has an
  // open call to let go.
  CountBecomes(other.Get(), "2 4 1");
  EXPECT_EQ(other->LogMessage(kvtest::kReleaseLevel, nullptr, nullptr, nullptr), S_OK);
  call.join();
  EXPECT_EQ(first.hr, S_OK);
  EXPECT_EQ(first.login, "released");
}

TEST_F(ActivatedServer, ACallerKilledDuringACallReleasesItsObject) {
  ComPtr<IKVAppClientH> watcher = Create();
  ASSERT_TRUE(watcher);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ComPtr<IKVAppClientH> client;
    // The child leaves through _exit on each path, so the copies of the fixture, the watcher's
    // proxy and the test framework's state it got from fork are not torn down a second time.
    if (FAILED(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf()))))
      ::_exit(1);
    Bstr name(u"wait"), login, password;
    client->GetApplicationAuthenticationInfo(name, nullptr, nullptr, login.Out(), password.Out());
    ::_exit(2);  // not reached: the test kills the caller during the call
  }
  // The result is kept and asserted only after the child was killed and reaped; asserting here
  // would leave the child behind on a failure.
  const bool calling = CountBecomes(watcher.Get(), "2 4 1");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(calling);
  // An exit code of 1 or 2 instead of a signal would mean that the child's activation failed or
  // its call returned early, and the test would not have shown a death during a call.
  EXPECT_TRUE(WIFSIGNALED(status));
  // The open call ends, then the dead caller's object and server lock go.
  EXPECT_EQ(watcher->LogMessage(kvtest::kReleaseLevel, nullptr, nullptr, nullptr), S_OK);
  CountBecomes(watcher.Get(), "1 2 0");
}

TEST_F(ActivatedServer, AProgramThatCannotStartOrNeverAnswersFails) {
  struct Case {
    const char* program;
    std::chrono::milliseconds at_most;
  };
  // The first program cannot be executed at all, and that must be reported within a second. The
  // second one starts but ends without serving the class, so the activation may use up its waiting
  // time, which has to stay below eight seconds.
  for (const Case& c : {Case{"/nonexistent/kvserver", 1000ms}, Case{"/bin/true", 8000ms}}) {
    ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", c.program), S_OK);
    const auto start = std::chrono::steady_clock::now();
    // Starts out non-null, so the check below shows that a failed activation clears the out
    // pointer and does not merely leave it alone.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_IKVAppClientH, &p),
              CO_E_SERVER_EXEC_FAILURE)
        << c.program;
    EXPECT_EQ(p, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.at_most) << c.program;
  }
  // An interface without a proxy is refused; the connection made for it ends the server.
  ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", KVTEST_APPCLIENT_SERVER), S_OK);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_ISupportErrorInfo, &p),
            E_NOINTERFACE);
}

// A server whose last object was released a moment before ends without answering the
// connections still queued for it: an activation that reached it goes to the program started
// anew.
TEST_F(ActivatedServer, AnActivationThatReachesAnEndingServerGoesToTheProgramStartedAnew) {
  // The ending server: its class socket, listening, never accepting.
  const int ending = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating zero along. The path must fit into sun_path, which nothing checks here.
  std::memcpy(addr.sun_path, SocketPath().c_str(), SocketPath().size() + 1);
  ASSERT_EQ(::bind(ending, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes a connection to a listening socket without an accept, so the caller
  // connects, sends its activation and waits for a reply that does not come.
  ASSERT_EQ(::listen(ending, 4), 0);
  HRESULT hr = E_UNEXPECTED;
  std::optional<std::string> echoed;
  std::thread caller = EchoCaller(&hr, &echoed);
  // Once the activation waits in its queue, the server ends: its socket goes, the queue with it.
  pollfd queued{ending, POLLIN, 0};
  // A listening socket becomes readable once a connection is queued. After that the name is
  // removed before the descriptor is closed, so a caller whose connection breaks on the close no
  // longer finds the old socket under its path.
  EXPECT_EQ(::poll(&queued, 1, 5000), 1);
  ::unlink(SocketPath().c_str());
  ::close(ending);
  // Joining without pumping works here because the new server is another process; in the tests
  // where this thread serves the class, the same join would wait for itself.
  caller.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(echoed, std::optional<std::string>("i"));
}

// ---- The server side, held by the test itself ----

class ServedHere : public RuntimeFolder {
 protected:
  void SetUp() override {
    RuntimeFolder::SetUp();
    // The baseline is taken before the class is registered, yet the tests compare with it while
    // the class is still registered. Registering must therefore not add a lasting module lock;
    // only connections and objects may.
    locks_ = kvcom::ThisModule().LockCount();
    auto* factory = kvcom::LocalServerClassFactory<kvtest::TestAppClient>::CreateRaw();
    ASSERT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    // The registration holds a reference of its own, so the one from CreateRaw is given up at once
    // and the factory lives until the class is revoked.
    factory->Release();
  }
  void TearDown() override {
    // Closed connections are noticed by this thread's loop, so the count falls only while it
    // pumps. The wait comes before the revoke, while the server side is still in place.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return kvcom::ThisModule().LockCount() == locks_; }, 5s))
        << "a connection was left open";
    // Zero means that the test revoked the class itself, as
    // OneServerPerClassAndRevokingRemovesItsSocket does between its two registrations.
    if (cookie_) {
      EXPECT_EQ(CoRevokeClassObject(cookie_), S_OK);
    }
  }

  // Runs `caller` on a thread of its own while this thread serves, as the program's loop does.
  template <class Caller>
  void WhileServing(Caller caller) {
    // The caller needs another thread because its calls block until a reply comes, and replies are
    // made only while this thread pumps. `done` and what `caller` captured by reference stay valid
    // because the thread is joined before this returns.
    std::atomic<bool> done{false};
    std::thread t([&] {
      caller();
      done = true;
    });
    EXPECT_TRUE(kvtest::PumpUntil([&] { return done.load(); }, 10s));
    t.join();
  }

  long locks_ = 0;
  DWORD cookie_ = 0;
};

// A raw connection that speaks frames.
struct Raw {
  // Stays or becomes -1 when the connection could not be made. Callers can test for that, and the
  // destructor then closes nothing.
  int fd = -1;
  explicit Raw(const std::string& path = SocketPath()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
    // Limits each receive to five seconds so that a server that keeps silent cannot hang a test.
    // Receive then answers nothing, just as it does for a closed connection.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Raw() {
    if (fd >= 0) ::close(fd);
  }
  // A frame is a four-byte length followed by the body. The length is passed apart from the body
  // so that a test can announce a size that does not match what it sends. MSG_NOSIGNAL keeps a
  // write to a closed connection from ending the test process with SIGPIPE.
  void Send(std::uint32_t length, const kvcom::remote::Writer& body) {
    kvcom::remote::Writer head;
    head.Uint32(length);
    std::vector<std::uint8_t> bytes = head.Bytes();
    bytes.insert(bytes.end(), body.Bytes().begin(), body.Bytes().end());
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void Send(const kvcom::remote::Writer& body) { Send(static_cast<std::uint32_t>(body.Bytes().size()), body); }
  // The reply's payload; nothing once the server has closed the connection.
  std::optional<std::vector<std::uint8_t>> Receive() {
    std::uint8_t head[4];
    // MSG_WAITALL gathers the full count even when the bytes arrive in pieces, so a shorter result
    // means a close, an error or the timeout.
    if (::recv(fd, head, 4, MSG_WAITALL) != 4) return std::nullopt;
    std::vector<std::uint8_t> body(kvcom::remote::LoadUint32(head));
    if (!body.empty() && ::recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
      return std::nullopt;
    return body;
  }
};

// A call's body starts with its slot number. The first three slots of a COM interface belong to
// IUnknown, so this interface's own methods take 3 to 5, and 6 is the first number out of range.
kvcom::remote::Writer Frame(std::uint32_t slot) {
  kvcom::remote::Writer w;
  w.Uint32(slot);
  return w;
}

kvcom::remote::Writer Activation(const IID& iid) {
  // The body is 20 bytes, four for the slot and 16 for the interface identifier, which is the
  // length the broken frames below announce.
  kvcom::remote::Writer w = Frame(kvcom::remote::kActivateSlot);
  w.Guid(iid);
  return w;
}

// The whole payload of a reply without out values: the four bytes of the result and nothing after
// them. Comparing complete payloads therefore also shows that no further bytes follow.
std::vector<std::uint8_t> Result(HRESULT hr) {
  kvcom::remote::Writer w;
  w.Int32(hr);
  return w.Bytes();
}

TEST_F(ServedHere, TheWireCarriesTheResultFirstAndOutValuesOnlyOnSuccess) {
  WhileServing([] {
    Raw raw;
    raw.Send(Activation(IID_IKVAppClientH));
    EXPECT_EQ(raw.Receive(), Result(S_OK));
    kvcom::remote::Writer deny = Frame(4);
    deny.String(Bstr(u"deny"));
    deny.String(nullptr);
    deny.String(nullptr);
    raw.Send(deny);
    EXPECT_EQ(raw.Receive(), Result(KVAPPCLIENT_E_ACCESS_DENIED)) << "the out values the object set are dropped";
    kvcom::remote::Writer echo = Frame(4);
    echo.String(Bstr(u"echo"));
    echo.String(Bstr(u""));
    echo.String(nullptr);
    raw.Send(echo);
    std::vector<std::uint8_t> expected = Result(S_OK);
    // The empty string takes five bytes, a one and four zeros, and null a single zero. With the
    // result in front, the payload has ten bytes.
    for (std::uint8_t b : {1, 0, 0, 0, 0, 0}) expected.push_back(b);  // "" then null
    EXPECT_EQ(raw.Receive(), expected);
    // The refused calls from here on use the same connection as the good ones before, so a bad
    // slot or short arguments must be answered and must not end the connection.
    raw.Send(Frame(6));
    EXPECT_EQ(raw.Receive(), Result(RPC_S_PROCNUM_OUT_OF_RANGE_HR));
    // Cut down to one byte, this number would be 3, a valid slot. The refusal shows that the whole
    // number is compared.
    raw.Send(Frame(3 + 0x100));
    EXPECT_EQ(raw.Receive(), Result(RPC_S_PROCNUM_OUT_OF_RANGE_HR));
    kvcom::remote::Writer short_args = Frame(5);
    // Slot 5 expects more than this one integer, so the arguments end before the call can be read.
    short_args.Int32(1);
    raw.Send(short_args);
    EXPECT_EQ(raw.Receive(), Result(RPC_E_INVALID_DATA));
  });
}

TEST_F(ServedHere, ABrokenConnectionEndsAloneAndReleasesItsLock) {
  struct Case {
    const char* what;
    std::optional<IID> activate;  // before the bad frame
    std::uint32_t length;         // of the bad frame
    kvcom::remote::Writer body;
    std::optional<std::vector<std::uint8_t>> first_reply;
  };
  const IID unknown = kvcom::ProjectGuid("iid:INobodyHere");
  std::vector<Case> cases;
  // Only four bytes of body follow the announced length. The server has to give up on the length
  // alone, without waiting for the rest.
  cases.push_back({"a frame above the limit", std::nullopt, kvcom::remote::kMaxFrame + 1, Frame(3), std::nullopt});
  cases.push_back({"a call before the object", std::nullopt, 4, Frame(3), std::nullopt});
  cases.push_back({"an interface without a stub", std::nullopt, 20, Activation(unknown), Result(E_NOINTERFACE)});
  cases.push_back({"a second activation", IID_IKVAppClientH, 20, Activation(IID_IKVAppClientH), std::nullopt});
  for (Case& c : cases) {
    WhileServing([&] {
      Raw raw;
      if (c.activate) {
        raw.Send(Activation(*c.activate));
        EXPECT_EQ(raw.Receive(), Result(S_OK)) << c.what;
      }
      raw.Send(c.length, c.body);
      // Where `first_reply` is nothing, the server closes without a word, and the second Receive
      // sees the same closed connection. Only the unknown interface gets a reply before the close.
      EXPECT_EQ(raw.Receive(), c.first_reply) << c.what;
      EXPECT_EQ(raw.Receive(), std::nullopt) << c.what << ": the server closes the connection";
    });
    // Checked after each case and not only in TearDown, so that a lock left behind is reported
    // with the case that caused it.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return kvcom::ThisModule().LockCount() == locks_; }, 5s)) << c.what;
  }
  // The server goes on serving.
  WhileServing([] {
    kvcom::ComInit com;
    ComPtr<IKVAppClientH> client;
    // The registered program cannot be started, so only the server already running in this process
    // can answer. A success proves that the broken connections did not take it down.
    ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", "/nonexistent/kvserver"), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf())),
              S_OK);
    EXPECT_EQ(Ask(client.Get(), u"echo", u"i", u"p").login, "i");
    EXPECT_EQ(kvcom::registry::DeleteTree(kClassKey), S_OK);
  });
}

// An echo whose reply is larger than a socket's buffer: a caller that does not read leaves
// most of it queued in the server.
kvcom::remote::Writer LargeEcho() {
  kvcom::remote::Writer w = Frame(4);
  w.String(Bstr(u"echo"));
  // The 262144 characters come back in the login, while the null that follows keeps the password
  // out of the reply.
  w.String(Bstr(std::u16string(262144, u'x').c_str()));
  w.String(nullptr);
  return w;
}

TEST_F(ServedHere, SlowAndSilentCallersHoldUpNoOtherCaller) {
  ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", "/nonexistent/kvserver"), S_OK);
  std::vector<std::chrono::steady_clock::duration> calls;
  WhileServing([&] {
    Raw silent, trickler;
    for (Raw* r : {&silent, &trickler}) {
      r->Send(Activation(IID_IKVAppClientH));
      EXPECT_EQ(r->Receive(), Result(S_OK));
      r->Send(LargeEcho());
    }
    // The trickler takes a little of its replies now and then.
    std::atomic<bool> stop{false};
    // At most 4096 bytes every 300 ms: even at one byte per character the reply needs 64 such
    // reads, about 19 seconds, so the trickler's connection stays backed up during the measured
    // calls.
    std::thread trickle([&] {
      std::uint8_t buffer[4096];
      while (!stop) {
        ::recv(trickler.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        std::this_thread::sleep_for(300ms);
      }
    });
    // Gives the server time to run into both full connections before the first measurement.
    std::this_thread::sleep_for(300ms);
    kvcom::ComInit com;  // this caller's thread
    ComPtr<IKVAppClientH> client;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf())),
              S_OK);
    calls.push_back(std::chrono::steady_clock::now() - start);
    for (int i = 0; client && i < 10; ++i) {
      start = std::chrono::steady_clock::now();
      EXPECT_EQ(Ask(client.Get(), u"echo", u"i", u"p").login, "i");
      calls.push_back(std::chrono::steady_clock::now() - start);
    }
    // Must be set before the join, since the loop ends on nothing else. The join in turn has to
    // come before `trickler` closes the descriptor that the thread reads from.
    stop = true;
    trickle.join();
  });
  EXPECT_EQ(kvcom::registry::DeleteTree(kClassKey), S_OK);
  // One activation and ten calls. A shorter list would mean that the activation failed and the
  // time limits below had little to check.
  ASSERT_EQ(calls.size(), 11u);
  for (const auto& d : calls) EXPECT_LT(d, 1s) << "a call waited on another caller";
}

TEST_F(ServedHere, ACallerThatTakesNothingIsDroppedAsIfItHadDied) {
  // Lives outside WhileServing, so the socket is still open during the waits below and the object
  // can go only because the server gives the connection up.
  Raw silent;
  WhileServing([&] {
    silent.Send(Activation(IID_IKVAppClientH));
    EXPECT_EQ(silent.Receive(), Result(S_OK));
    silent.Send(LargeEcho());
  });
  // The objects live in this process, so their number can be read directly. The one object shows
  // that the connection is still being served before the server drops it.
  EXPECT_EQ(kvtest::TestAppClient::Live(), 1);
  // Its object and server lock go while its socket is still open.
  EXPECT_TRUE(kvtest::PumpUntil([] { return kvtest::TestAppClient::Live() == 0; }, 20s));
  EXPECT_TRUE(kvtest::PumpUntil([&] { return kvcom::ThisModule().LockCount() == locks_; }, 5s));
}

TEST_F(ServedHere, OneServerPerClassAndRevokingRemovesItsSocket) {
  auto* factory = kvcom::LocalServerClassFactory<kvtest::TestAppClient>::CreateRaw();
  DWORD second = 0;
  // The class is already served, and finding that out takes a connection to the existing socket.
  // This thread accepts that connection, so its lock goes only with the pumping below.
  EXPECT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &second),
            CO_E_OBJISREG);
  EXPECT_TRUE(kvtest::PumpUntil([&] { return kvcom::ThisModule().LockCount() == locks_; }, 5s))
      << "the probe's connection is released";
  ASSERT_EQ(CoRevokeClassObject(cookie_), S_OK);
  cookie_ = 0;
  EXPECT_FALSE(Exists(SocketPath()));
  // The refused registration left `second` at zero, and a cookie that was not handed out must be
  // rejected.
  EXPECT_EQ(CoRevokeClassObject(second), E_INVALIDARG);

  // A socket left behind by a server that died is taken over.
  {
    // bind creates the socket file and close does not remove it, which leaves what a killed server
    // leaves: a name on which nobody listens.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, SocketPath().c_str(), SocketPath().size() + 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
  }
  // Stores the cookie in the fixture, so TearDown revokes this registration. The same factory
  // served all three attempts, and its first reference is given up only after the last.
  EXPECT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
  factory->Release();
}

TEST(SocketFolder, IsTheUsersOwnAndClosedToOthers) {
  kvcom::ComInit com;
  const std::string base = kvtest::TempFolder() + "/folders";
  ::mkdir(base.c_str(), 0700);
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture anything; the folder to
    // prepare comes in as the argument.
    void (*prepare)(const std::string& kvcom_folder);
    bool usable;
  };
  const Case cases[] = {
      {"made when missing", [](const std::string&) {}, true},
      {"open to others", [](const std::string& f) { ::mkdir(f.c_str(), 0755); }, false},
      {"a link to a private folder",
       [](const std::string& f) {
         const std::string target = f + "-target";
         ::mkdir(target.c_str(), 0700);
         ::symlink(target.c_str(), f.c_str());
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a runtime folder of its own, so the folder or link that one case leaves
    // cannot affect the next.
    const std::string runtime = base + "/" + std::to_string(n++);
    ::mkdir(runtime.c_str(), 0700);
    c.prepare(runtime + "/kvcom");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const auto folder = kvcom::FindSocketFolder().path;
    EXPECT_EQ(folder.has_value(), c.usable) << c.what;
    if (folder) {
      EXPECT_EQ(*folder, runtime + "/kvcom");
      struct stat st{};
      ASSERT_EQ(::stat(folder->c_str(), &st), 0);
      // The mask removes the file type bits. The remaining mode has to be exactly 0700, with no
      // access for group or others.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    auto* factory = kvcom::LocalServerClassFactory<kvtest::TestAppClient>::CreateRaw();
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    EXPECT_EQ(hr, c.usable ? S_OK : E_ACCESSDENIED) << c.what;
    // Revoked at once, so that the next case does not meet a class that is already registered.
    if (SUCCEEDED(hr)) CoRevokeClassObject(cookie);
  }
  ::setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
}

// ---- Descriptors running out ----

// The test server started directly, with a low descriptor limit and `taken` of its
// descriptors in use before it starts.
class LimitedServer : public RuntimeFolder {
 protected:
  void TearDown() override {
    // The check matters when fork failed: kill with -1 would signal all processes the user may
    // signal. A killed server cannot remove its socket, so the name is unlinked here for the next
    // test.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(SocketPath().c_str());
  }
  void Start(rlim_t limit, int taken) {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // Sets the soft and the hard limit alike, so that a server without privileges cannot raise
      // the soft one again.
      const rlimit rl{limit, limit};
      ::setrlimit(RLIMIT_NOFILE, &rl);
      for (int i = 0; i < taken; ++i) ::open("/dev/null", O_RDONLY);  // kept across exec
      ::execl(KVTEST_APPCLIENT_SERVER, KVTEST_APPCLIENT_SERVER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The socket appears once the server has registered its class, so connections made after this
    // find it there.
    ASSERT_TRUE(kvtest::PumpUntil([] { return Exists(SocketPath()); }, 10s));
  }
  pid_t pid_ = -1;
};

// An activated connection that keeps the test server from ending while the others come and go.
std::unique_ptr<Raw> Keeper() {
  // Raw closes its descriptor when destroyed, and a copied one would close it twice, so the
  // connection is handed on by pointer.
  auto keeper = std::make_unique<Raw>();
  keeper->Send(Activation(IID_IKVAppClientH));
  EXPECT_EQ(keeper->Receive(), Result(S_OK));
  return keeper;
}

// Answered, or refused: never left waiting.
void ExpectAnsweredOrRefusedAtOnce(bool answer_needed) {
  const auto start = std::chrono::steady_clock::now();
  Raw raw;
  ASSERT_GE(raw.fd, 0);
  raw.Send(Activation(IID_IKVAppClientH));
  const auto reply = raw.Receive();
  // A reply must be a success in either case. No reply passes only where the server may refuse the
  // caller.
  EXPECT_TRUE(reply ? *reply == Result(S_OK) : !answer_needed);
  // The limit of one second lies well below Raw's receive timeout of five, so a caller left
  // waiting fails here even where a missing reply is allowed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(LimitedServer, ManyConnectionsAreBoundedBelowTheLimitAndACallerIsAnsweredOrRefusedAtOnce) {
  Start(128, 0);
  // Connects before the crowd, while descriptors are still free, and keeps its lock so that the
  // server does not end when the crowd leaves.
  const auto keeper = Keeper();
  std::vector<int> held = kvtest::SilentCallers(SocketPath(), 300);
  // Callers that wait must not keep the server busy: a loop that wakes again and again for
  // connections it cannot take would show up as processor time.
  EXPECT_LT(kvtest::ProcessorShare(pid_, 1500ms), 0.05) << "the server spins";
  ExpectAnsweredOrRefusedAtOnce(false);
  kvtest::CloseCallers(held);
  std::this_thread::sleep_for(200ms);  // the server sees the crowd gone
  ExpectAnsweredOrRefusedAtOnce(true);
}

TEST_F(LimitedServer, AcceptRestsWhileNoDescriptorIsLeftAndServesOnceOneIsFree) {
  // With 115 of 128 descriptors taken, at most 13 remain, standard streams included. The 40
  // callers below outnumber them, so accept itself runs out of descriptors.
  Start(128, 115);
  const auto keeper = Keeper();
  std::vector<int> held = kvtest::SilentCallers(SocketPath(), 40);
  EXPECT_LT(kvtest::ProcessorShare(pid_, 1500ms), 0.05) << "the server spins on a failing accept";
  kvtest::CloseCallers(held);
  std::this_thread::sleep_for(500ms);  // the server sees descriptors free
  ExpectAnsweredOrRefusedAtOnce(true);
}

// ---- The third place: the home folder ----

// The places of the socket folder pointed into a test folder: no runtime folder, /tmp and
// the home stand-ins made fresh.
class SocketPlaces : public testing::Test {
 protected:
  void SetUp() override {
    // Counts over all tests of the fixture, and also over the cases of one test, since some tests
    // run TearDown and SetUp again for each case. Each run so gets an empty folder.
    static int n = 0;
    base_ = kvtest::TempFolder() + "/places" + std::to_string(n++);
    ASSERT_EQ(::mkdir(base_.c_str(), 0700), 0);
    places_.emplace(base_);
  }
  void TearDown() override { places_.reset(); }

 public:
  // These helpers are public because the test cases' lambdas reach them through a SocketPlaces
  // reference, which would not grant access to protected members.
  std::string Tmp() const { return base_ + "/tmp"; }
  std::string Home() const { return base_ + "/home"; }
  std::string Shared() const { return places_->TmpPlace("kvcom"); }
  std::string HomePlace() const { return places_->HomePlace("kvcom"); }

  // /tmp/kvcom-<uid> as another user could leave it for this one.
  void TakeShared() const {
    ::mkdir(Shared().c_str(), 0700);
    ::chmod(Shared().c_str(), 0777);
  }
  std::string base_;
  std::optional<kvtest::PrivatePlacesIn> places_;
};

TEST_F(SocketPlaces, ATakenTmpFolderMovesTheSocketsHome) {
  struct Case {
    const char* what;
    void (*prepare)(const SocketPlaces&);
    bool in_tmp;
  };
  const Case cases[] = {
      {"missing: made in /tmp", [](const SocketPlaces&) {}, true},
      {"a folder of the user's own open to all", [](const SocketPlaces& t) { t.TakeShared(); }, false},
      {"a link to a private folder",
       [](const SocketPlaces& t) {
         const std::string target = t.Tmp() + "/elsewhere";
         ::mkdir(target.c_str(), 0700);
         ::symlink(target.c_str(), t.Shared().c_str());
       },
       false},
      {"another user's folder",
       [](const SocketPlaces& t) {
         ::mkdir(t.Shared().c_str(), 0700);
         // As near as a user who is not root can come.
         if (::geteuid() != 0 || ::chown(t.Shared().c_str(), 65534, 65534) != 0) ::chmod(t.Shared().c_str(), 0770);
       },
       false},
  };
  for (const Case& c : cases) {
    // Replaces the places that the previous case left with fresh ones before `prepare` changes
    // them; the first round does the same with those made by the framework's SetUp.
    TearDown();
    SetUp();
    c.prepare(*this);
    const kvcom::SocketPlace place = kvcom::FindSocketFolder();
    ASSERT_TRUE(place.path) << c.what << ": " << place.problem;
    EXPECT_EQ(*place.path, c.in_tmp ? Shared() : HomePlace()) << c.what;
    struct stat st{};
    // lstat looks at the name itself. A link in its place would show the link's own mode and fail
    // the comparison, where stat would show the private folder behind it.
    ASSERT_EQ(::lstat(place.path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto* factory = kvcom::LocalServerClassFactory<kvtest::TestAppClient>::CreateRaw();
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK)
        << c.what;
    factory->Release();
    // The next case registers the same class and would be refused while this registration stands.
    if (cookie) CoRevokeClassObject(cookie);
  }
}

TEST_F(SocketPlaces, NoPrivatePlaceOrAPathTooLongIsReportedAsSuch) {
  kvcom::ComInit com;
  TakeShared();
  // Opened to others with a chmod after the mkdir, because the umask can take bits away from the
  // mode given to mkdir. With /tmp taken as well, no private place is left.
  const std::string kvcom_home = Home() + "/.kvcom";
  ::mkdir(kvcom_home.c_str(), 0700);
  ::chmod(kvcom_home.c_str(), 0755);
  kvcom::SocketPlace place = kvcom::FindSocketPath("x");
  EXPECT_FALSE(place.path);
  EXPECT_EQ(place.error, E_ACCESSDENIED);
  // The report has to name both rejected places, so that a user can see which folders to put
  // right.
  EXPECT_NE(place.problem.find(Shared()), std::string::npos) << place.problem;
  EXPECT_NE(place.problem.find(HomePlace()), std::string::npos) << place.problem;
  auto* factory = kvcom::LocalServerClassFactory<kvtest::TestAppClient>::CreateRaw();
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_ACCESSDENIED);

  // A home so deep that no socket address holds the path.
  std::string deep = Home();
  // A Unix socket address on Linux holds 108 bytes of path, so 120 is beyond it before the file
  // name is added. Each round appends seven characters and makes that folder, so its parent
  // exists: a home of 50 characters takes ten rounds.
  while (deep.size() < 120) {
    deep += "/deeper";
    ::mkdir(deep.c_str(), 0700);
  }
  ::setenv(kvfile::kPrivateHomeVariable, deep.c_str(), 1);
  place = kvcom::FindSocketPath(kvcom::GuidToString(CLSID_KVAppClientH));
  EXPECT_FALSE(place.path);
  EXPECT_EQ(place.error, kvcom::kSocketPathTooLong);
  EXPECT_NE(place.problem.find("longer than"), std::string::npos) << place.problem;
  EXPECT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            kvcom::kSocketPathTooLong);
  // The registered program could be started, so the expected error shows that activation reports
  // the overlong path itself and not a failed start.
  void* p = nullptr;
  ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", KVTEST_APPCLIENT_SERVER), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_IKVAppClientH, &p),
            kvcom::kSocketPathTooLong);
  EXPECT_EQ(kvcom::registry::DeleteTree(kClassKey), S_OK);
  factory->Release();
}

TEST_F(SocketPlaces, ActivationReachesAServerItStartsThroughTheHomeFolder) {
  kvcom::ComInit com;
  // Blocks the place in /tmp for this process and for the program it starts, so both have to
  // arrive at the home folder on their own.
  TakeShared();
  ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", KVTEST_APPCLIENT_SERVER), S_OK);
  {
    ComPtr<IKVAppClientH> client;
    ASSERT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf())),
              S_OK);
    EXPECT_EQ(Ask(client.Get(), u"echo", u"i", u"p").login, "i");
    // The echo alone would not tell where the server runs; the socket's name in the home folder
    // does. The inner scope then releases the client, without which the server would not end.
    EXPECT_TRUE(Exists(HomePlace() + "/" + kvcom::GuidToString(CLSID_KVAppClientH)));
  }
  EXPECT_TRUE(
      kvtest::PumpUntil([&] { return !Exists(HomePlace() + "/" + kvcom::GuidToString(CLSID_KVAppClientH)); }, 5s))
      << "the server is still running";
  EXPECT_EQ(kvcom::registry::DeleteTree(kClassKey), S_OK);
}

// A server registered while /tmp was taken serves from the home folder; then /tmp is free
// again, so a new lookup would answer /tmp. Activation still reaches the server where it serves,
// but only while that place is a private folder of the user's own.
TEST_F(SocketPlaces, ActivationFindsTheServerInTheHomeFolderOnceTmpIsFreeAgain) {
  kvcom::ComInit com;
  // A start would fail at once: only a server that already runs can answer.
  ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", "/nonexistent/kvserver"), S_OK);
  // Taken once before both cases: each must return to this count, the refused activation as well
  // as the successful one.
  const long locks = kvcom::ThisModule().LockCount();
  struct Case {
    const char* what;
    mode_t home_place_mode;
    HRESULT hr;
  };
  for (const Case& c : {Case{"private", 0700, S_OK}, Case{"open to others", 0755, CO_E_SERVER_EXEC_FAILURE}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    TakeShared();
    auto* factory = kvcom::LocalServerClassFactory<kvtest::TestAppClient>::CreateRaw();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    factory->Release();
    ASSERT_TRUE(Exists(HomePlace() + "/" + kvcom::GuidToString(CLSID_KVAppClientH)));
    // rmdir removes only an empty folder, so its success also shows that the server did not put
    // its socket into the taken place.
    ASSERT_EQ(::rmdir(Shared().c_str()), 0);
    // Changed only after the registration, which needs a private folder. In the second case the
    // server still runs, and activation must refuse it for the mode of its folder alone.
    ASSERT_EQ(::chmod(HomePlace().c_str(), c.home_place_mode), 0);

    std::atomic<bool> done{false};
    HRESULT hr = E_UNEXPECTED;
    std::optional<std::string> echoed;
    std::thread caller = EchoCaller(&hr, &echoed, &done);
    // The class is served by this thread, so the caller gets its answer only while this pumps; a
    // plain join first would block both.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return done.load(); }, 10s));
    caller.join();
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(echoed, c.hr == S_OK ? std::optional<std::string>("i") : std::nullopt);
    EXPECT_TRUE(kvtest::PumpUntil([&] { return kvcom::ThisModule().LockCount() == locks; }, 5s));
    ::chmod(HomePlace().c_str(), 0700);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  }
  EXPECT_EQ(kvcom::registry::DeleteTree(kClassKey), S_OK);
}

// A caller from a session with a private runtime folder, and a program that serves from /tmp
// (it found its first instance there, or was started without the runtime folder).
class SessionCaller : public SocketPlaces {
 protected:
  void SetUp() override {
    // Must run first: Runtime() builds on `base_`, which is set there.
    SocketPlaces::SetUp();
    ASSERT_EQ(::mkdir(Runtime().c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    SocketPlaces::TearDown();
  }
  std::string Runtime() const { return base_ + "/run"; }
  std::string SessionSocket() const { return Runtime() + "/kvcom/" + kvcom::GuidToString(CLSID_KVAppClientH); }
  std::string SharedSocket() const { return Shared() + "/" + kvcom::GuidToString(CLSID_KVAppClientH); }
};

TEST_F(SessionCaller, ActivationWaitsForTheProgramItStartedWhereverItServes) {
  kvcom::ComInit com;
  // The program drops the session's runtime folder before the test server runs.
  const std::string program = base_ + "/without-session";
  // exec replaces the shell, so the started process becomes the test server itself, and "$@" hands
  // it the start switch. The unnamed stream closes the file at the end of the statement, before it
  // is made executable and run.
  std::ofstream(program) << "#!/bin/sh\nunset XDG_RUNTIME_DIR\nexec '" KVTEST_APPCLIENT_SERVER "' \"$@\"\n";
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  ASSERT_EQ(kvcom::registry::SetString(kClassKey + "\\LocalServer32", "", program), S_OK);
  {
    ComPtr<IKVAppClientH> client;
    ASSERT_EQ(CoCreateInstance(CLSID_KVAppClientH, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(client.GetAddressOf())),
              S_OK);
    EXPECT_EQ(Ask(client.Get(), u"echo", u"i", u"p").login, "i");
    // The caller's own environment points to the session folder, so the socket in /tmp shows that
    // activation also looked where its own lookup would not have led.
    EXPECT_TRUE(Exists(SharedSocket()));
  }
  EXPECT_TRUE(kvtest::PumpUntil([&] { return !Exists(SharedSocket()); }, 5s)) << "the server is still running";
  EXPECT_EQ(kvcom::registry::DeleteTree(kClassKey), S_OK);
}

TEST_F(SessionCaller, AServerInAnotherPlaceKeepsASecondFromRegistering) {
  kvcom::ComInit com;
  const long locks = kvcom::ThisModule().LockCount();
  ::unsetenv("XDG_RUNTIME_DIR");
  auto* factory = kvcom::LocalServerClassFactory<kvtest::TestAppClient>::CreateRaw();
  DWORD first = 0;
  // Registered without a runtime folder, so the class is served from /tmp. The variable set next
  // makes the session folder the place of the second attempt.
  ASSERT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &first), S_OK);
  ASSERT_TRUE(Exists(SharedSocket()));
  ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
  DWORD second = 0;
  EXPECT_EQ(CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &second),
            CO_E_OBJISREG);
  factory->Release();
  // The refusal must come before a socket is made in the session folder; a leftover there would
  // catch later callers, with nobody serving it.
  EXPECT_FALSE(Exists(SessionSocket()));
  EXPECT_TRUE(kvtest::PumpUntil([&] { return kvcom::ThisModule().LockCount() == locks; }, 5s))
      << "the probe's connection is released";
  EXPECT_EQ(CoRevokeClassObject(first), S_OK);
  // Runs only if the second registration went through against expectation, so that it does not
  // outlast the test.
  if (second) CoRevokeClassObject(second);
}

TEST_F(ServedHere, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a caller as another user";
  // What the dropped-privilege caller gets: 0 refused by the server (closed without a reply),
  // 1 answered, 2 could not connect at all.
  const std::string path = SocketPath();  // as root sees it
  auto caller_as_nobody = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      // The groups go first and the user last, because after setuid the process no longer has the
      // right to change its groups. A failure exits with 3, which matches none of the expected
      // answers.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      Raw raw(path);
      if (raw.fd < 0) ::_exit(2);
      raw.Send(Activation(IID_IKVAppClientH));
      ::_exit(raw.Receive() ? 1 : 0);
    }
    int status = -1;
    // A blocking waitpid would stop this thread from serving the child it waits for. If the time
    // runs out, `status` is still -1, which does not read as a normal exit, and the result is -1.
    kvtest::PumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10s);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(caller_as_nobody(), 2) << "the folder keeps other users out";

  // Opened up on purpose, the server itself still refuses the peer.
  const std::string folder = *kvcom::FindSocketFolder().path;
  // Mode 0711 lets others pass through the folders without listing them, and connecting needs
  // write permission on the socket. With both granted, only the server's own check of the peer is
  // left.
  for (const std::string& f : {kvtest::TempFolder(), RuntimeDir(), folder}) ::chmod(f.c_str(), 0711);
  ::chmod(path.c_str(), 0777);
  // The result is kept until the folders are closed again, so the modes are restored before it is
  // checked.
  const int refused = caller_as_nobody();
  for (const std::string& f : {kvtest::TempFolder(), RuntimeDir(), folder}) ::chmod(f.c_str(), 0700);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(kvtest::TestAppClient::Live(), 0) << "no object was made for it";
}

}  // namespace
