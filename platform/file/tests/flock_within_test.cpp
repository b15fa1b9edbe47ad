// The bounded wait for an flock inside a program that hosts it: threads cancelled while they
// wait, waits given up on locks that are never let go, and children forked while threads wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "file/writer_lock.h"
#include "file_testing.h"
#include "testing/bounded_call.h"

namespace kvfile::flock_within_testing {
extern std::atomic<void (*)(bool told)> helper_answered;
}

namespace {

// While set, this program's nothrow new fails: a process out of memory.
std::atomic<bool> nothrow_new_fails = false;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (nothrow_new_fails) return nullptr;
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

using namespace std::chrono_literals;

constexpr const char* kThreads = "/proc/self/task";
constexpr const char* kDescriptors = "/proc/self/fd";

// The waiting thread that the hook cancels, once its helper's answer came: before the helper
// tells it (the hook then waits for the thread to be gone) or once it has told it.
struct CancelTarget {
  pthread_t thread{};
  bool told = false;
  std::atomic<bool> gone = false;
};
std::atomic<CancelTarget*> cancel_target = nullptr;

void CancelWaiter(bool told) {
  CancelTarget* target = cancel_target;
  if (!target || target->told != told) return;
  cancel_target = nullptr;
  ::pthread_cancel(target->thread);
  if (!told) target->gone.wait(false);
}

class FlockWithinTest : public kvfile::testing_support::FileFolderTest {
 protected:
  int OpenLock(const std::string& name) const { return ::open(Path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }
  // Nobody holds the lock file `name`: a descriptor of its own takes it without waiting.
  bool Free(const std::string& name) const {
    const int fd = OpenLock(name);
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }
  // A wait with a bound far too short for anyone to let go within it: 0 only when the lock is
  // free and nothing of this process queues for it.
  int TakeAtOnce(const std::string& name) const {
    const int fd = OpenLock(name);
    const int answer = kvfile::FlockWithin(fd, LOCK_EX, 1ms);
    ::close(fd);
    return answer;
  }
  // `done` came true within a bound that only a hang reaches.
  static bool Eventually(const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + 60s; !done(); std::this_thread::sleep_for(1ms))
      if (std::chrono::steady_clock::now() > end) return false;
    return true;
  }
};

enum class Cancelled { kWhileHeld, kOnceGranted, kOnceTold };

// A thread cancelled while it waits (in a host program, any of its threads may be): the program
// lives on, the lock is let go by the wait, and the next wait for the free lock takes it at once
// instead of queueing behind the thread that is gone. Cancelled while the lock is still held,
// once its helper was granted the lock but before it told the thread, and once it told it.
TEST_F(FlockWithinTest, AThreadCancelledWhileItWaitsLeavesNothingBehind) {
  const struct {
    const char* name;
    Cancelled when;
  } cases[] = {{"while held", Cancelled::kWhileHeld},
               {"once granted", Cancelled::kOnceGranted},
               {"once told", Cancelled::kOnceTold}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string("lock ") + c.name;
    const auto answer = kvtest::CallInChild([&] {
      std::string problems;
      const int holder = OpenLock(file);
      ::flock(holder, LOCK_EX);
      const long threads = Entries(kThreads), descriptors = Entries(kDescriptors);
      const int fd = OpenLock(file);
      CancelTarget target;
      target.told = c.when == Cancelled::kOnceTold;
      bool returned = false;
      std::thread waiter([&] {
        // Unwinding from the cancellation passes here after the wait's own frames.
        struct Gone {
          CancelTarget& target;
          ~Gone() {
            target.gone = true;
            target.gone.notify_all();
          }
        } gone{target};
        kvfile::FlockWithin(fd, LOCK_EX, 24h);
        returned = true;
      });
      // The thread waits, and its helper blocks.
      if (!Eventually([&] { return Entries(kThreads) == threads + 2; })) problems += "no helper; ";
      if (c.when == Cancelled::kWhileHeld) {
        ::pthread_cancel(waiter.native_handle());
        waiter.join();
        ::flock(holder, LOCK_UN);
      } else {
        target.thread = waiter.native_handle();
        cancel_target = &target;
        kvfile::flock_within_testing::helper_answered = CancelWaiter;
        ::flock(holder, LOCK_UN);
        waiter.join();
      }
      kvfile::flock_within_testing::helper_answered = nullptr;
      if (returned) problems += "not cancelled; ";
      if (c.when == Cancelled::kOnceTold && !Free(file)) problems += "held by the cancelled wait; ";
      ::close(fd);
      // The helper has let go of its descriptor, and with it of the lock.
      if (!Eventually([&] { return Entries(kDescriptors) == descriptors; })) problems += "helper kept; ";
      if (const int taken = TakeAtOnce(file); taken != 0) problems += "next wait: " + std::to_string(taken);
      ::close(holder);
      return problems.empty() ? "taken at once" : problems;
    });
    EXPECT_EQ(answer.value_or("died"), "taken at once");
  }
}

// A holder that never lets go of the locks it keeps (renaming a new held lock over each in
// turn): waits given up on them leave a few helpers behind in the process, not one each. Once
// those let go, a wait has a helper again.
TEST_F(FlockWithinTest, WaitsGivenUpOnLocksNeverLetGoLeaveAFewHelpersAtMost) {
  const auto answer = kvtest::CallInChild([&] {
    const long threads = Entries(kThreads), descriptors = Entries(kDescriptors);
    std::vector<int> kept;
    for (int i = 0; i < 16; ++i) {
      kept.push_back(OpenLock("kept" + std::to_string(i)));
      ::flock(kept.back(), LOCK_EX);
    }
    const auto grown = [&](long more_descriptors) {
      return "threads +" + std::to_string(Entries(kThreads) - threads) + ", descriptors +" +
             std::to_string(Entries(kDescriptors) - descriptors - more_descriptors);
    };
    std::string out;
    for (int i = 0; i < 16; ++i)
      if (const int taken = TakeAtOnce("kept" + std::to_string(i)); taken != ETIMEDOUT)
        out += std::to_string(taken) + " ";
    out += grown(16);
    for (const int fd : kept) ::close(fd);
    // The helpers left behind give the locks back and end.
    if (!Eventually([&] { return Entries(kThreads) == threads && Entries(kDescriptors) == descriptors; }))
      out += ", kept";
    const int holder = OpenLock("held");
    ::flock(holder, LOCK_EX);
    out += TakeAtOnce("held") == ETIMEDOUT ? "; then " : "; taken; then ";
    out += grown(1);
    ::close(holder);
    return out;
  });
  EXPECT_EQ(answer.value_or("died"), "threads +4, descriptors +4; then threads +1, descriptors +1");
}

// A process forks while one of its threads waits, and the child can allocate nothing, or the
// child can: either way the child waits for locks of its own, and for the lock the parent's
// thread waited for, as if that thread had never been there.
TEST_F(FlockWithinTest, AChildForkedWhileAThreadWaitsStartsAfresh) {
  for (const bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "no memory at fork");
    const auto answer = kvtest::CallInChild([&] {
      const int holder = OpenLock("file");
      ::flock(holder, LOCK_EX);
      int done[2];
      if (::pipe(done) != 0) return std::string("no pipe");
      const long threads = Entries(kThreads);
      int waited = -1;
      std::thread waiter([&] {
        const int fd = OpenLock("file");
        waited = kvfile::FlockWithin(fd, LOCK_EX, 24h);
        ::close(fd);
        (void)!::write(done[1], "x", 1);
      });
      // The thread waits, and its helper blocks.
      std::string out = Eventually([&] { return Entries(kThreads) == threads + 2; }) ? "" : "no helper; ";
      nothrow_new_fails = !memory;
      const auto child = kvtest::CallInChild(
          [&] {
            nothrow_new_fails = false;
            // The parent's thread gets the lock and lets it go.
            ::flock(holder, LOCK_UN);
            char c;
            if (::read(done[0], &c, 1) != 1) return std::string("no word");
            const auto grandchild = kvtest::CallInChild([&] { return std::to_string(TakeAtOnce("other")); }, 20s);
            return std::to_string(TakeAtOnce("file")) + " " + grandchild.value_or("hung");
          },
          20s);
      nothrow_new_fails = false;
      ::flock(holder, LOCK_UN);
      waiter.join();
      ::close(holder);
      return out + std::to_string(waited) + ", child: " + child.value_or("hung");
    });
    EXPECT_EQ(answer.value_or("died"), "0, child: 0 0");
  }
}

}  // namespace

// The writers' lock of a file inside a host program whose threads may be cancelled: a thread
// cancelled while it waits for the lock leaves no descriptor of its own open, and one whose
// cancellation is pending when it lets the lock go lets it go and lives on to its next
// cancellation point.
TEST_F(FlockWithinTest, AWritersLockLeavesNothingOpenToACancelledThread) {
  const auto waited = kvtest::CallInChild([&] {
    const int holder = ::open((Path("file") + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(holder, LOCK_EX);
    const long threads = Entries(kThreads), descriptors = Entries(kDescriptors);
    std::thread waiter([&] { const kvfile::WriterLock lock(Path("file"), {.wait = 24h}); });
    std::string problems;
    if (!Eventually([&] { return Entries(kThreads) == threads + 2; })) problems += "no helper; ";
    ::pthread_cancel(waiter.native_handle());
    waiter.join();
    ::close(holder);
    if (!Eventually([&] { return Entries(kDescriptors) == descriptors - 1; }))
      problems += "descriptors +" + std::to_string(Entries(kDescriptors) - descriptors + 1);
    return problems.empty() ? "none open" : problems;
  });
  EXPECT_EQ(waited.value_or("died"), "none open");

  const auto let_go = kvtest::CallInChild([&] {
    std::string out;
    std::thread thread([&] {
      {
        const kvfile::WriterLock lock(Path("file"));
        out += lock.Held() ? "held, " : "not held, ";
        ::pthread_cancel(::pthread_self());
      }
      out += "let go, ";
      ::pthread_testcancel();
      out += "not cancelled, ";
    });
    thread.join();
    return out + (Free("file.lock") ? "free" : "still held");
  });
  EXPECT_EQ(let_go.value_or("died"), "held, let go, free");
}
