// The bounded wait for an flock. flock has no timed form, and a waiter that polls sleeps through
// most releases, so a process that takes the lock again at once keeps winning. Here the waiter
// blocks in the kernel, in a helper thread on a duplicate of the descriptor (an flock belongs to
// the open file, which the duplicate shares), and the caller waits for that thread up to the
// bound. No signal or timer is used: the library runs inside other programs.
//
// The threads of one process that wait for one lock file queue in its wait line in the order they
// came, and only the first has a helper. A thread that lets the lock go and takes it again at
// once therefore queues behind the others of its process instead of winning against their polls,
// and a lock that someone keeps leaves one helper behind at most, however many threads gave up
// on it. A helper left behind keeps a thread and a descriptor until the holder lets go, which
// never happens to a lock that its holder replaced by renaming a new one over it: while a few such
// helpers remain in the process, a new wait starts none and polls instead, a little slower each
// time, as it does when no helper can be started.
//
// A caller's place in the line is removed however it leaves, the unwinding of a cancellation
// included: every wait of the caller is a cancellation point (the host's threads may be
// cancelled), and nothing here catches that unwinding. A caller that unwinds after its helper
// got the lock lets it go, so a cancelled wait holds nothing.
//
// A child of fork has none of the parent's other threads: no helper, no waiting caller. It starts
// with a state made ahead in the parent, before the fork, since the child may be unable to
// allocate, and must not destroy what the parent's threads were using: their condition variables
// count waiters that the child lacks, and destroying them would block for good. Where nothing
// could be made ahead, the child keeps the parent's state and sets its lines aside, neither used
// nor destroyed. The descriptors of the parent's waits are closed in the child: nothing there
// uses them, and a lock the parent's waiter gets would otherwise stay held for as long as the
// child lives.
//
// Fork from a signal handler that interrupted this wait while it held its process-wide mutex
// deadlocks in the fork's prepare handler, which takes that mutex. That is not supported: fork
// is not async-signal-safe.
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "file/general.h"
#include "file/writer_lock.h"

namespace kvfile {

namespace flock_within_testing {
// Tests only: called by a helper once the kernel answered it, first before it takes the state's
// mutex (false), then, when its caller still waits, with the mutex held and the answer told
// (true): a test cancels the caller there.
std::atomic<void (*)(bool told)> helper_answered{nullptr};
}  // namespace flock_within_testing

namespace {

using Clock = std::chrono::steady_clock;

// How many helpers whose caller has gone may still block before no new wait starts one.
constexpr int kHelpersLeftBehind = 4;

// A helper's wait. All but the descriptor's use is guarded by the state's mutex.
struct Helper {
  int duplicate = -1;  // open until the helper has let go of it
  bool answered = false;
  int answer = 0;         // the flock's answer: 0 or an errno
  bool given_up = false;  // the caller went on without the lock
};

// A caller that waits in a line.
struct Waiter {
  explicit Waiter(int descriptor) : fd(descriptor) {}
  int fd;
  std::condition_variable turn;  // it came first, or the helper of its line answered or let go
};

// The waits of this process for one lock file.
struct WaitLine {
  dev_t device = 0;
  ino_t inode = 0;
  int operation = 0;
  std::list<Waiter> queue;         // first come first
  std::shared_ptr<Helper> helper;  // the one that blocks in the kernel, while it does
};

struct State {
  std::mutex mutex;
  std::list<WaitLine> lines;
  int helpers_left_behind = 0;  // given up by their caller, still blocking
  // A child's lines of its parent, whose waiters it lacks: kept, never used nor destroyed.
  std::list<WaitLine> set_aside;
};

State* shared_state = nullptr;
State* spare_state = nullptr;  // made ahead for the next child of fork; never used in the parent

void BeforeFork() {
  shared_state->mutex.lock();
  if (!spare_state) spare_state = new (std::nothrow) State;
}
void AfterForkInParent() { shared_state->mutex.unlock(); }
// Allocates nothing and destroys nothing of the parent's.
void AfterForkInChild() {
  State& old = *shared_state;
  for (const WaitLine& line : old.lines) {
    for (const Waiter& waiter : line.queue) CloseWithoutCancellation(waiter.fd);
    if (line.helper && line.helper->duplicate >= 0) CloseWithoutCancellation(line.helper->duplicate);
  }
  if (spare_state) {
    shared_state = std::exchange(spare_state, nullptr);  // the old one stays, unused: its mutex is held
    return;
  }
  old.set_aside.splice(old.set_aside.end(), old.lines);
  old.helpers_left_behind = 0;
  old.mutex.unlock();
}

State& Shared() {
  static std::once_flag once;
  std::call_once(once, [] {
    shared_state = new State;
    ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  });
  return *shared_state;
}

int TryNow(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Only the first in line acts: it alone is woken when its helper answers or lets go.
void WakeFirst(WaitLine& line) {
  if (!line.queue.empty()) line.queue.front().turn.notify_one();
}

void DropIfIdle(State& state, std::list<WaitLine>::iterator line) {
  if (line->queue.empty() && !line->helper) state.lines.erase(line);
}

// What the helper does: block, then hand the lock to a caller that still waits, or give it back
// at once to one that has gone.
void WaitForLockAndHandOver(State& state, std::list<WaitLine>::iterator line, const std::shared_ptr<Helper>& helper) {
  int locked;
  do {
    locked = ::flock(helper->duplicate, line->operation);
  } while (locked != 0 && errno == EINTR);
  const int error = locked == 0 ? 0 : errno;
  const auto answered = flock_within_testing::helper_answered.load();
  if (answered) answered(false);
  const std::lock_guard<std::mutex> guard(state.mutex);
  if (helper->given_up) {
    if (locked == 0) ::flock(helper->duplicate, LOCK_UN);
    --state.helpers_left_behind;
  } else {
    helper->answered = true;
    helper->answer = error;
    if (answered) answered(true);
  }
  // Closed before the caller goes on, so that its own close drops the lock at once.
  ::close(helper->duplicate);
  helper->duplicate = -1;
  line->helper.reset();
  WakeFirst(*line);
  DropIfIdle(state, line);
}

// Starts the helper of `line`, on a duplicate of `fd`; null when none can be started. Called
// with the state's mutex held.
std::shared_ptr<Helper> StartHelper(State& state, std::list<WaitLine>::iterator line, int fd) {
  std::shared_ptr<Helper> helper;
  try {
    helper = std::make_shared<Helper>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  helper->duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (helper->duplicate < 0) return nullptr;
  // The helper takes none of the program's signals: they go to its own threads.
  sigset_t all, mask;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask);
  bool started = true;
  try {
    std::thread([&state, line, helper] { WaitForLockAndHandOver(state, line, helper); }).detach();
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (!started) {
    CloseWithoutCancellation(helper->duplicate);
    return nullptr;
  }
  line->helper = helper;
  return helper;
}

// Tries without waiting, sleeping a little longer each time: where no helper can wait.
int PollWithin(int fd, int operation, Clock::time_point deadline) {
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    const int tried = TryNow(fd, operation);
    if (tried != EWOULDBLOCK) return tried;
    const auto now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

// A caller's place in its line, made with the state's mutex held once it queued. However the
// caller leaves, by an answer, past the bound or unwinding from a cancellation in one of its
// waits, the place goes: the next in line is woken, a helper with no answer yet is marked given
// up, a lock granted to a caller that unwinds is let go, and an idle line is dropped.
class Place {
 public:
  Place(State& state, std::unique_lock<std::mutex>& lock, std::list<WaitLine>::iterator line, int fd)
      : state_(state), lock_(lock), line_(line), me_(std::prev(line->queue.end())), fd_(fd) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    // A cancellation acted on in a condition wait takes the mutex again before it unwinds, and
    // the unique_lock still owns it then; it says so wherever the mutex is held.
    if (!lock_.owns_lock()) lock_.lock();
    if (helper && !helper->answered) {
      helper->given_up = true;
      ++state_.helpers_left_behind;
    } else if (helper && helper->answer == 0) {
      ::flock(fd_, LOCK_UN);  // granted, but the caller unwinds and will not hold it
    }
    const bool was_first = First();
    line_->queue.erase(me_);
    if (was_first) WakeFirst(*line_);
    DropIfIdle(state_, line_);
  }

  bool First() const { return line_->queue.begin() == me_; }
  std::condition_variable& Turn() { return me_->turn; }

  std::shared_ptr<Helper> helper;  // this caller's, until it has taken the answer

 private:
  State& state_;
  std::unique_lock<std::mutex>& lock_;
  const std::list<WaitLine>::iterator line_;
  const std::list<Waiter>::iterator me_;
  const int fd_;
};

// Takes the lock at once when nobody of this process waits for it, else waits in the line of the
// lock file open at `fd`, behind them: the first in line has a helper block for it; where an
// earlier caller's helper still blocks, too many helpers were left behind, or none can be
// started, it tries again and again, a little slower each time.
int TakeInTurn(int fd, int operation, const struct stat& file, Clock::time_point deadline) {
  State& state = Shared();
  std::unique_lock<std::mutex> lock(state.mutex);
  auto line = std::find_if(state.lines.begin(), state.lines.end(), [&](const WaitLine& l) {
    return l.device == file.st_dev && l.inode == file.st_ino && l.operation == operation;
  });
  if (line == state.lines.end()) {
    line = state.lines.emplace(state.lines.end());
    line->device = file.st_dev;
    line->inode = file.st_ino;
    line->operation = operation;
  }
  // A thread that has just let the lock go must not take it again past those that wait.
  if (line->queue.empty()) {
    if (const int tried = TryNow(fd, operation); tried != EWOULDBLOCK) {
      DropIfIdle(state, line);
      return tried;
    }
  }
  try {
    line->queue.emplace_back(fd);
  } catch (const std::bad_alloc&) {
    DropIfIdle(state, line);
    lock.unlock();
    return PollWithin(fd, operation, deadline);
  }
  Place place(state, lock, line, fd);
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    if (place.helper) {
      if (place.helper->answered) return std::exchange(place.helper, nullptr)->answer;
      if (Clock::now() >= deadline) return ETIMEDOUT;
      place.Turn().wait_until(lock, deadline);
      continue;
    }
    const bool first = place.First();
    if (first) {
      // Free since the last try, or let go by a helper given up.
      if (const int tried = TryNow(fd, operation); tried != EWOULDBLOCK) return tried;
      if (!line->helper && state.helpers_left_behind < kHelpersLeftBehind &&
          (place.helper = StartHelper(state, line, fd)))
        continue;
    }
    const auto now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    if (first) {
      place.Turn().wait_until(lock, std::min(deadline, now + step));
      step = std::min(step * 2, std::chrono::milliseconds(50));
    } else {
      place.Turn().wait_until(lock, deadline);
    }
  }
}

}  // namespace

int FlockWithin(int fd, int operation, std::chrono::nanoseconds wait) {
  if (wait <= std::chrono::nanoseconds(0)) {
    const int tried = TryNow(fd, operation);
    return tried == EWOULDBLOCK ? ETIMEDOUT : tried;
  }
  const auto deadline = Clock::now() + wait;
  struct stat file {};
  if (::fstat(fd, &file) != 0) return PollWithin(fd, operation, deadline);
  // Out of memory, or out of threads, before the wait began: it polls. Nothing else is caught,
  // above all not the unwinding of a cancellation.
  try {
    return TakeInTurn(fd, operation, file, deadline);
  } catch (const std::bad_alloc&) {
    return PollWithin(fd, operation, deadline);
  } catch (const std::system_error&) {
    return PollWithin(fd, operation, deadline);
  }
}

}  // namespace kvfile
