/*
 * Makes folders with chosen modes and owners and checks what NobodyElseMayEnter and
 * NobodyElseMayWrite answer for each, from a stat and from an open descriptor, and that a plain
 * file gets false from both.
 */
#include "file/own_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_testing.h"
#include "testing/other_user.h"

namespace {

using OwnFolderTest = kvfile::testing_support::FileFolderTest;

// Who else could enter or write a folder, from its mode and owner, through its status and
// through a descriptor alike.
TEST_F(OwnFolderTest, AFolderIsClosedToOthersByItsModeAndOwner) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    mode_t mode;
    bool others_own;  // owned by another user (needs root to arrange)
    // Any bit for group or others counts as a way in: 0711 grants only search and 0750 only the
    // group, yet both rows expect false.
    bool enter_closed;
    bool write_closed;
  } cases[] = {
      {"private", 0700, false, true, true},
      {"searchable", 0711, false, false, true},
      {"readable", 0755, false, false, true},
      {"group reads", 0750, false, false, true},
      {"group writes", 0770, false, false, false},
      {"everyone writes", 0777, false, false, false},
      {"sticky", 01777, false, false, false},
      {"others' private", 0700, true, false, false},
      {"others' readable", 0755, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.others_own && !root) continue;
    const std::string path = Path(c.name);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // The umask can take bits from mkdir's mode but not from chmod's: under 022, a mkdir with 0777
    // would give 0755.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.others_own) {
      ASSERT_EQ(::chown(path.c_str(), kvtest::kOtherUser, kvtest::kOtherUser), 0);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(kvfile::NobodyElseMayEnter(st), c.enter_closed);
    EXPECT_EQ(kvfile::NobodyElseMayWrite(st), c.write_closed);
    // An O_PATH descriptor answers fstat but cannot be read from, so the checks have to work from
    // the status alone.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kvfile::NobodyElseMayEnter(fd), c.enter_closed);
    EXPECT_EQ(kvfile::NobodyElseMayWrite(fd), c.write_closed);
    ::close(fd);
  }
  // What is not a folder is neither.
  Write(Path("file"), "", 0600);
  struct stat st {};
  // Mode 0600 gives nobody else a bit, so only the file's type can make both answers false.
  ASSERT_EQ(::lstat(Path("file").c_str(), &st), 0);
  EXPECT_FALSE(kvfile::NobodyElseMayEnter(st));
  EXPECT_FALSE(kvfile::NobodyElseMayWrite(st));
}

}  // namespace
