#include "file/write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file/general.h"
#include "file/regular_file.h"
#include "file/writer_lock.h"
#include "file_testing.h"
#include "testing/bounded_call.h"
#include "testing/other_user.h"
#include "testing/without_proc.h"

namespace {

using kvfile::FileMode;

class WriteTest : public kvfile::testing_support::FileFolderTest {};

TEST_F(WriteTest, ReplaceFileKeepsOrFixesTheMode) {
  const mode_t umask_was = ::umask(022);
  const struct {
    const char* name;
    mode_t existing;  // 0: no file yet
    FileMode mode;
    mode_t expected;
  } cases[] = {
      {"kept", 0640, FileMode::Kept(), 0640},
      {"kept-odd", 0604, FileMode::Kept(), 0604},
      {"kept-new", 0, FileMode::Kept(), 0644},  // 0666 less the umask
      {"fixed-over-wider", 0644, FileMode::Fixed(0600), 0600},
      {"fixed-new", 0, FileMode::Fixed(0600), 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.existing) Write(path, "old", c.existing);
    const kvfile::WriteResult result = kvfile::ReplaceFile(path, "new content", c.mode);
    ASSERT_TRUE(result.Ok()) << result.Reason();
    EXPECT_EQ(result.written, 11u);
    EXPECT_EQ(Read(path), "new content");
    EXPECT_EQ(ModeOf(path), c.expected);
  }
  ::umask(umask_was);
  // Nothing but the files themselves is left.
  EXPECT_EQ(Names(), (std::vector<std::string>{"fixed-new", "fixed-over-wider", "kept", "kept-new", "kept-odd"}));
}

// A replaced file keeps its group. A writer who cannot give the new file that group replaces
// it only when the group may not write it anyway.
TEST_F(WriteTest, ReplaceFileKeepsTheGroupOrFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a user of several groups";
  constexpr uid_t kWriter = kvtest::kOtherUser;
  constexpr gid_t kShared = kvtest::kOtherUser - 4;
  const std::string own = Path("own");
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(::chown(own.c_str(), kWriter, kWriter), 0);
  const std::string path = own + "/file";
  const struct {
    const char* name;
    std::vector<gid_t> groups;
    mode_t mode;
    int failed_group_step;  // the error of the step "group", or 0 for a file replaced
    gid_t group;
    const char* content;
  } cases[] = {
      {"member", {kShared}, 0664, 0, kShared, "new"},
      {"not a member", {}, 0664, EPERM, kShared, "old"},
      {"not a member, the group only reads", {}, 0644, 0, kWriter, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(path, "old", c.mode);
    ASSERT_EQ(::chown(path.c_str(), kWriter, kShared), 0);
    const int status = kvtest::AsUserInGroups(kWriter, kWriter, c.groups, [&] {
      const kvfile::WriteResult result = kvfile::ReplaceFile(path, "new", FileMode::Kept());
      if (result.Ok()) return 0;
      return result.step == kvfile::WriteStep::kGroup && result.Reason() == "group: " + kvfile::ErrorText(result.error)
                 ? result.error
                 : 255;
    });
    EXPECT_EQ(status, c.failed_group_step);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(Read(path), c.content);
    EXPECT_EQ(Names(own), std::vector<std::string>{"file"});
  }
}

TEST_F(WriteTest, ReplaceFileReplacesALinkInsteadOfWritingThroughIt) {
  Write(Path("target"), "target's own");
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
  ASSERT_TRUE(kvfile::ReplaceFile(Path("link"), "new", FileMode::Fixed(0600)).Ok());
  EXPECT_EQ(Read(Path("target")), "target's own");
  struct stat st {};
  ASSERT_EQ(::lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Read(Path("link")), "new");
}

// A write that fails part way (the file size limit here, as a full disk would) leaves the old
// file whole and no temporary file, and says which step failed and why.
TEST_F(WriteTest, AFailedReplaceLeavesTheOldFileWholeAndSaysWhy) {
  const std::string path = Path("file");
  Write(path, "old and whole");
  const auto answer = kvtest::CallInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const kvfile::WriteResult result = kvfile::ReplaceFile(path, std::string(100000, 'x'), FileMode::Kept());
    return std::to_string(result.Ok()) + " " + kvfile::StepName(result.step) + " " + std::to_string(result.error) +
           " " + std::to_string(result.written) + " " + result.Reason();
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "0 write " + std::to_string(EFBIG) + " 4096 write: File too large");
  EXPECT_EQ(Read(path), "old and whole");
  EXPECT_EQ(Names(), std::vector<std::string>{"file"});

  // A folder that cannot be written: no temporary file can be made.
  const kvfile::WriteResult missing = kvfile::ReplaceFile(Path("no-folder/file"), "x", FileMode::Kept());
  EXPECT_FALSE(missing.Ok());
  EXPECT_EQ(missing.step, kvfile::WriteStep::kCreate);
  EXPECT_EQ(missing.error, ENOENT);
}

TEST_F(WriteTest, WriteFullyReportsTheErrorOfAFullDevice) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const kvfile::WriteResult result = kvfile::WriteFully(fd, "abc");
  ::close(fd);
  EXPECT_EQ(result.error, ENOSPC);
  EXPECT_EQ(result.written, 0u);
  EXPECT_EQ(result.Reason(), "write: No space left on device");
  EXPECT_TRUE(kvfile::WriteFully(-1, "").Ok());  // nothing to write is no failure
}

TEST_F(WriteTest, TemporaryNamesAreTheFilesOwnOnly) {
  const struct {
    const char* entry;
    bool temporary;
  } cases[] = {
      {"data.new.AbC123", true},
      {"data.new.abc12", false},
      {"data.new.abc1234", false},
      {"data.new.abc-12", false},
      {"other.new.AbC123", false},
      {"data.tmp.AbC123", false},
      {"data", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kvfile::IsTemporaryName(c.entry, "data"), c.temporary) << c.entry;
}

TEST_F(WriteTest, CreateOnceNeverReplacesAFile) {
  const std::string path = Path("secret");
  kvfile::WriteResult result = kvfile::CreateOnce(path, "first", 0600);
  ASSERT_TRUE(result.Ok()) << result.Reason();
  EXPECT_EQ(ModeOf(path), 0600);
  result = kvfile::CreateOnce(path, "second", 0600);
  EXPECT_EQ(result.error, EEXIST);
  EXPECT_EQ(result.step, kvfile::WriteStep::kLink);
  EXPECT_EQ(Read(path), "first");
  EXPECT_EQ(Names(), std::vector<std::string>{"secret"});
}

// Creators killed at any moment leave no file that holds a content never stored.
TEST_F(WriteTest, CreatorsKilledOnTheWayLeaveNothingBehind) {
  const std::string path = Path("secret");
  const std::string content(256 * 1024, 's');
  for (int kill = 0; kill < 10; ++kill) {
    SCOPED_TRACE(kill);
    const pid_t creator = ::fork();
    if (creator == 0) {
      for (;;) {
        kvfile::CreateOnce(path, content, 0600);
        ::unlink(path.c_str());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * kill));
    ::kill(creator, SIGKILL);
    ::waitpid(creator, nullptr, 0);
    ::unlink(path.c_str());
    ASSERT_EQ(Names(), std::vector<std::string>{});
  }
}

// Temporary files that creators left (where the content needed a name, or from older builds)
// are removed once they are a minute old; a younger one may be a live creator's.
TEST_F(WriteTest, CreateOnceRemovesTemporaryFilesAMinuteOld) {
  const auto written_ago = [&](const char* name, std::chrono::seconds ago) {
    Write(Path(name), "left", 0600);
    const timeval then{::time(nullptr) - ago.count(), 0};
    const timeval times[2] = {then, then};
    ASSERT_EQ(::utimes(Path(name).c_str(), times), 0);
  };
  written_ago("secret.new.Old123", std::chrono::seconds(61));
  written_ago("secret.new.New123", std::chrono::seconds(30));
  written_ago("other.new.Old123", std::chrono::seconds(61));
  ASSERT_TRUE(kvfile::CreateOnce(Path("secret"), "stored", 0600).Ok());
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.new.Old123", "secret", "secret.new.New123"}));
}

// Many first starts at once: exactly one content is stored, whole, and every other one is told
// that a file is there.
TEST_F(WriteTest, CreateOnceRacedByManyProcessesStoresOneWholeContent) {
  const std::string path = Path("secret");
  constexpr int kWriters = 12;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const kvfile::WriteResult r = kvfile::CreateOnce(path, std::string(5000, static_cast<char>('a' + i)), 0600);
      ::_exit(r.Ok() ? 0 : r.error == EEXIST ? 1 : 2);
    }
    children.push_back(pid);
  }
  int created = 0, refused = 0;
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    created += WEXITSTATUS(status) == 0;
    refused += WEXITSTATUS(status) == 1;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, kWriters - 1);
  const std::string stored = Read(path);
  ASSERT_EQ(stored.size(), 5000u);
  EXPECT_EQ(std::set<char>(stored.begin(), stored.end()).size(), 1u);
  EXPECT_EQ(Names(), std::vector<std::string>{"secret"});
}

}  // namespace

namespace {

// A folder, open, is renamed away and another put in its place: what is done in the open folder
// lands in it, under its new name, and nothing reaches the folder now at its old name. Also
// where /proc is not mounted, which the unnamed lock file needs (a lock with a name is made
// then).
TEST_F(WriteTest, WhatIsDoneInAnOpenFolderLandsThereWhateverItsNameIsNow) {
  for (const bool proc : {true, false}) {
    SCOPED_TRACE(proc ? "with /proc" : "without /proc");
    const std::string checked = Path(proc ? "checked" : "checked-without-proc");
    const std::string moved = checked + "-moved";
    ASSERT_EQ(::mkdir(checked.c_str(), 0700), 0);
    Write(checked + "/data", "old", 0600);
    Write(checked + "/data.new.Ab12Cd", "left by a writer killed mid-write", 0600);
    const auto answer = kvtest::CallInChild([&] {
      if (!proc && !kvtest::UnmountProcHere()) return std::string("no namespace");
      const int folder = ::open(checked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0) return std::string("not opened");
      // Swapped after the check.
      if (::rename(checked.c_str(), moved.c_str()) != 0 || ::mkdir(checked.c_str(), 0700) != 0)
        return std::string("not swapped");
      std::string out;
      {
        const kvfile::WriterLock lock(folder, "data");
        out += lock.Held() ? "locked " : "not locked: " + lock.Reason() + " ";
        const bool replaced = kvfile::ReplaceFileAt(folder, "data", "new", kvfile::FileMode::Kept()).Ok();
        out += replaced ? "replaced " : "not replaced ";
        const kvfile::LockedFile itself = kvfile::LockAt(
            folder, "data", [&] { return kvfile::OpenRegularAt(folder, "data", O_RDWR | O_NOFOLLOW); },
            std::chrono::seconds(1));
        out += itself.fd >= 0 ? "file locked" : "file not locked";
        if (itself.fd >= 0) ::close(itself.fd);
      }
      Write(moved + "/data.new.Zz99Yy", "left by another", 0600);
      kvfile::RemoveStaleTemporariesAt(folder, "data");
      ::close(folder);
      return out;
    });
    if (answer == "no namespace") {
      // Only root may make one; as root, not making it is a failure.
      if (::geteuid() == 0) ADD_FAILURE() << "no mount namespace without /proc could be made";
      continue;
    }
    EXPECT_EQ(answer.value_or("died"), "locked replaced file locked");
    EXPECT_EQ(Read(moved + "/data"), "new");
    EXPECT_EQ(Names(moved), (std::vector<std::string>{"data", "data.lock"}));
    EXPECT_TRUE(Names(checked).empty());
  }
}

}  // namespace
