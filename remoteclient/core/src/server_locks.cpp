/*
 * Counts the locks that keep the process running and lets one thread call a callback once nothing
 * is held and kQuietMs pass without a wake-up. Lock and Unlock touch the atomic count alone until
 * Unlock takes it from 1 to 0 and wakes the thread; the mutex guards signaled_, stop_ and the
 * thread handle. StartMonitor must have run before a quit can be posted, and StopMonitor ends the
 * thread.
 */
#include "kvrlaclient/server_locks.h"

#include <chrono>
#include <system_error>

namespace kvrlaclient {

ServerLocks::~ServerLocks() { StopMonitor(); }

void ServerLocks::Lock() noexcept { count_.fetch_add(1, std::memory_order_acq_rel); }

void ServerLocks::Unlock() noexcept {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) Wake();
}

void ServerLocks::UnlockWithoutWaking() noexcept { count_.fetch_sub(1, std::memory_order_acq_rel); }

void ServerLocks::Wake() noexcept {
  activity_.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  event_.notify_one();
}

bool ServerLocks::StartMonitor(std::function<void()> post_quit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return false;
  post_quit_ = std::move(post_quit);
  stop_ = false;
  try {
    thread_ = std::thread([this] { Monitor(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ServerLocks::StopMonitor() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    // Moved out under the mutex and joined after it is released, because Monitor needs the mutex
    // to see stop_.
    thread = std::move(thread_);
  }
  event_.notify_one();
  if (thread.joinable()) thread.join();
}

void ServerLocks::Monitor() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    event_.wait(lock, [this] { return signaled_ || stop_; });
    if (stop_) return;
    signaled_ = false;
    // Quiet means one whole wait without a wake-up.
    for (;;) {
      activity_.store(false, std::memory_order_release);
      if (!event_.wait_for(lock, std::chrono::milliseconds(kQuietMs), [this] { return signaled_ || stop_; })) break;
      if (stop_) return;
      signaled_ = false;
    }
    if (!activity_.load(std::memory_order_acquire) && Count() == 0) {
      // post_quit_ may itself take or drop a lock, and Wake needs this mutex.
      lock.unlock();
      try {
        if (post_quit_) post_quit_();
      } catch (...) {
        // Nothing is left to tell on this thread.
      }
      lock.lock();
    }
  }
}

ServerLocks& ProcessServerLocks() {
  static ServerLocks locks;
  return locks;
}

}  // namespace kvrlaclient
