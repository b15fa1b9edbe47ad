// The program KVRLAClient: its switches, its registration, the single instance and its
// hand-off, the hidden main window and the start-up.
#pragma once

#include <QDialog>
#include <QPointer>
#include <chrono>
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

/// How long a start that finds the single-instance lock held and no instance answering keeps
/// trying both, well inside the time activation waits for the program it started.
inline constexpr std::chrono::milliseconds kInstanceWait{3000};

/// The process-wide single-instance lock (an flock on a per-user file named after the
/// instance mutex) and the socket through which a second instance hands its requests to the
/// first. Only processes of the same user reach either.
class InstanceLock {
 public:
  /// Decides what this start is. The lock is a file in its own socket folder (the first of the
  /// user's private places that passes in its environment, kvcom::FindSocketFolder); a first
  /// instance is looked for in every private place of the user's, whatever the environment:
  /// $XDG_RUNTIME_DIR/kvcom when that folder is private, /tmp/kvcom-<uid>, the home place
  /// (kvcom::ConnectToRunningServer). It is the first instance when it has the lock and nobody
  /// answers anywhere; it hands over to an instance that answers, wherever that one listens,
  /// even when the lock here is its own. A start that finds the lock held and nobody answering
  /// (the last instance still exiting, or the first one still starting) keeps trying both for
  /// kInstanceWait: it becomes the first instance once the lock comes free, or hands over once
  /// an instance answers. Only when the bound runs out does it go on as a second instance that
  /// found no first one (WaitedOut), says so in the log and serves no caller.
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
  /// First instance at its end: takes no more hand-offs, so that a start from now on finds
  /// nobody answering and waits for the lock instead of handing over to a program that ends.
  void StopListening();
  /// First instance at its end, once it serves nothing: the lock comes free for such a start.
  void Release();
  /// Second instance: whether the first instance answered (its "main window" is known).
  bool FirstInstanceAnswers() const { return answered_; }
  /// Second instance: the lock stayed held and nobody answered for kInstanceWait.
  bool WaitedOut() const { return !first_ && !answered_ && problem_.empty(); }
  /// Second instance: hands one message to the first instance.
  bool PostToFirstInstance(std::uint32_t message, std::uint32_t wparam) const;

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  bool first_ = false;
  bool answered_ = false;
  std::string problem_;
  // The hand-off socket: this instance's, or the first instance's where it answered.
  std::string socket_path_;
  QPointer<QObject> receiver_;
};

/// The exit code of a start that can be no instance at all (see InstanceLock::problem).
inline constexpr int kNoInstanceExitCode = 103;

/// The program's main routine; answers the exit code.
int RunProgram(int argc, char** argv);

}  // namespace kvrlaclient::ui
