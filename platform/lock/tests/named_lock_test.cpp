#include "lock/named_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "testing/bounded_call.h"
#include "testing/leak_check.h"
#include "testing/other_user.h"
#include "testing/private_places.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class NamedLockTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = kvtest::TempFolder() + "/locks-" + testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // The folder of locks, made ahead of them: the user's alone.
  void MakeFolder() const {
    fs::create_directories(folder_);
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
  }
  // How many threads or descriptors this process has.
  static long Entries(const char* folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  }
  // `done` came true within a bound that only a hang reaches.
  static bool Eventually(const std::function<bool()>& done) {
    for (const auto end = std::chrono::steady_clock::now() + 60s; !done(); std::this_thread::sleep_for(1ms))
      if (std::chrono::steady_clock::now() > end) return false;
    return true;
  }
  std::string folder_;
};

// Another process (of `user`, when this is root) that takes the lock file's flock and keeps it
// until it is killed.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path, uid_t user = ::geteuid()) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only plain system calls here: the child of a test program.
      if (::geteuid() == 0 && user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
        ::_exit(1);
      const int fd = ::open(path.c_str(), O_RDWR);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char c = 'x';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~OtherHolder() { Kill(); }

 private:
  pid_t pid_ = -1;
};

TEST(LockFileName, EveryNameGivesOnePlainFileName) {
  EXPECT_EQ(kvlock::LockFileName("abc_DEF-1.2"), "abc_DEF-1.2.lock");
  EXPECT_EQ(kvlock::LockFileName("___???RLA!!!"), "___%3F%3F%3FRLA%21%21%21.lock");
  EXPECT_EQ(kvlock::LockFileName("../x/y"), "%2E.%2Fx%2Fy.lock");
  EXPECT_EQ(kvlock::LockFileName(""), ".lock");
}

// The places as for a user without a private runtime folder, in the test's folder; a case
// may give it one.
class UserLockFolderTest : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  std::string TmpPlace() const { return places_.TmpPlace("kvlock"); }
  std::string HomePlace() const { return places_.HomePlace("kvlock"); }

  const std::string folder_ =
      kvtest::TempFolder() + "/lock-folder-" + testing::UnitTest::GetInstance()->current_test_info()->name();
  kvtest::PrivatePlacesIn places_{folder_};
};

TEST_F(UserLockFolderTest, IsTheUsersPrivatePlaceForLocks) {
  const std::string runtime = Path("run"), tmp = TmpPlace();
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string expected;
  } cases[] = {
      {"private runtime folder: a folder of its own in it",
       [&] { ::mkdir(runtime.c_str(), 0700), ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); }, runtime + "/kvlock"},
      {"runtime folder others may enter",
       [&] { ::mkdir(runtime.c_str(), 0755), ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); }, tmp},
      {"no runtime folder", [] {}, tmp},
      {"another user's folder in /tmp",
       [&] { ::mkdir(tmp.c_str(), 0700), (void)!::chown(tmp.c_str(), kvtest::kOtherUser, kvtest::kOtherUser); },
       ::geteuid() == 0 ? HomePlace() : tmp},
      {"a folder in /tmp that anyone may write", [&] { ::mkdir(tmp.c_str(), 0700), ::chmod(tmp.c_str(), 0777); },
       HomePlace()},
      {"a link in /tmp",
       [&] { ::mkdir(Path("elsewhere").c_str(), 0700), ::symlink(Path("elsewhere").c_str(), tmp.c_str()); },
       HomePlace()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const char* name : {"run", "elsewhere", "home/.kvlock"}) fs::remove_all(Path(name));
    fs::remove_all(tmp);
    c.prepare();
    const kvfile::PrivatePlace place = kvlock::UserLockFolder();
    EXPECT_EQ(place.path.value_or(place.problem), c.expected);
    struct stat st {};
    ASSERT_EQ(::lstat(c.expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A lock can be made and taken there.
    kvlock::NamedLock lock(c.expected, "x");
    kvlock::NamedLock::Holder h;
    EXPECT_EQ(lock.Acquire(0ms, h), kvlock::WaitResult::kTaken);
  }
}

TEST_F(UserLockFolderTest, NoPlaceNamesEveryPlaceTried) {
  { std::ofstream(TmpPlace()) << ""; }
  ASSERT_EQ(::chmod(Path("home").c_str(), 0777), 0);
  { std::ofstream(Path("home/.kvlock")) << ""; }
  const kvfile::PrivatePlace place = kvlock::UserLockFolder();
  EXPECT_FALSE(place.path);
  EXPECT_EQ(place.problem, "no folder of this user's own closed to everyone else: " + TmpPlace() + ", " + HomePlace());
}

// A long-running process whose folder in /tmp was removed after its first use, and whose name
// another user then took, holding a lock file there, takes its lock at once in the user's place
// found again: never the other user's lock, and never after waiting for it.
TEST_F(UserLockFolderTest, AFolderRemovedAfterUseIsFoundAgain) {
  const std::string tmp = TmpPlace(), theirs = Path("tmp/theirs"), file = "/" + kvlock::LockFileName("x");
  // Anyone may make names in the stand-in /tmp, as in /tmp.
  for (const std::string& folder : {kvtest::TempFolder(), folder_}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(Path("tmp").c_str(), 01777), 0);
  const auto make_lock_file = [&](const std::string& folder) {
    const int fd = ::open((folder + file).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool made = fd >= 0 && ::fchmod(fd, 0666) == 0;
    if (fd >= 0) ::close(fd);
    return made;
  };
  const struct {
    const char* name;
    std::function<bool()> take;  // done as the other user
    std::string held;            // the lock file they hold, if any
    std::string expected;
  } cases[] = {
      {"removed", [] { return true; }, "", tmp},
      {"taken by another user's folder",
       [&] { return ::mkdir(tmp.c_str(), 0777) == 0 && ::chmod(tmp.c_str(), 0777) == 0 && make_lock_file(tmp); },
       tmp + file, HomePlace()},
      {"taken by a link to another user's folder",
       [&] {
         return ::mkdir(theirs.c_str(), 0700) == 0 && ::symlink(theirs.c_str(), tmp.c_str()) == 0 &&
                make_lock_file(theirs);
       },
       theirs + file, HomePlace()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {tmp, theirs, Path("home/.kvlock")}) fs::remove_all(path);
    kvlock::NamedLock lock("x");
    ASSERT_TRUE(lock.Valid()) << lock.Problem();
    ASSERT_EQ(lock.Path(), tmp + file);
    {
      kvlock::NamedLock::Holder first;
      ASSERT_EQ(lock.Acquire(0ms, first), kvlock::WaitResult::kTaken);
    }
    fs::remove_all(tmp);
    ASSERT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return c.take() ? 0 : 1; }), 0);
    std::optional<OtherHolder> other;
    if (!c.held.empty()) other.emplace(c.held, kvtest::kOtherUser);
    kvlock::NamedLock::Holder h;
    EXPECT_EQ(lock.Acquire(300ms, h), kvlock::WaitResult::kTaken);
    EXPECT_EQ(lock.Path(), c.expected + file);
  }
}

// A lock in a given folder fails at once once the folder is no longer the user's alone, rather
// than open what someone else may have put there.
TEST_F(NamedLockTest, AGivenFolderThatIsNoLongerTheUsersAloneFailsTheLock) {
  kvlock::NamedLock lock(folder_, "x");
  ASSERT_TRUE(lock.Valid());
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  kvlock::NamedLock::Holder h;
  EXPECT_EQ(lock.Acquire(0ms, h), kvlock::WaitResult::kFailed);
  EXPECT_FALSE(kvlock::NamedLock(folder_, "y").Valid());
}

TEST_F(NamedLockTest, ExcludesAnotherHolderInTheSameProcess) {
  kvlock::NamedLock lock(folder_, "x");
  ASSERT_TRUE(lock.Valid());
  struct stat st {};
  ASSERT_EQ(::stat(lock.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  kvlock::NamedLock::Holder first;
  ASSERT_EQ(lock.Acquire(0ms, first), kvlock::WaitResult::kTaken);
  kvlock::WaitResult other = kvlock::WaitResult::kFailed;
  std::thread([&] {
    kvlock::NamedLock::Holder h;
    other = lock.Acquire(100ms, h);
  }).join();
  EXPECT_EQ(other, kvlock::WaitResult::kTimedOut);

  // Released while the other thread waits: it gets the lock well before its time-out.
  std::thread waiter([&] {
    kvlock::NamedLock::Holder h;
    other = lock.Acquire(5s, h);
  });
  std::this_thread::sleep_for(50ms);
  first.Release();
  waiter.join();
  EXPECT_EQ(other, kvlock::WaitResult::kTaken);
}

TEST_F(NamedLockTest, TwoLocksOfTheSameNameAreOneLock) {
  kvlock::NamedLock a(folder_, "same"), b(folder_, "same"), c(folder_, "other");
  kvlock::NamedLock::Holder ha, hb, hc;
  ASSERT_EQ(a.Acquire(0ms, ha), kvlock::WaitResult::kTaken);
  EXPECT_EQ(b.Acquire(20ms, hb), kvlock::WaitResult::kTimedOut);
  EXPECT_EQ(c.Acquire(0ms, hc), kvlock::WaitResult::kTaken);
}

TEST_F(NamedLockTest, AnotherProcessHoldsItUntilItEnds) {
  kvlock::NamedLock lock(folder_, "shared");
  ASSERT_TRUE(lock.Valid());
  OtherHolder other(lock.Path());
  kvlock::NamedLock::Holder h;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock.Acquire(300ms, h), kvlock::WaitResult::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(h.Held());
  // The holder dies without releasing: the lock is free at once.
  other.Kill();
  EXPECT_EQ(lock.Acquire(1s, h), kvlock::WaitResult::kTaken);
  EXPECT_TRUE(h.Held());
}

TEST_F(NamedLockTest, IsNotUsableWhereNoLockFileCanBeMade) {
  MakeFolder();
  { std::ofstream(folder_ + "/file") << "x"; }
  kvlock::NamedLock under_file(folder_ + "/file/sub", "x");
  EXPECT_FALSE(under_file.Valid());
  kvlock::NamedLock::Holder h;
  EXPECT_EQ(under_file.Acquire(0ms, h), kvlock::WaitResult::kFailed);

  // A lock file replaced by a link to somewhere else is not followed.
  fs::create_symlink(folder_ + "/file", folder_ + "/" + kvlock::LockFileName("linked"));
  kvlock::NamedLock linked(folder_, "linked");
  EXPECT_FALSE(linked.Valid());
}

TEST_F(NamedLockTest, OnlyARegularFileServesAsTheLockFile) {
  MakeFolder();
  ASSERT_EQ(::mkfifo((folder_ + "/" + kvlock::LockFileName("fifo")).c_str(), 0600), 0);
  EXPECT_FALSE(kvlock::NamedLock(folder_, "fifo").Valid());

  // Something else put at the path after the lock was made is not taken either.
  kvlock::NamedLock lock(folder_, "replaced");
  ASSERT_TRUE(lock.Valid());
  ASSERT_EQ(::unlink(lock.Path().c_str()), 0);
  ASSERT_EQ(::mkfifo(lock.Path().c_str(), 0600), 0);
  kvlock::NamedLock::Holder h;
  EXPECT_EQ(lock.Acquire(0ms, h), kvlock::WaitResult::kFailed);
  EXPECT_FALSE(h.Held());
}

// A thread cancelled while it waits for the lock (a host program may cancel any of its threads):
// the program lives on, the wait leaves no descriptor of its own open, and once the holder is
// gone the next wait takes the lock at once.
TEST_F(NamedLockTest, AThreadCancelledWhileItWaitsLeavesNothingBehind) {
  kvlock::NamedLock lock(folder_, "x");
  ASSERT_TRUE(lock.Valid());
  // Made here, so that it ends with the test even where the child dies.
  OtherHolder other(lock.Path());
  const auto answer = kvtest::CallInChild([&] {
    std::string problems;
    const long threads = Entries("/proc/self/task"), descriptors = Entries("/proc/self/fd");
    bool returned = false;
    std::thread waiter([&] {
      kvlock::NamedLock::Holder h;
      lock.Acquire(std::chrono::hours(1), h);
      returned = true;
    });
    // The thread waits, and the helper of its wait blocks.
    if (!Eventually([&] { return Entries("/proc/self/task") == threads + 2; })) problems += "no helper; ";
    ::pthread_cancel(waiter.native_handle());
    waiter.join();
    if (returned) problems += "not cancelled; ";
    // The helper's duplicate alone is left, until the holder lets go.
    if (const long left = Entries("/proc/self/fd") - descriptors; left != 1)
      return problems + "descriptors +" + std::to_string(left);
    other.Kill();
    if (!Eventually([&] { return Entries("/proc/self/fd") == descriptors; })) problems += "helper kept; ";
    kvlock::NamedLock::Holder h;
    if (lock.Acquire(1ms, h) != kvlock::WaitResult::kTaken) problems += "not taken";
    return problems.empty() ? "taken" : problems;
  });
  EXPECT_EQ(answer.value_or("died"), "taken");
}

// A thread whose cancellation is pending lets its lock go: the program lives on, and the thread
// ends at its next cancellation point.
TEST_F(NamedLockTest, AThreadWithACancellationPendingLetsItsLockGo) {
  kvlock::NamedLock lock(folder_, "x");
  ASSERT_TRUE(lock.Valid());
  const auto answer = kvtest::CallInChild([&] {
    std::string out;
    std::thread thread([&] {
      {
        kvlock::NamedLock::Holder h;
        out += lock.Acquire(0ms, h) == kvlock::WaitResult::kTaken ? "taken, " : "not taken, ";
        ::pthread_cancel(::pthread_self());
      }
      out += "let go, ";
      ::pthread_testcancel();
      out += "not cancelled, ";
    });
    thread.join();
    kvlock::NamedLock::Holder h;
    return out + (lock.Acquire(0ms, h) == kvlock::WaitResult::kTaken ? "free" : "held");
  });
  EXPECT_EQ(answer.value_or("died"), "taken, let go, free");
}

}  // namespace
