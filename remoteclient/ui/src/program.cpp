#include "program.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "app_dialogs.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/local_server.h"
#include "com/remoting.h"
#include "com/rgs.h"
#include "console_dlg.h"
#include "dialog_support.h"
#include "file/general.h"
#include "file/regular_file.h"
#include "kvrlaclient/app_client_h.h"
#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/server_locks.h"
#include "server_dialogs.h"
#include "shutdown.h"

namespace kvrlaclient::ui {
namespace {

constexpr char kInstanceName[] = "KVRemoteClientApplicationGlobalInstanceUniqueName";

// A start that waited kInstanceWait for the lock or for an instance that answers, in vain.
constexpr char kWaitedOutText[] =
    "KVRemoteClient - The single-instance lock stayed held for 3 seconds and no instance answered: "
    "this start serves no caller.";
static_assert(kInstanceWait == std::chrono::seconds(3), "the log line names the wait");

// The application identifier's key and the "KelvaraRemoteClient.EXE" key; HKCR\AppID stays.
constexpr char kAppIdScript[] = R"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'Kelvara Application Client'
    'KelvaraRemoteClient.EXE'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// The class; HKCR\CLSID stays, the class key is replaced whole on registration.
constexpr char kClassScript[] = R"(HKCR
{
  KVRemoteClient.KVAppClientH.1 = s 'KVAppClientH Class'
  {
    CLSID = s '%CLSID%'
  }
  KVRemoteClient.KVAppClientH = s 'KVAppClientH Class'
  {
    CLSID = s '%CLSID%'
    CurVer = s 'KVRemoteClient.KVAppClientH.1'
  }
  NoRemove CLSID
  {
    ForceRemove '%CLSID%' = s 'KVAppClientH Class'
    {
      ProgID = s 'KVRemoteClient.KVAppClientH.1'
      VersionIndependentProgID = s 'KVRemoteClient.KVAppClientH'
      LocalServer32 = s '%MODULE%'
      val AppID = s '%APPID%'
    }
  }
}
)";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string ProgramPath() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

QWidget* WindowTitled(std::string_view suffix) {
  const QString title = FromUtf8(DialogTitle(suffix));
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title) return w;
  return nullptr;
}

void BringForward(QWidget* w) {
  if (w->isMinimized()) w->showNormal();
  w->raise();
  w->activateWindow();
}

// The flows' windows: the client's dialogs over Qt's event loop.
class QtClientUi final : public ClientUi {
 public:
  bool SetupWindowOpen() override { return WindowTitled("Setup") != nullptr; }
  void RaiseSetupWindow() override {
    if (QWidget* w = WindowTitled("Setup")) BringForward(w);
  }
  void RunSetupDialog(bool data_damaged) override {
    SetupDlg dialog(data_damaged);
    dialog.exec();
  }
  DialogOutcome RunAuthorizationDialog(const std::shared_ptr<Application>& app) override {
    CAuthorizationDlg dialog(app);
    const int result = dialog.exec();
    return {result, dialog.ChosenLevel()};
  }
  DialogOutcome RunRegistrationDialog(const std::shared_ptr<Application>& app) override {
    CRegistrationDlg dialog(app);
    const int result = dialog.exec();
    return {result, dialog.ChosenLevel()};
  }
  void ShowMessage(const std::string& text, const std::string&, MessageIcon icon) override {
    ShowBox(nullptr, text, icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
  }
  void DispatchOneMessage() override { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }
};

// The first instance answered a moment ago; a full backlog is given a little time to clear.
int ConnectToFirstInstance(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = kvcom::ConnectSocket(path);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

}  // namespace

Switch ParseCommandLine(std::string_view line) {
  static constexpr std::pair<const char*, Switch> kSwitches[] = {{"UnregServer", Switch::UnregServer},
                                                                 {"RegServer", Switch::RegServer},
                                                                 {"Interactive", Switch::Interactive},
                                                                 {"Initialize", Switch::Initialize}};
  Switch found = Switch::None;
  for (std::size_t at = line.find_first_of("-/"); at != std::string_view::npos; at = line.find_first_of("-/", at + 1)) {
    const std::string_view rest = line.substr(at + 1);
    for (const auto& [name, value] : kSwitches)
      if (EqualsNoCase(rest, name)) found = value;
  }
  return found;
}

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

HRESULT RegisterProgram(const std::string& program, bool do_register) {
  const kvcom::ScriptVariables variables = {{"APPID", kvcom::GuidToString(APPID_KVRemoteClient)},
                                            {"CLSID", kvcom::GuidToString(CLSID_KVAppClientH)},
                                            {"MODULE", program}};
  if (program.empty()) return E_FAIL;
  const HRESULT app_id = kvcom::RunRegistryScript(kAppIdScript, variables, do_register);
  if (FAILED(app_id) && do_register) return app_id;
  const HRESULT cls = kvcom::RunRegistryScript(kClassScript, variables, do_register);
  return FAILED(app_id) ? app_id : cls;
}

// ---- CMainDlg

CMainDlg::CMainDlg() { setWindowTitle(FromUtf8(DialogTitle("Main"))); }

void CMainDlg::OnConsoleRequest() {
  Logger& log = Logger::Instance();
  if (QWidget* console = WindowTitled("Console")) {
    log.Debug("CMainDlg - Console Window exists, bringing up to top.");
    BringForward(console);
    return;
  }
  log.Debug("CMainDlg - Creating new Console Window.");
  CConsoleDlg* console = CConsoleDlg::Open();
  if (!console) {
    log.Error("MainDlg - Unable to bring up Console.");
    return;
  }
  BringForward(console);
}

void CMainDlg::OnInitializationCheck(bool report_initialized) {
  if (ClientUi* ui = GetClientUi()) InitializationCheck(*ui, report_initialized);
}

void CMainDlg::Send(std::uint32_t message, std::uint32_t wparam) {
  if (message == kConsoleRequest)
    OnConsoleRequest();
  else if (message == kInitializationCheck)
    OnInitializationCheck(wparam == 1);
}

void CMainDlg::Post(std::uint32_t message, std::uint32_t wparam) {
  QMetaObject::invokeMethod(this, [this, message, wparam] { Send(message, wparam); }, Qt::QueuedConnection);
}

// ---- InstanceLock

namespace {

// A start that finds the lock held and nobody answering tries both again this often.
constexpr auto kInstanceRetry = std::chrono::milliseconds(20);
// It must leave the activation that started it time to connect once it serves.
static_assert(kInstanceWait + std::chrono::seconds(1) < std::chrono::milliseconds(kvcom::kStartTimeoutMs));

// A peer gets this long to write its hand-off; a few may be open at a time.
constexpr auto kHandOffWait = std::chrono::seconds(1);
constexpr std::size_t kMaxPendingHandOffs = 16;

// Reads hand-offs on the main thread without waiting on any peer. It lives as long as the
// main window that receives the hand-offs.
class HandOffReceiver : public QObject {
 public:
  HandOffReceiver(int listen_fd, CMainDlg* main)
      : QObject(main), listen_fd_(listen_fd), main_(main), listener_(listen_fd, QSocketNotifier::Read) {
    connect(&listener_, &QSocketNotifier::activated, this, [this] { Accept(); });
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  }
  ~HandOffReceiver() override {
    for (auto& [fd, peer] : peers_) {
      peer.notifier.reset();
      ::close(fd);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Peer {
    std::unique_ptr<QSocketNotifier> notifier;
    Clock::time_point deadline;
    std::uint8_t frame[8] = {};
    std::size_t got = 0;
  };

  void Accept() {
    const auto open = [this] { return peers_.size(); };
    const auto take = [this](int fd) {
      Peer& p = peers_[fd];
      p.deadline = Clock::now() + kHandOffWait;
      p.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      connect(p.notifier.get(), &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
      timer_.start(50);
      return true;
    };
    if (!kvcom::AcceptPeers(listen_fd_, kMaxPendingHandOffs, open, take)) return;
    // The peer stays queued; the listener rests instead of firing again at once.
    listener_.setEnabled(false);
    resume_ = Clock::now() + kvcom::kAcceptBackOff;
    timer_.start(50);
  }

  void Read(int fd) {
    const auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    Peer& p = it->second;
    const ssize_t n = ::recv(fd, p.frame + p.got, sizeof p.frame - p.got, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0) p.got += static_cast<std::size_t>(n);
    if (n > 0 && p.got < sizeof p.frame) return;
    if (p.got == sizeof p.frame)
      main_->Post(kvcom::remote::LoadUint32(p.frame), kvcom::remote::LoadUint32(p.frame + 4));
    Drop(it);
  }

  void Drop(std::map<int, Peer>::iterator it) {
    // The notifier may be the one whose signal runs now: it goes later, unwatched.
    it->second.notifier->setEnabled(false);
    it->second.notifier.release()->deleteLater();
    ::close(it->first);
    peers_.erase(it);
  }

  // Drops the peers that did not write in time and lets a resting listener accept again.
  void Tick() {
    const Clock::time_point now = Clock::now();
    for (auto it = peers_.begin(); it != peers_.end();) {
      const auto next = std::next(it);
      if (it->second.deadline <= now) Drop(it);
      it = next;
    }
    if (resume_ && *resume_ <= now) {
      resume_.reset();
      listener_.setEnabled(true);
    }
    if (peers_.empty() && !resume_) timer_.stop();
  }

  int listen_fd_;
  CMainDlg* main_;
  QSocketNotifier listener_;
  QTimer timer_;
  std::map<int, Peer> peers_;
  std::optional<Clock::time_point> resume_;
};

}  // namespace

// Where a start looks, and what it does when it finds the lock held and nobody answering: see
// the class's comment in program.h. The lock lives in this start's own socket folder; the
// first instance is looked for in every private place of the user's, since one started in
// another environment (without a runtime folder, or while /tmp was taken) took its lock and
// its socket in another place.
InstanceLock::InstanceLock() {
  // The hand-off socket's place: without it no other instance could be found either.
  const kvcom::SocketPlace place = kvcom::FindSocketPath(kInstanceName);
  if (!place.path) {
    problem_ = place.problem;
    return;
  }
  socket_path_ = *place.path;
  const std::string path = socket_path_ + ".lock";
  lock_fd_ = kvfile::OpenRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    problem_ = "the lock file " + path + " cannot be opened: " + kvfile::ErrorText(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kInstanceWait;
  for (;;) {
    const bool locked = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) {
      problem_ = "the lock file " + path + " cannot be locked: " + kvfile::ErrorText(errno);
      return;
    }
    // An instance that answers is the first one, even when the lock here is ours.
    const kvcom::RunningServer running = kvcom::ConnectToRunningServer(kInstanceName);
    if (running.fd >= 0) {
      ::close(running.fd);
      ::close(std::exchange(lock_fd_, -1));
      socket_path_ = running.path;
      answered_ = true;
      return;
    }
    if (locked) {
      first_ = true;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(std::exchange(lock_fd_, -1));
      return;
    }
    std::this_thread::sleep_for(kInstanceRetry);
  }
}

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Listen(CMainDlg* main) {
  if (!first_) return false;
  // The lock is ours: a socket left by a process that died is stale.
  ::unlink(socket_path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  receiver_ = new HandOffReceiver(listen_fd_, main);
  return true;
}

void InstanceLock::StopListening() {
  delete receiver_.data();  // null once the main window that owns it has gone
  if (listen_fd_ < 0) return;
  // The lock is still ours, so the name is still this socket's.
  ::unlink(socket_path_.c_str());
  ::close(std::exchange(listen_fd_, -1));
}

void InstanceLock::Release() {
  StopListening();
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

bool InstanceLock::PostToFirstInstance(std::uint32_t message, std::uint32_t wparam) const {
  const int fd = ConnectToFirstInstance(socket_path_);
  if (fd < 0) return false;
  std::uint8_t frame[8];
  kvcom::remote::StoreUint32(frame, message);
  kvcom::remote::StoreUint32(frame + 4, wparam);
  const bool sent = ::send(fd, frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame);
  ::close(fd);
  return sent;
}

// ---- start-up

namespace {

// What runs once QApplication exists; the steps are those of the program's start.
class Program {
 public:
  Program(InstanceLock& instance, Switch sw) : instance_(instance), switch_(sw) {}
  ~Program() { CleanUp(); }

  int Run() {
    ServerLocks& locks = ProcessServerLocks();
    Logger& log = Logger::Instance();
    const bool first = instance_.first();
    const bool first_known = instance_.FirstInstanceAnswers();
    if (instance_.WaitedOut()) log.Error(kWaitedOutText);
    SetClientUi(&ui_);
    SetModuleLockHooks({[] { ProcessServerLocks().Lock(); }, [] { ProcessServerLocks().Unlock(); }});
    if (first) {
      auto* factory = CKVAppClientHFactory::CreateRaw();
      const HRESULT hr = CoRegisterClassObject(CLSID_KVAppClientH, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                               &cookie_);
      factory->Release();
      if (SUCCEEDED(hr)) {
        server_ = std::make_unique<QSocketNotifier>(kvcom::LocalServerDescriptor(), QSocketNotifier::Read);
        QObject::connect(server_.get(), &QSocketNotifier::activated, [] { kvcom::DispatchLocalServer(); });
      } else {
        cookie_ = 0;
      }
    }
    InstallHelpViewer();

    const bool initialize = switch_ == Switch::Initialize;
    if (initialize && DataManager::GetInstance().IsInitialized()) {
      ui_.ShowMessage(kAlreadyInitializedText, kClientCaption, MessageIcon::None);
      return 0;
    }

    StartShutdownMonitor();

    if (!first_known) {
      main_ = std::make_unique<CMainDlg>();
      main_->hide();
      if (first) instance_.Listen(main_.get());
    }

    locks.Lock();
    if (!first) {
      log.Debug("KVRemoteClient - Posted msg to Main Window to pull up Setup.");
      Post(kInitializationCheck, initialize ? 1 : 0);
    } else {
      log.Debug("KVRemoteClient - Sent msg to Main Window to pull up Setup.");
      main_->Send(kInitializationCheck, initialize ? 1 : 0);
    }

    const bool interactive = switch_ == Switch::Interactive;
    if (interactive) {
      if (!DataManager::GetInstance().IsInitialized()) {
        log.Info("KVRemoteClient - Client Not Initialized Returned.");
        return 101;
      }
      if (first) {
        log.Debug("KVRemoteClient - Sent msg to Main Window to pull up Console.");
        main_->Send(kConsoleRequest, 0);
      } else {
        Post(kConsoleRequest, 0);
      }
    }

    if (!first || interactive || initialize)
      locks.Unlock();
    else
      locks.UnlockWithoutWaking();

    QApplication::exec();
    return 0;
  }

 private:
  // A second instance posts to the first; one that found no first instance to its own window.
  void Post(std::uint32_t message, std::uint32_t wparam) {
    if (main_)
      main_->Post(message, wparam);
    else
      instance_.PostToFirstInstance(message, wparam);
  }

  void CleanUp() {
    // A start from now on waits for the lock rather than handing over to this ending program.
    instance_.StopListening();
    server_.reset();
    if (cookie_) {
      CoRevokeClassObject(cookie_);
      cookie_ = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ProcessServerLocks().StopMonitor();
    // The console and other windows go with the main window's end.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != main_.get()) w->close();
    main_.reset();
    SetClientUi(nullptr);
    // Nothing is served any more: a start that waits for the lock becomes the first instance.
    instance_.Release();
  }

  InstanceLock& instance_;
  Switch switch_;
  QtClientUi ui_;
  DWORD cookie_ = 0;
  std::unique_ptr<QSocketNotifier> server_;
  std::unique_ptr<CMainDlg> main_;
};

int ExitCodeOf(HRESULT hr) {
  // Only the low byte of a status reaches the parent: a failure must never read as 0.
  const int low = static_cast<int>(static_cast<std::uint32_t>(hr) & 0xFF);
  return low != 0 ? low : 1;
}

// Without a private folder no instance can find another, so none may count as the first:
// the program says why and ends (a message box too when a user started it).
int RefuseToRun(const std::string& problem, int argc, char** argv) {
  Logger::Instance().Error("KVRemoteClient - Unable to run: " + problem + ".");
  bool activated = false;
  for (int i = 1; i < argc; ++i) activated = activated || std::string_view(argv[i]) == kvcom::kStartSwitch;
  if (!activated) ShowBox(nullptr, kClientCaption + std::string(" can't run: ") + problem + ".", QMessageBox::Critical);
  return kNoInstanceExitCode;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  const Switch sw = ParseCommandLine(JoinArguments(argc, argv));
  if (sw == Switch::RegServer || sw == Switch::UnregServer) {
    const bool do_register = sw == Switch::RegServer;
    const HRESULT hr = RegisterProgram(ProgramPath(), do_register);
    if (SUCCEEDED(hr)) return 0;
    std::fprintf(stderr, "KVRLAClient: %s failed: 0x%08X\n", do_register ? "RegServer" : "UnregServer",
                 static_cast<unsigned>(hr));
    return ExitCodeOf(hr);
  }
  InstanceLock instance;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ProgramIcon());
  if (!instance.problem().empty()) return RefuseToRun(instance.problem(), argc, argv);
  kvcom::ComInit com;
  try {
    Program program(instance, sw);
    return program.Run();
  } catch (...) {
    Logger::Instance().Error("KVRemoteClient - Main Fatal Error.");
    return 102;
  }
}

}  // namespace kvrlaclient::ui
