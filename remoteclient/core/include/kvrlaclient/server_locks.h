// The program's lock count and the monitor that ends the program once nothing holds it.
//
// One lock for every live object, one while the console or the setup dialog is open and one
// during start-up. A release that brings the count to zero wakes the monitor; the monitor
// waits until 50 ms pass without another wake-up and, when the count is still zero, asks the
// program to quit; then it waits again, since the program may not be able to quit at that
// moment. A program started by activation lowers its start-up lock without waking the
// monitor, so it keeps running until something has used it and gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kvrlaclient {

class ServerLocks {
 public:
  ServerLocks() = default;
  ~ServerLocks();
  ServerLocks(const ServerLocks&) = delete;
  ServerLocks& operator=(const ServerLocks&) = delete;

  void Lock() noexcept;
  /// At zero the releaser marks activity and wakes the monitor.
  void Unlock() noexcept;
  /// Lowers the count without waking the monitor (a program started by activation).
  void UnlockWithoutWaking() noexcept;
  /// Marks activity and wakes the monitor, which looks again once the quiet time has passed
  /// (a quit the program could not carry out yet).
  void Wake() noexcept;
  long Count() const noexcept { return count_.load(std::memory_order_acquire); }

  /// Starts the monitor on its own thread; `post_quit` runs there each time the quiet time
  /// ends with the count at zero. False when it already runs or no thread can be made.
  bool StartMonitor(std::function<void()> post_quit);
  /// Ends the monitor without quitting (program end, tests).
  void StopMonitor();

  /// How long the monitor waits for quiet.
  static constexpr int kQuietMs = 50;

 private:
  void Monitor();

  std::atomic<long> count_{0};
  std::atomic<bool> activity_{false};
  std::mutex mutex_;
  std::condition_variable event_;
  bool signaled_ = false;  // the auto-reset event
  bool stop_ = false;
  std::function<void()> post_quit_;
  std::thread thread_;
};

/// The lock count of the process.
ServerLocks& ProcessServerLocks();

}  // namespace kvrlaclient
