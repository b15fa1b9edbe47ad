#include "file/folder_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "file/general.h"
#include "file_testing.h"
#include "testing/bounded_call.h"
#include "testing/other_user.h"

namespace {

namespace fs = std::filesystem;

// Private folders, folders others may write, and links between them; every link target is
// relative, so no way leads through the open folders above the test's own.
class FolderCheckTest : public kvfile::testing_support::FileFolderTest {
 protected:
  void SetUp() override {
    FileFolderTest::SetUp();
    for (const auto& [name, mode] : {std::pair{"priv", 0700},
                                     {"priv/sub", 0700},
                                     {"open", 0777},
                                     {"open/sub", 0700},
                                     {"sticky", 01777},
                                     {"group", 0775}}) {
      ASSERT_EQ(::mkdir(Path(name).c_str(), 0700), 0);
      ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
    }
    Write(Path("priv/file"), "bytes", 0600);
  }

  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(::symlink(target.c_str(), Path(name).c_str()), 0) << name;
  }
  // A link that another user makes, in a child acting as that user.
  void LinkAsOther(const std::string& target, const std::string& name) const {
    const std::string path = Path(name);
    ASSERT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1; }),
              0)
        << name;
  }
};

struct Expected {
  int error;
  std::string at;  // below the test's folder: Path() when trusted, Where() when not
};

TEST_F(FolderCheckTest, AFolderIsTrustedOnlyWhenNobodyElseMayWriteItOrAnyFolderALinkLeadsThrough) {
  Link("../priv/sub", "priv/up");
  Link("../open/sub", "priv/to-open");
  Link("../priv", "open/link");
  LinkAsOther("../priv", "sticky/link");
  Link("loop-b", "priv/loop-a");
  Link("loop-a", "priv/loop-b");
  Link("sub/../../priv/sub", "priv/dots");
  const bool other_owner = ::mkdir(Path("others").c_str(), 0755) == 0 &&
                           ::chown(Path("others").c_str(), kvtest::kOtherUser, kvtest::kOtherUser) == 0;
  const struct {
    const char* path;
    Expected expected;
  } cases[] = {
      {"priv", {0, "priv"}},
      {"priv/sub", {0, "priv/sub"}},
      {"priv/../priv/./sub/", {0, "priv/sub"}},
      {"open", {EPERM, "open"}},
      {"sticky", {EPERM, "sticky"}},
      {"group", {EPERM, "group"}},
      // A private folder in an open one is still its own: it is used through its descriptor.
      {"open/sub", {0, "open/sub"}},
      {"priv/up", {0, "priv/sub"}},
      {"priv/dots", {0, "priv/sub"}},
      // The link's target lies in a folder others may write: they could point it anywhere.
      {"priv/to-open", {EPERM, "open"}},
      {"priv/to-open/deeper", {EPERM, "open"}},
      // The link itself lies in a folder others may write, made by the user or someone else.
      {"open/link", {EPERM, "open"}},
      {"sticky/link", {EPERM, "sticky"}},
      {"sticky/link/sub", {EPERM, "sticky"}},
      {"priv/loop-a", {ELOOP, "priv/loop-a"}},
      {"missing", {ENOENT, "missing"}},
      {"priv/file", {ENOTDIR, "priv/file"}},
      {"priv/file/below", {ENOTDIR, "priv/file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const kvfile::CheckedFolder folder = kvfile::CheckFolder(Path(c.path));
    EXPECT_EQ(folder.Error(), c.expected.error) << kvfile::ErrorText(folder.Error());
    EXPECT_EQ(folder.Trusted(), c.expected.error == 0);
    EXPECT_EQ(c.expected.error == 0 ? folder.Path() : folder.Where(), Path(c.expected.at));
    if (folder.Trusted()) {
      struct stat seen {};
      struct stat there {};
      ASSERT_EQ(::fstat(folder.Descriptor(), &seen), 0);
      ASSERT_EQ(::stat(Path(c.expected.at).c_str(), &there), 0);
      EXPECT_TRUE(seen.st_dev == there.st_dev && seen.st_ino == there.st_ino);
    }
  }
  EXPECT_EQ(kvfile::CheckFolder(Path("open/link")).Reason(),
            "folder " + Path("open") + " can be written by other users");
  EXPECT_EQ(kvfile::CheckFolder(Path("missing")).Reason(), Path("missing") + ": No such file or directory");
  // Root's folders pass as the user's own.
  EXPECT_TRUE(kvfile::CheckFolder("/").Trusted());
  if (other_owner) {
    const kvfile::CheckedFolder others = kvfile::CheckFolder(Path("others"));
    EXPECT_TRUE(others.OpenToOthers());
    EXPECT_EQ(others.Where(), Path("others"));
  }
}

TEST_F(FolderCheckTest, TheFileNameLinksEndAtIsInAFolderNobodyElseMayWrite) {
  Link("sub/data", "priv/link");
  Link("sub/none", "priv/dangling");
  Link("../open/data", "priv/to-open");
  Link("../priv/sub/data", "open/hop");
  Link("../open/hop", "priv/chain");
  Link("../open/sub/data", "priv/through-open");
  LinkAsOther("../priv/file", "sticky/data");
  Link("loop-b", "priv/loop-a");
  Link("loop-a", "priv/loop-b");
  Link("..", "priv/up");
  const struct {
    const char* path;
    Expected expected;
    const char* file;  // FilePath() below the test's folder
  } cases[] = {
      {"priv/file", {0, "priv"}, "priv/file"},
      {"priv/missing", {0, "priv"}, "priv/missing"},
      {"priv/link", {0, "priv/sub"}, "priv/sub/data"},
      {"priv/dangling", {0, "priv/sub"}, "priv/sub/none"},
      {"priv/../priv/sub/./data", {0, "priv/sub"}, "priv/sub/data"},
      {"open/data", {EPERM, "open"}, "open/data"},
      {"sticky/data", {EPERM, "sticky"}, "sticky/data"},
      {"group/data", {EPERM, "group"}, "group/data"},
      {"priv/to-open", {EPERM, "open"}, "open/data"},
      {"priv/chain", {EPERM, "open"}, "open/hop"},
      {"priv/through-open", {EPERM, "open"}, "open/sub/data"},
      {"priv/loop-a", {ELOOP, "priv/loop-a"}, "priv/loop-a"},
      {"priv/up", {EISDIR, ""}, ""},
      {"missing/data", {ENOENT, "missing"}, "missing/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const kvfile::CheckedFolder folder = kvfile::CheckFolderOf(Path(c.path));
    EXPECT_EQ(folder.Error(), c.expected.error) << kvfile::ErrorText(folder.Error());
    EXPECT_EQ(c.expected.error == 0 ? folder.Path() : folder.Where(), c.expected.at[0] ? Path(c.expected.at) : folder_);
    EXPECT_EQ(folder.FilePath(), c.file[0] ? Path(c.file) : folder_);
  }
}

// A write that goes through links reaches the file they lead to, whoever may write the folders
// on the way; but a link that the system would not follow (another user's, in a sticky folder
// that everyone may write) is not followed here either, and one that leads nowhere names the
// file it would make.
TEST_F(FolderCheckTest, FollowingLinksFindsTheFileTheyLeadTo) {
  Link("sub/data", "priv/link");
  Link("link", "priv/chain");
  Link("sub/none", "priv/dangling");
  Link("../priv/sub/data", "open/hop");
  Link("../open/hop", "priv/through-open");
  Link("../priv/file", "sticky/mine");
  LinkAsOther("../priv/file", "sticky/theirs");
  Link("../sticky/theirs", "priv/to-theirs");
  Link("loop-b", "priv/loop-a");
  Link("loop-a", "priv/loop-b");
  Link("missing/data", "priv/into-missing");
  const struct {
    const char* path;
    int error;
    const char* file;  // below the test's folder
  } cases[] = {
      {"priv/file", 0, "priv/file"},
      {"priv/./file", 0, "priv/./file"},  // no link: the path as given
      {"priv/missing", 0, "priv/missing"},
      {"missing/file", 0, "missing/file"},
      {"priv/link", 0, "priv/sub/data"},
      {"priv/chain", 0, "priv/sub/data"},
      {"priv/dangling", 0, "priv/sub/none"},
      {"priv/through-open", 0, "priv/sub/data"},
      {"sticky/mine", 0, "priv/file"},
      {"sticky/theirs", EACCES, nullptr},
      {"priv/to-theirs", EACCES, nullptr},
      {"priv/loop-a", ELOOP, nullptr},
      {"priv/into-missing", ENOENT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const std::optional<std::string> followed = kvfile::FollowLinks(Path(c.path));
    EXPECT_EQ(followed.has_value() ? 0 : errno, c.error) << kvfile::ErrorText(errno);
    if (c.file) {
      EXPECT_EQ(followed.value_or(""), Path(c.file));
    }
  }
}

TEST_F(FolderCheckTest, OnlyTheLastFolderIsMadeAndNeverWhereALinkPoints) {
  const kvfile::CheckedFolder made = kvfile::CheckFolder(Path("priv/Logs"), kvfile::MakeMissing::kYes);
  EXPECT_TRUE(made.Trusted()) << made.Reason();
  EXPECT_TRUE(fs::is_directory(Path("priv/Logs")));
  EXPECT_EQ(ModeOf(Path("priv/Logs")) & 0022, 0u);

  EXPECT_EQ(kvfile::CheckFolder(Path("missing/Logs"), kvfile::MakeMissing::kYes).Error(), ENOENT);
  EXPECT_FALSE(fs::exists(Path("missing")));

  Link("nowhere", "priv/dangling");
  EXPECT_EQ(kvfile::CheckFolder(Path("priv/dangling"), kvfile::MakeMissing::kYes).Error(), ENOENT);
  EXPECT_FALSE(fs::exists(Path("priv/nowhere")));

  // The name another user put first is theirs, not made again.
  ASSERT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return ::mkdir(Path("open/Logs").c_str(), 0755) == 0 ? 0 : 1; }),
            0);
  if (::geteuid() == 0) {
    EXPECT_TRUE(kvfile::CheckFolder(Path("open/Logs"), kvfile::MakeMissing::kYes).OpenToOthers());
  }
}

// Whatever is renamed after the check, files are opened in the folder that passed it.
TEST_F(FolderCheckTest, FilesLandInTheFolderThatWasChecked) {
  const kvfile::CheckedFolder folder = kvfile::CheckFolder(Path("priv/sub"));
  ASSERT_TRUE(folder.Trusted());
  fs::rename(Path("priv/sub"), Path("priv/moved"));
  Link("../open", "priv/sub");
  const int fd = kvfile::OpenRegularIn(folder.Descriptor(), "log", O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "line", 4), 4);
  ::close(fd);
  EXPECT_EQ(Read(Path("priv/moved/log")), "line");
  EXPECT_FALSE(fs::exists(Path("open/log")));
}

TEST_F(FolderCheckTest, OpeningInAFolderTakesOnlyARegularFileAndNeverALink) {
  Link("file", "priv/link");
  ASSERT_EQ(::mkfifo(Path("priv/fifo").c_str(), 0600), 0);
  const kvfile::CheckedFolder folder = kvfile::CheckFolder(Path("priv"));
  ASSERT_TRUE(folder.Trusted());
  const struct {
    const char* name;
    int flags;
    int error;
  } cases[] = {
      {"file", O_RDONLY, 0},
      {"file", O_WRONLY | O_APPEND, 0},
      {"made", O_WRONLY | O_CREAT, 0},
      {"link", O_RDONLY, ELOOP},
      {"link", O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
      {"sub", O_RDONLY, EINVAL},
      {"sub", O_WRONLY, EINVAL},
      {"fifo", O_RDONLY, EINVAL},
      {"fifo", O_RDWR, EINVAL},
      {"missing", O_RDONLY, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
    const auto answer = kvtest::CallInChild([&] {
      const int fd = kvfile::OpenRegularIn(folder.Descriptor(), c.name, c.flags, 0600);
      if (fd < 0) return std::to_string(errno);
      const bool blocking = (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
      const bool cloexec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
      ::close(fd);
      return std::string(blocking && cloexec ? "0" : "nonblocking or inherited");
    });
    EXPECT_EQ(answer.value_or("waited"), std::to_string(c.error));
  }
  EXPECT_EQ(Read(Path("priv/file")), "bytes");
}

}  // namespace
