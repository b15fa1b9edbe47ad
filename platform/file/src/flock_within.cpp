// The bounded wait for an flock. flock has no timed form, and a waiter that polls sleeps through
// most releases, so a process that takes the lock again at once keeps winning. Here the waiter
// blocks in the kernel, in a helper thread on a duplicate of the descriptor (an flock belongs to
// the open file, which the duplicate shares), and the caller waits for that thread up to the
// bound. No signal or timer is used: the library runs inside other programs.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "file/writer_lock.h"

namespace kvfile {

namespace {

using Clock = std::chrono::steady_clock;

// One helper's wait, shared by the helper and the caller.
struct Wait {
  // What `answer` holds besides the flock's answer (0 or an errno).
  static constexpr int kWaiting = -1;
  static constexpr int kAnswering = -2;  // the helper has its answer and closes its duplicate
  static constexpr int kGivenUp = -3;    // the caller went on without the lock

  ~Wait() {
    if (answered_event >= 0) ::close(answered_event);
  }

  dev_t device = 0;
  ino_t inode = 0;
  int duplicate = -1;
  int operation = 0;
  int answered_event = -1;
  std::atomic<int> answer{kWaiting};
  // The helper has let go of its duplicate: it holds nothing and waits for nothing.
  std::atomic<bool> finished{false};
};

// The waits of this process whose helper may still block; at most one per lock file, so that a
// lock that someone keeps leaves only one thread behind.
std::mutex& WaitsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::shared_ptr<Wait>>& Waits() {
  static auto* waits = new std::vector<std::shared_ptr<Wait>>;
  return *waits;
}

// What the helper does: block, then hand the lock to a caller that still waits, or give it back
// at once to one that has gone.
void Block(const std::shared_ptr<Wait>& wait) {
  int locked;
  do {
    locked = ::flock(wait->duplicate, wait->operation);
  } while (locked != 0 && errno == EINTR);
  const int error = locked == 0 ? 0 : errno;
  int waiting = Wait::kWaiting;
  if (wait->answer.compare_exchange_strong(waiting, Wait::kAnswering)) {
    // Closed before the caller goes on, so that its own close drops the lock at once.
    ::close(wait->duplicate);
    wait->finished = true;
    wait->answer = error;
    const std::uint64_t one = 1;
    while (::write(wait->answered_event, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return;
  }
  if (locked == 0) ::flock(wait->duplicate, LOCK_UN);
  ::close(wait->duplicate);
  wait->finished = true;
}

// Starts a helper that blocks on a duplicate of `fd`; null when there is one for that lock file
// already, or none can be started.
std::shared_ptr<Wait> StartHelper(int fd, int operation) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  auto wait = std::make_shared<Wait>();
  wait->device = st.st_dev;
  wait->inode = st.st_ino;
  wait->operation = operation;
  const std::lock_guard<std::mutex> guard(WaitsMutex());
  auto& waits = Waits();
  std::erase_if(waits, [](const std::shared_ptr<Wait>& w) { return w->finished.load(); });
  for (const auto& w : waits)
    if (w->device == st.st_dev && w->inode == st.st_ino) return nullptr;
  wait->answered_event = ::eventfd(0, EFD_CLOEXEC);
  if (wait->answered_event < 0) return nullptr;
  wait->duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (wait->duplicate < 0) return nullptr;
  // The helper takes none of the program's signals: they go to its own threads.
  sigset_t all, mask;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask);
  bool started = true;
  try {
    std::thread([wait] { Block(wait); }).detach();
  } catch (...) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (!started) {
    ::close(wait->duplicate);
    return nullptr;
  }
  waits.push_back(wait);
  return wait;
}

// Waits for the helper's answer until `deadline` (forever when it is not given); false past it.
bool Answered(const Wait& wait, const Clock::time_point* deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      // Rounded up, so that the wait never ends before the bound.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      timeout = static_cast<int>(std::min<long long>(ms, INT_MAX));
    }
    pollfd p{wait.answered_event, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      // Cannot happen with one valid descriptor; a short sleep keeps it from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void Forget(const std::shared_ptr<Wait>& wait) {
  const std::lock_guard<std::mutex> guard(WaitsMutex());
  std::erase(Waits(), wait);
}

// Tries without waiting, sleeping a little longer each time: where no helper can wait.
int PollWithin(int fd, int operation, Clock::time_point deadline) {
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const auto now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

int FlockWithin(int fd, int operation, std::chrono::nanoseconds wait) {
  const auto deadline = Clock::now() + std::max(wait, std::chrono::nanoseconds(0));
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EINTR) break;
  }
  if (errno != EWOULDBLOCK) return errno;
  if (wait <= std::chrono::nanoseconds(0)) return ETIMEDOUT;
  std::shared_ptr<Wait> helper;
  try {
    helper = StartHelper(fd, operation);
  } catch (...) {  // out of memory: the wait polls
  }
  if (!helper) return PollWithin(fd, operation, deadline);
  if (!Answered(*helper, &deadline)) {
    int waiting = Wait::kWaiting;
    if (helper->answer.compare_exchange_strong(waiting, Wait::kGivenUp)) return ETIMEDOUT;
    // The answer came as the bound passed: the helper is closing its duplicate.
    Answered(*helper, nullptr);
  }
  const int error = helper->answer;  // stored before the helper said it answered
  Forget(helper);
  return error;
}

}  // namespace kvfile
