/*
 * Checks that OpenRegular opens regular files, directly or through a link, and refuses folders,
 * FIFOs and devices with an error, and that ReadRegular and ReadAll append what they read to the
 * caller's string. Each test starts from a fresh folder holding a file, a link to it, a folder and
 * a FIFO. Calls that might block run in a child whose answer comes back as text, so a hang reads
 * as "waited" in the failed comparison.
 */
#include "file/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/bounded_call.h"
#include "testing/leak_check.h"

namespace {

namespace fs = std::filesystem;

class RegularFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = kvtest::TempFolder() + "/file-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    // A run that died before TearDown leaves its folder behind, and making the link and the FIFO
    // again would then fail on the existing names.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ofstream(folder_ + "/file") << "two\nlines";
    fs::create_symlink(folder_ + "/file", folder_ + "/link");
    fs::create_directory(folder_ + "/folder");
    ASSERT_EQ(::mkfifo((folder_ + "/fifo").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Each call runs in a child that is killed if it waits, so a regression fails instead of
  // hanging the suite.
  static std::string Open(const std::string& path, int flags) {
    const auto answer = kvtest::CallInChild([&] {
      const int fd = kvfile::OpenRegular(path, flags, 0600);
      // Saved before later calls can change errno; it has a meaning only when fd is negative.
      const int error = errno;
      if (fd < 0) return "error " + std::to_string(error);
      // None of the callers' flags include O_NONBLOCK or O_CLOEXEC, so "blocking cloexec" shows
      // what OpenRegular itself leaves set on the descriptor.
      const int status = ::fcntl(fd, F_GETFL);
      const int descriptor_flags = ::fcntl(fd, F_GETFD);
      ::close(fd);
      return std::string((status & O_NONBLOCK) ? "nonblocking" : "blocking") +
             ((descriptor_flags & FD_CLOEXEC) ? " cloexec" : "");
    });
    return answer.value_or("waited");
  }

  std::string folder_;
};

TEST_F(RegularFileTest, OnlyARegularFileOpensAndNothingWaits) {
  const std::string einval = "error " + std::to_string(EINVAL);
  const std::string enoent = "error " + std::to_string(ENOENT);
  // Linux opens a FIFO with O_RDWR without waiting for a peer, so EINVAL in that row comes from
  // the file's type, not from a failed open.
  const struct {
    const char* name;
    int flags;
    std::string expected;
  } cases[] = {
      {"file", O_RDONLY, "blocking cloexec"},
      {"link", O_RDONLY, "blocking cloexec"},
      {"file", O_WRONLY | O_APPEND, "blocking cloexec"},
      {"missing", O_RDONLY, enoent},
      {"created", O_WRONLY | O_CREAT, "blocking cloexec"},
      {"folder", O_RDONLY, einval},
      {"fifo", O_RDONLY, einval},
      {"fifo", O_RDWR, einval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(Open(folder_ + "/" + c.name, c.flags), c.expected);
  }
  // A write-only open of a FIFO nobody reads fails at once (ENXIO) instead of waiting.
  EXPECT_EQ(Open(folder_ + "/fifo", O_WRONLY), "error " + std::to_string(ENXIO));
  EXPECT_EQ(Open("/dev/zero", O_RDONLY), einval);
}

TEST_F(RegularFileTest, ReadRegularTakesTheWholeFileOrSaysWhy) {
  const auto read = [](const std::string& path) {
    return kvtest::CallInChild([&] {
             // The starting "kept:" shows both that the content is appended and that a failed read
             // leaves the string as it was.
             std::string text = "kept:";
             const int error = kvfile::ReadRegular(path, text);
             return std::to_string(error) + " " + text;
           })
        .value_or("waited");
  };
  EXPECT_EQ(read(folder_ + "/file"), "0 kept:two\nlines");
  EXPECT_EQ(read(folder_ + "/missing"), std::to_string(ENOENT) + " kept:");
  EXPECT_EQ(read(folder_ + "/fifo"), std::to_string(EINVAL) + " kept:");
  // Reading /dev/zero never reaches an end, so it has to be refused before the first read.
  EXPECT_EQ(read("/dev/zero"), std::to_string(EINVAL) + " kept:");

  // Larger than one read.
  const std::string big(200000, 'x');
  std::ofstream(folder_ + "/big") << big;
  std::string text;
  EXPECT_EQ(kvfile::ReadRegular(folder_ + "/big", text), 0);
  EXPECT_EQ(text, big);
}

// From a given place, whatever the descriptor's offset.
TEST_F(RegularFileTest, ReadAllTakesTheRestFromWhereItIsAsked) {
  const int fd = kvfile::OpenRegular(folder_ + "/file", O_RDONLY);
  ASSERT_GE(fd, 0);
  // The offset differs from the place asked for: reading from 2 would give "o\nlines", from 4 it
  // gives "lines".
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  std::string text = "kept:";
  EXPECT_TRUE(kvfile::ReadAll(fd, text, 4));
  EXPECT_EQ(text, "kept:lines");
  text.clear();
  // The file has 9 bytes, so 100 lies past its end: that is a success that adds nothing, not an
  // error.
  EXPECT_TRUE(kvfile::ReadAll(fd, text, 100));
  EXPECT_EQ(text, "");
  ::close(fd);
}

}  // namespace
