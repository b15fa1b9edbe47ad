#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "app_dialogs.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/local_server.h"
#include "com/rgs.h"
#include "console_dlg.h"
#include "dialog_support.h"
#include "kvrlaclient/app_client_h.h"
#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/server_locks.h"
#include "server_dialogs.h"
#include "shutdown.h"

namespace kvrlaclient::ui {
namespace {

constexpr char kInstanceName[] = "KVRemoteClientApplicationGlobalInstanceUniqueName";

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

void PutLe(unsigned char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t GetLe(const unsigned char* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return v;
}

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first instance may still be starting: it is given a little time to answer.
int ConnectToFirstInstance() {
  const auto path = InstanceLock::SocketPath();
  if (!path) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = Connect(*path);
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

std::optional<std::string> InstanceLock::SocketPath() {
  auto folder = kvcom::LocalServerFolder();
  if (!folder) return std::nullopt;
  return *folder + "/" + kInstanceName;
}

InstanceLock::InstanceLock() {
  const auto folder = kvcom::LocalServerFolder();
  if (!folder) return;  // no private folder: nobody else can be found either
  const std::string path = *folder + "/" + kInstanceName + ".lock";
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) first_ = false;
}

InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) {
    if (const auto path = SocketPath()) ::unlink(path->c_str());
    ::close(listen_fd_);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool InstanceLock::Listen(CMainDlg* main) {
  const auto path = SocketPath();
  if (!first_ || !path || path->size() >= sizeof(sockaddr_un::sun_path)) return false;
  main_ = main;
  // The lock is ours: a socket left by a process that died is stale.
  ::unlink(path->c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  auto* notifier = new QSocketNotifier(listen_fd_, QSocketNotifier::Read, main);
  QObject::connect(notifier, &QSocketNotifier::activated, main, [this] { Accept(); });
  return true;
}

void InstanceLock::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    unsigned char frame[8];
    std::size_t got = 0;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid()) {
      // A hand-off is written at once; a peer that sends nothing is not waited for long.
      while (got < sizeof frame) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = ::read(fd, frame + got, sizeof frame - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
    if (got == sizeof frame && main_) main_->Post(GetLe(frame), GetLe(frame + 4));
  }
}

bool InstanceLock::FirstInstanceAnswers() const {
  const int fd = ConnectToFirstInstance();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool InstanceLock::PostToFirstInstance(std::uint32_t message, std::uint32_t wparam) const {
  const int fd = ConnectToFirstInstance();
  if (fd < 0) return false;
  unsigned char frame[8];
  PutLe(frame, message);
  PutLe(frame + 4, wparam);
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
    const bool first_known = !first && instance_.FirstInstanceAnswers();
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
