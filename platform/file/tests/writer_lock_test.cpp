#include "file/writer_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "file/write.h"
#include "file_testing.h"
#include "testing/bounded_call.h"
#include "testing/other_user.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WriterLockTest : public kvfile::testing_support::FileFolderTest {
 protected:
  // A child that holds the lock file of `file` (opened as given) until told to let go; the
  // parent reads one byte once the child holds it.
  struct Holder {
    pid_t pid = -1;
    int release = -1;
    void Let() {
      if (release >= 0) ::close(release);
      int status = 0;
      if (pid > 0) ::waitpid(pid, &status, 0);
      pid = -1;
      release = -1;
    }
    ~Holder() { Let(); }
  };
  static void Hold(const std::string& lock_path, Holder& holder) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    holder.pid = ::fork();
    if (holder.pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    holder.release = release[1];
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }

  // Writers in `writers` processes each add one to the number in `file` `changes` times, each
  // change read, made and replaced under the lock.
  static void AddInTurns(const std::string& file, int writers, int changes) {
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (int i = 0; i < changes; ++i) {
          const kvfile::WriterLock lock(file, {.wait = 20s});
          if (!lock.Held()) ::_exit(1);
          const int value = std::stoi(Read(file));
          if (!kvfile::ReplaceFile(file, std::to_string(value + 1), kvfile::FileMode::Kept()).Ok()) ::_exit(2);
        }
        ::_exit(0);
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
};

TEST_F(WriterLockTest, TheLockOpensOnlyToThoseWhoMayWriteTheFile) {
  const struct {
    mode_t file;
    mode_t lock;
  } cases[] = {
      {0644, 0600}, {0600, 0600}, {0444, 0600}, {0664, 0660}, {0646, 0606}, {0666, 0666}, {0400, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file));
    EXPECT_EQ(kvfile::LockModeFor(c.file), c.lock);
    const std::string file = Path("file" + std::to_string(c.file));
    Write(file, "x", c.file);
    const kvfile::WriterLock lock(file);
    ASSERT_TRUE(lock.Held()) << lock.Reason();
    EXPECT_EQ(ModeOf(file + ".lock"), c.lock);
  }
}

// A lock file that an older build made readable to everyone is closed to them when it is next
// taken; another user who may only read the file then cannot open it, let alone hold it.
TEST_F(WriterLockTest, AReaderCanNeitherOpenNorHoldTheLock) {
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  const std::string file = Path("settings.ini");
  Write(file, "[a]\n", 0644);
  Write(file + ".lock", "", 0644);
  {
    const kvfile::WriterLock lock(file);
    ASSERT_TRUE(lock.Held()) << lock.Reason();
  }
  EXPECT_EQ(ModeOf(file + ".lock"), 0600);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const int status = kvtest::AsUser(kvtest::kOtherUser, [&] {
    if (::open((file + ".lock").c_str(), O_RDONLY | O_CLOEXEC) >= 0) return 1;
    const kvfile::WriterLock lock(file, {.wait = 100ms});
    return lock.Held() ? 2 : lock.Error() == EACCES ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

// A lock file of another user's that others could open is replaced by a writer who may write
// the folder; where the writer can neither replace nor narrow it, it is refused.
TEST_F(WriterLockTest, ALockFileOfAnotherUsersIsReplacedOrRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of two users";
  const std::string file = Path("file");
  Write(file, "x", 0644);
  ASSERT_EQ(::chown(file.c_str(), kvtest::kOtherUser, kvtest::kOtherUser), 0);
  const uid_t stranger = kvtest::kOtherUser - 1;
  const struct {
    mode_t folder;
    mode_t lock;
    int error;
    uid_t owner_after;  // of the lock at the path
    mode_t mode_after;
  } cases[] = {
      {0777, 0666, 0, kvtest::kOtherUser, 0600},
      // In a sticky folder another user's file cannot be renamed over.
      {01777, 0666, EPERM, stranger, 0666},
      {0777, 0644, EACCES, stranger, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder) + " " + std::to_string(c.lock));
    ASSERT_EQ(::chmod(folder_.c_str(), c.folder), 0);
    ::unlink((file + ".lock").c_str());
    Write(file + ".lock", "", c.lock);
    ASSERT_EQ(::chown((file + ".lock").c_str(), stranger, stranger), 0);
    const int error = kvtest::AsUser(kvtest::kOtherUser, [&] {
      const kvfile::WriterLock lock(file);
      return lock.Held() ? 0 : lock.Error();
    });
    EXPECT_EQ(error, c.error);
    struct stat st {};
    ASSERT_EQ(::lstat((file + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner_after);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
    EXPECT_EQ(Names(), (std::vector<std::string>{"file", "file.lock"}));
  }
}

// Another user opened the lock while an older build left it open to everyone, and kept the
// descriptor. The owner's first write puts a new lock in its place, so that holding the old one
// holds no writer up.
TEST_F(WriterLockTest, ADescriptorOpenedWhileTheLockWasOpenHoldsNoWriterUp) {
  const std::string file = Path("counter");
  const std::string lock_path = file + ".lock";
  Write(file, "0", 0644);
  Write(lock_path, "", 0666);
  Write(lock_path + ".new.AbC123", "", 0600);  // left by a replacer that was killed

  // The other user opens the lock now, and takes its flock through that descriptor when told.
  int told[2], answers[2];
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(answers), 0);
  const pid_t stranger = ::fork();
  if (stranger == 0) {
    ::close(told[1]);
    ::close(answers[0]);
    const int status = kvtest::AsUser(kvtest::kOtherUser, [&] {
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
      char c = fd >= 0 ? 'o' : 'n';
      if (::write(answers[1], &c, 1) != 1 || ::read(told[0], &c, 1) != 1) return 1;
      c = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'h' : 'n';
      if (::write(answers[1], &c, 1) != 1) return 1;
      (void)!::read(told[0], &c, 1);  // holds it until told to end
      return 0;
    });
    ::_exit(status);
  }
  ::close(told[0]);
  ::close(answers[1]);
  char answer = 0;
  ASSERT_EQ(::read(answers[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'o');

  AddInTurns(file, 1, 1);
  EXPECT_EQ(ModeOf(lock_path), 0600);
  EXPECT_EQ(Names(), (std::vector<std::string>{"counter", "counter.lock"}));

  ASSERT_EQ(::write(told[1], "l", 1), 1);
  ASSERT_EQ(::read(answers[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'h');
  {
    const kvfile::WriterLock lock(file);
    EXPECT_TRUE(lock.Held()) << lock.Reason();
  }

  // Two writers, one of which replaces the lock again while the other may wait on it.
  ASSERT_EQ(::chmod(lock_path.c_str(), 0666), 0);
  AddInTurns(file, 2, 25);
  EXPECT_EQ(Read(file), "51");
  EXPECT_EQ(ModeOf(lock_path), 0600);

  ::close(told[1]);
  ::close(answers[0]);
  ::waitpid(stranger, nullptr, 0);
}

TEST_F(WriterLockTest, AHeldLockIsWaitedForWithinTheBoundOnly) {
  const std::string file = Path("file");
  Write(file, "x", 0600);
  Holder holder;
  Hold(file + ".lock", holder);
  const auto start = Clock::now();
  {
    const kvfile::WriterLock lock(file, {.wait = 300ms});
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(lock.Error(), ETIMEDOUT);
    EXPECT_EQ(lock.Reason(), "not free within 300 ms");
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 2s);
  }
  // Once the holder lets go, the next writer takes it: the wait given up keeps nothing.
  holder.Let();
  const kvfile::WriterLock lock(file, {.wait = 1s});
  EXPECT_TRUE(lock.Held()) << lock.Reason();
}

// A lock that someone keeps leaves at most one waiting thread behind in a process, however
// often and by however many threads it is waited for in vain.
TEST_F(WriterLockTest, WaitsGivenUpLeaveOneWaiterBehindAtMost) {
  const std::string file = Path("file");
  Write(file, "x", 0600);
  Holder holder;
  Hold(file + ".lock", holder);
  const auto threads = [] { return Entries("/proc/self/task"); };
  const auto answer = kvtest::CallInChild([&] {
    const auto before = threads();
    std::string errors;
    for (int i = 0; i < 5; ++i) errors += std::to_string(kvfile::WriterLock(file, {.wait = 20ms}).Error()) + " ";
    // Threads that wait at once give up at once.
    std::vector<std::thread> waiters;
    for (int t = 0; t < 8; ++t) waiters.emplace_back([&] { (void)kvfile::WriterLock(file, {.wait = 50ms}); });
    for (auto& waiter : waiters) waiter.join();
    const auto left = threads() - before;
    return errors + (left <= 1 ? "at most one left" : std::to_string(left) + " left");
  });
  const std::string timed_out = std::to_string(ETIMEDOUT) + " ";
  EXPECT_EQ(answer.value_or("died"), timed_out + timed_out + timed_out + timed_out + timed_out + "at most one left");
}

// Writers in several processes, or threads of one process, take one lock again and again, each
// as soon as it has let it go. A waiting writer competes at every release, so none is refused
// while no holder keeps the lock long.
TEST_F(WriterLockTest, NoWriterIsRefusedWhileNobodyHoldsTheLockLong) {
  const struct {
    int processes;
    int threads;  // in each process
    int takes;    // by each thread
    std::chrono::milliseconds hold;
  } shapes[] = {{4, 1, 100, 10ms}, {8, 1, 400, 1ms}, {1, 32, 20, 10ms}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.processes) + " processes of " + std::to_string(shape.threads) + " threads");
    const std::string file = Path("file" + std::to_string(shape.processes) + "x" + std::to_string(shape.threads));
    Write(file, "x", 0600);
    std::vector<pid_t> children;
    for (int p = 0; p < shape.processes; ++p) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        std::atomic<int> refused = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < shape.threads; ++t)
          threads.emplace_back([&] {
            for (int i = 0; i < shape.takes; ++i) {
              const kvfile::WriterLock lock(file);
              refused += !lock.Held();
              std::this_thread::sleep_for(shape.hold);
            }
          });
        for (auto& thread : threads) thread.join();
        ::_exit(std::min(refused.load(), 100));
      }
      children.push_back(pid);
    }
    int refused = 0;
    for (const pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      refused += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    }
    EXPECT_EQ(refused, 0);
  }
}

// A process forks while its other threads wait for locks: the child, which has none of those
// threads, still waits for a lock of its own within the bound.
TEST_F(WriterLockTest, AChildForkedWhileOtherThreadsWaitWaitsWithinTheBound) {
  Write(Path("kept"), "", 0600);
  const int kept = ::open(Path("kept").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(kept, LOCK_EX), 0);
  std::atomic<bool> stop = false;
  std::vector<std::thread> waiters;
  for (int t = 0; t < 4; ++t)
    waiters.emplace_back([&, t] {
      // Each wait in vain on a lock this thread holds through another descriptor, then let go.
      for (int i = 0; !stop; ++i) {
        const std::string file = Path("busy" + std::to_string(t) + "-" + std::to_string(i % 8));
        const int holder = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(holder, LOCK_EX);
        const int waiter = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        kvfile::FlockWithin(waiter, LOCK_EX, 100us);
        ::close(waiter);
        ::close(holder);
      }
    });
  std::string answers;
  for (int i = 0; i < 50 && answers.find("hung") == std::string::npos; ++i) {
    const auto answer = kvtest::CallInChild(
        [&] {
          const int fd = ::open(Path("kept").c_str(), O_RDWR | O_CLOEXEC);
          return kvfile::FlockWithin(fd, LOCK_EX, 1ms) == ETIMEDOUT ? "" : "taken ";
        },
        20s);
    answers += answer.value_or("hung ");
  }
  stop = true;
  for (auto& thread : waiters) thread.join();
  ::close(kept);
  EXPECT_EQ(answers, "");
}

// A process forks while one of its threads waits for a lock, and the child lives on without
// exec. The lock that thread then gets is let go with its descriptor: the child holds nothing.
TEST_F(WriterLockTest, AChildForkedDuringAWaitHoldsNothingOfIt) {
  const std::string lock_path = Path("file.lock");
  Holder holder;
  Hold(lock_path, holder);
  std::thread waiter([&] {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    if (kvfile::FlockWithin(fd, LOCK_EX, 20s) == 0) std::this_thread::sleep_for(100ms);
    ::close(fd);
  });
  std::this_thread::sleep_for(300ms);  // the thread waits
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(holder.release);  // the holder lets go when the parent alone closes its end
    ::close(ends[1]);
    char c;
    (void)!::read(ends[0], &c, 1);
    ::_exit(0);
  }
  ::close(ends[0]);
  holder.Let();
  waiter.join();
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(kvfile::FlockWithin(fd, LOCK_EX, 2s), 0) << "the child holds the lock";
  ::close(fd);
  ::close(ends[1]);
  ::waitpid(child, nullptr, 0);
}

TEST_F(WriterLockTest, WhatIsNotARegularFileAtTheLocksPathIsRefusedWithoutWaiting) {
  Write(Path("target"), "", 0600);
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("linked.lock").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("piped.lock").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("folder.lock").c_str(), 0700), 0);
  const struct {
    const char* file;
    int error;
    const char* reason;
  } cases[] = {
      {"linked", ELOOP, "it is a symbolic link"},
      {"piped", EINVAL, "it is not a regular file"},
      {"folder", EINVAL, "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto answer = kvtest::CallInChild(
        [&] {
          const kvfile::WriterLock lock(Path(c.file));
          return std::to_string(lock.Error()) + " " + lock.Reason();
        },
        std::chrono::seconds(20));
    EXPECT_EQ(answer.value_or("waited"), std::to_string(c.error) + " " + c.reason);
  }
}

// The lock file was removed while a writer waited for it: the writer takes the file now at the
// path, so it excludes every writer that comes after.
TEST_F(WriterLockTest, ALockFileReplacedWhileWaitingIsOpenedAgain) {
  const std::string file = Path("file");
  Write(file, "x", 0600);
  Holder holder;
  Hold(file + ".lock", holder);
  const pid_t waiter = ::fork();
  if (waiter == 0) {
    ::close(holder.release);  // the holder lets go when the parent alone closes its end
    const kvfile::WriterLock lock(file, {.wait = 5s});
    ::_exit(lock.Held() && kvfile::IsSameFileAt(lock.Descriptor(), AT_FDCWD, file + ".lock") ? 0 : 1);
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::unlink((file + ".lock").c_str()), 0);
  holder.Let();
  int status = 0;
  ::waitpid(waiter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every writer holds the lock while its temporary file exists, and so does a writer that
// replaces the lock, so the next holder removes what killed writers left: today's names, the
// lock's and the names an older build used, no one else's.
TEST_F(WriterLockTest, TheHolderRemovesTemporaryFilesThatKilledWritersLeft) {
  const std::string file = Path("data");
  Write(file, "x", 0600);
  for (const char* name :
       {"data.new.AbC123", "data.tmp.4242", "data.lock.new.XyZ789", "data.new.long123", "other.new.AbC123", "datax"})
    Write(Path(name), "left", 0600);
  ASSERT_EQ(::mkdir(Path("data.new.Folder").c_str(), 0700), 0);
  {
    const kvfile::WriterLock lock(file, {.older_temporary = [](std::string_view entry, std::string_view name) {
                                    return entry == std::string(name) + ".tmp.4242";
                                  }});
    ASSERT_TRUE(lock.Held()) << lock.Reason();
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"data", "data.lock", "data.new.Folder", "data.new.long123", "datax",
                                               "other.new.AbC123"}));

  // A file whose writers make none is not looked for them.
  Write(Path("data.new.XyZ789"), "left", 0600);
  {
    const kvfile::WriterLock lock(file, {.remove_temporaries = false});
    ASSERT_TRUE(lock.Held()) << lock.Reason();
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"data", "data.lock", "data.new.Folder", "data.new.XyZ789",
                                               "data.new.long123", "datax", "other.new.AbC123"}));
}

// Two users of one group share a folder without the set-group-ID bit, and a file their group
// may write. Whichever of them makes or replaces the lock or the file, both keep the file's
// group, so that each can go on writing.
TEST_F(WriterLockTest, MembersOfTheFilesGroupWriteInTurn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users of one group";
  constexpr uid_t kFirst = kvtest::kOtherUser, kSecond = kvtest::kOtherUser - 1;
  constexpr gid_t kShared = kvtest::kOtherUser - 4;
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0770), 0);
  ASSERT_EQ(::chown(shared.c_str(), 0, kShared), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
  const std::string file = shared + "/counter";
  Write(file, "0", 0664);
  ASSERT_EQ(::chown(file.c_str(), kFirst, kShared), 0);
  const auto add = [&](uid_t user) {
    return kvtest::AsUserInGroups(user, user, {kShared}, [&] {
      const kvfile::WriterLock lock(file);
      if (!lock.Held()) return lock.Error();
      const kvfile::WriteResult written =
          kvfile::ReplaceFile(file, std::to_string(std::stoi(Read(file)) + 1), kvfile::FileMode::Kept());
      return written.Ok() ? 0 : 255;
    });
  };
  const auto group_and_mode = [](const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return std::to_string(st.st_gid) + " " + std::to_string(st.st_mode & 0777);
  };
  for (const uid_t user : {kFirst, kSecond, kFirst, kSecond}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(add(user), 0);
    EXPECT_EQ(group_and_mode(file), std::to_string(kShared) + " " + std::to_string(0664));
    EXPECT_EQ(group_and_mode(file + ".lock"), std::to_string(kShared) + " " + std::to_string(0660));
  }
  // An earlier build gave a lock its maker's group: its owner replaces it, and the other member
  // can open it again.
  ASSERT_EQ(::chown((file + ".lock").c_str(), kFirst, kFirst), 0);
  EXPECT_EQ(add(kSecond), EACCES);
  EXPECT_EQ(add(kFirst), 0);
  EXPECT_EQ(add(kSecond), 0);
  EXPECT_EQ(group_and_mode(file + ".lock"), std::to_string(kShared) + " " + std::to_string(0660));
  EXPECT_EQ(Read(file), "6");
}

// Writers in several processes read, change and replace one file under the lock: none of
// their changes is lost.
TEST_F(WriterLockTest, WritersTakeTurnsAndLoseNothing) {
  const std::string file = Path("counter");
  Write(file, "0", 0644);
  AddInTurns(file, 6, 25);
  EXPECT_EQ(Read(file), "150");
  EXPECT_EQ(ModeOf(file), 0644);
}

}  // namespace
