// The bounded wait for an flock. flock has no timed form, and a waiter that polls sleeps through
// most releases, so a process that takes the lock again at once keeps winning. Here the waiter
// blocks in the kernel, in a helper thread on a duplicate of the descriptor (an flock belongs to
// the open file, which the duplicate shares), and the caller waits for that thread up to the
// bound. No signal or timer is used: the library runs inside other programs.
//
// The threads of one process that wait for one lock file queue in the order they came, and only
// the first has a helper. A thread that lets the lock go and takes it again at once therefore
// queues behind the others of its process instead of winning against their polls, and a lock
// that someone keeps leaves one helper behind at most, however many threads gave up on it.
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "file/writer_lock.h"

namespace kvfile {

namespace {

using Clock = std::chrono::steady_clock;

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
struct Line {
  dev_t device = 0;
  ino_t inode = 0;
  int operation = 0;
  std::list<Waiter> queue;         // first come first
  std::shared_ptr<Helper> helper;  // the one that blocks in the kernel, while it does
};

struct State {
  std::mutex mutex;
  std::list<Line> lines;
};

State* shared_state = nullptr;

// A child of fork has none of the parent's other threads: no helper, no waiting caller. It starts
// afresh, since the parent's mutex and condition may have been in use by threads it lacks. The
// descriptors of those waits that it inherited are closed: nothing in the child uses them, and
// a lock the parent's waiter gets would otherwise stay held for as long as the child lives.
void BeforeFork() { shared_state->mutex.lock(); }
void AfterForkInParent() { shared_state->mutex.unlock(); }
void AfterForkInChild() {
  for (const Line& line : shared_state->lines) {
    for (const Waiter& waiter : line.queue) ::close(waiter.fd);
    if (line.helper && line.helper->duplicate >= 0) ::close(line.helper->duplicate);
  }
  if (auto* fresh = new (std::nothrow) State) {
    shared_state = fresh;  // the old one stays, unused: its mutex is held
  } else {
    shared_state->lines.clear();
    shared_state->mutex.unlock();
  }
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
void WakeFirst(Line& line) {
  if (!line.queue.empty()) line.queue.front().turn.notify_one();
}

void DropIfIdle(State& state, std::list<Line>::iterator line) {
  if (line->queue.empty() && !line->helper) state.lines.erase(line);
}

// What the helper does: block, then hand the lock to a caller that still waits, or give it back
// at once to one that has gone.
void Block(State& state, std::list<Line>::iterator line, const std::shared_ptr<Helper>& helper) {
  int locked;
  do {
    locked = ::flock(helper->duplicate, line->operation);
  } while (locked != 0 && errno == EINTR);
  const int error = locked == 0 ? 0 : errno;
  const std::lock_guard<std::mutex> guard(state.mutex);
  if (helper->given_up) {
    if (locked == 0) ::flock(helper->duplicate, LOCK_UN);
  } else {
    helper->answered = true;
    helper->answer = error;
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
std::shared_ptr<Helper> StartHelper(State& state, std::list<Line>::iterator line, int fd) {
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
    std::thread([&state, line, helper] { Block(state, line, helper); }).detach();
  } catch (...) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (!started) {
    ::close(helper->duplicate);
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

// Takes the lock at once when nobody of this process waits for it, else waits in the line of the
// lock file open at `fd`, behind them: the first in line has a helper block for it; where an
// earlier caller's helper still blocks, or none can be started, it tries again and again, a
// little slower each time, until that helper lets go.
int TakeInTurn(int fd, int operation, const struct stat& file, Clock::time_point deadline) {
  State& state = Shared();
  std::unique_lock<std::mutex> lock(state.mutex);
  auto line = std::find_if(state.lines.begin(), state.lines.end(), [&](const Line& l) {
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
  const auto me = std::prev(line->queue.end());
  std::shared_ptr<Helper> mine;
  auto step = std::chrono::milliseconds(1);
  int answer = ETIMEDOUT;
  for (;;) {
    if (mine) {
      if (mine->answered) {
        answer = mine->answer;
        break;
      }
      if (Clock::now() >= deadline) {
        mine->given_up = true;
        break;
      }
      me->turn.wait_until(lock, deadline);
      continue;
    }
    const bool first = line->queue.begin() == me;
    if (first) {
      // Free since the last try, or let go by a helper given up.
      if (const int tried = TryNow(fd, operation); tried != EWOULDBLOCK) {
        answer = tried;
        break;
      }
      if (!line->helper && (mine = StartHelper(state, line, fd))) continue;
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (first) {
      me->turn.wait_until(lock, std::min(deadline, now + step));
      step = std::min(step * 2, std::chrono::milliseconds(50));
    } else {
      me->turn.wait_until(lock, deadline);
    }
  }
  const bool was_first = line->queue.begin() == me;
  line->queue.erase(me);
  if (was_first) WakeFirst(*line);
  DropIfIdle(state, line);
  return answer;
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
  try {
    return TakeInTurn(fd, operation, file, deadline);
  } catch (...) {  // out of memory before the wait began: it polls
    return PollWithin(fd, operation, deadline);
  }
}

}  // namespace kvfile
