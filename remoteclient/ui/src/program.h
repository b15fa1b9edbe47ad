// The program KVRLAClient: its switches, its registration, the single instance and its
// hand-off, the hidden main window and the start-up.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <string_view>

#include "com/base.h"

namespace kvrlaclient::ui {

/// The switch found on a command line (at most one: each takes the whole rest of the line).
enum class Switch { None, RegServer, UnregServer, Interactive, Initialize };

/// Looks for "-" or "/" and compares the whole rest of the line, without regard to case, with
/// the four switches; then goes on after the next "-" or "/". Anything else is ignored.
Switch ParseCommandLine(std::string_view line);

/// The command line as one text: the arguments after the program's name, joined by blanks.
std::string JoinArguments(int argc, char** argv);

/// Applies (or removes) the application identifier script, then the class script, with
/// `program` as LocalServer32. Registration stops at the first failure; unregistration goes
/// on past one and answers the first failure.
HRESULT RegisterProgram(const std::string& program, bool do_register);

/// The window messages of the main window.
inline constexpr std::uint32_t kConsoleRequest = 0x04CB;
inline constexpr std::uint32_t kInitializationCheck = 0x04CC;

/// The hidden main window: it owns the console request and the initialization check.
class CMainDlg : public QDialog {
 public:
  CMainDlg();
  /// Message 0x04CB: raises the open console or opens one.
  void OnConsoleRequest();
  /// Message 0x04CC.
  void OnInitializationCheck(bool report_initialized);
  /// Posts a message to this window (handled later by the event loop).
  void Post(std::uint32_t message, std::uint32_t wparam);
  /// Handles a message now.
  void Send(std::uint32_t message, std::uint32_t wparam);
};

/// The process-wide single-instance lock (an flock on a per-user file named after the
/// instance mutex) and the socket through which a second instance hands its requests to the
/// first. Only processes of the same user reach either.
class InstanceLock {
 public:
  /// Takes the lock in the user's socket folder. This process is the first instance only when
  /// it has the lock and no first instance answers in another of the user's places (one
  /// started while the socket folder was elsewhere).
  InstanceLock();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool first() const { return first_; }
  /// Why this process can be no instance at all (no private socket folder, a socket path too
  /// long, a lock file that can't be used); empty when it can.
  const std::string& problem() const { return problem_; }
  /// First instance: listens for hand-offs and posts them to `main`. False when the socket
  /// can't be made.
  bool Listen(CMainDlg* main);
  /// Second instance: whether the first instance answers (its "main window" is known).
  bool FirstInstanceAnswers() const;
  /// Second instance: hands one message to the first instance.
  bool PostToFirstInstance(std::uint32_t message, std::uint32_t wparam) const;

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  bool first_ = false;
  std::string problem_;
  // The hand-off socket: the first instance's, found once at the start.
  std::string socket_path_;
};

/// The exit code of a start that can be no instance at all (see InstanceLock::problem).
inline constexpr int kNoInstanceExitCode = 103;

/// The program's main routine; answers the exit code.
int RunProgram(int argc, char** argv);

}  // namespace kvrlaclient::ui
