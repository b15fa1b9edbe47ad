/*
 * Exercises GetSecretData through three things it leaves visible: the string it returns, the
 * entries in the store folder, and the log lines it writes. The cases cover a secret made on first
 * use, one already stored, stores or names that can't be used, the size bound, and eight processes
 * racing for one name. Where no secret can be had, the name comes back as the answer, so the tests
 * also look for files that must not appear.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "client_fixture.h"

namespace {

using kvrlaclient::GetSecretData;

class SecretStoreTest : public rctest::ClientTest {
 protected:
  std::string Store() const { return Path("secrets"); }
};

TEST_F(SecretStoreTest, TheSecretIsMadeOnceAs128DigitsIn0600AndReused) {
  const std::string secret = GetSecretData("alicehost");
  ASSERT_EQ(secret.size(), 128u);
  EXPECT_EQ(secret.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(rctest::Mode(Store()), 0700u);
  EXPECT_EQ(rctest::Mode(Store() + "/alicehost"), 0600u);
  EXPECT_EQ(rctest::ReadFile(Store() + "/alicehost"), secret);
  EXPECT_EQ(GetSecretData("alicehost"), secret);
  EXPECT_NE(GetSecretData("bobhost"), secret);
  // The second alicehost block has no "Created/Stored" line, which shows the secret came from the
  // file. The whole log is compared, so another GetSecretData call in this test needs its lines
  // here.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "D Utilities - GettingSecretData for: alicehost",
                            "D Utilities - Calling get LsaPolicyHandle",
                            "D Utilities - Created/Stored Private Data.",
                            "D Utilities - GettingSecretData for: alicehost",
                            "D Utilities - Calling get LsaPolicyHandle",
                            "D Utilities - GettingSecretData for: bobhost",
                            "D Utilities - Calling get LsaPolicyHandle",
                            "D Utilities - Created/Stored Private Data.",
                        }));
}

TEST_F(SecretStoreTest, AStoredSecretIsUsedAsItStands) {
  // The mode create_directory gives depends on the umask, so it is set explicitly; a folder others
  // can write would be refused and the name returned.
  std::filesystem::create_directory(Store());
  ::chmod(Store().c_str(), 0700);
  rctest::WriteFile(Store() + "/carolhost", "not digits at all");
  EXPECT_EQ(GetSecretData("carolhost"), "not digits at all");
}

TEST_F(SecretStoreTest, WhereNoSecretCanBeHadTheNameServes) {
  // A store folder that others can write is not used.
  std::filesystem::create_directory(Store());
  ::chmod(Store().c_str(), 0777);
  EXPECT_EQ(GetSecretData("davehost"), "davehost");
  EXPECT_FALSE(std::filesystem::exists(Store() + "/davehost"));
  ::chmod(Store().c_str(), 0700);
  // A name that would leave the store.
  EXPECT_EQ(GetSecretData("../evil"), "../evil");
  EXPECT_EQ(GetSecretData(".."), "..");
  // From the store folder "secrets", "../evil" would land here, beside it.
  EXPECT_FALSE(std::filesystem::exists(Path("evil")));
  // A store that can't be made.
  rctest::WriteFile(Path("blocked"), "file");
  ::setenv(kvrlaclient::kSecretStoreVariable, Path("blocked/secrets").c_str(), 1);
  // The parent of this store path is a regular file, so the folder can't be created.
  EXPECT_EQ(GetSecretData("erinhost"), "erinhost");
  EXPECT_EQ(LogLines().back(), "D Utilities - Unable to get LsaPolicyHandle");
}

// A stored secret is used whole up to a bound of 1 MiB; a longer one is not used, and the name
// serves in its place without anything being stored or replaced.
TEST_F(SecretStoreTest, AStoredSecretIsReadWholeWithinItsBound) {
  std::filesystem::create_directory(Store());
  ::chmod(Store().c_str(), 0700);
  const std::size_t bound = 1 << 20;
  for (const std::size_t size : {std::size_t{5000}, bound}) {
    SCOPED_TRACE(size);
    std::string stored(size, '1');
    // A different last character makes a cut-off read visible: 5000 bytes are 4999 times '1', then
    // '9'.
    stored.back() = '9';
    rctest::WriteFile(Store() + "/longhost", stored);
    const std::string secret = GetSecretData("longhost");
    EXPECT_EQ(secret.size(), size);
    EXPECT_TRUE(secret == stored);
  }
  const std::string too_long(bound + 1, '2');
  rctest::WriteFile(Store() + "/longhost", too_long);
  // Drops the lines of the two reads above, so the comparison below sees just the refused one.
  ClearLog();
  EXPECT_EQ(GetSecretData("longhost"), "longhost");
  EXPECT_TRUE(rctest::ReadFile(Store() + "/longhost") == too_long);
  // One entry means no temporary file or second copy was left beside the secret.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Store()), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "D Utilities - GettingSecretData for: longhost",
                            "D Utilities - Calling get LsaPolicyHandle",
                            "D Utilities - Stored private data is longer than 1048576 bytes; the name serves as "
                            "the secret.",
                        }));
}

// Processes that start at once for a user without a secret all end with the one secret stored.
TEST_F(SecretStoreTest, FirstStartsAtOnceShareOneSecret) {
  constexpr int kStarts = 8;
  int answers[2];
  ASSERT_EQ(::pipe(answers), 0);
  std::vector<pid_t> starts;
  for (int n = 0; n < kStarts; ++n) {
    const pid_t pid = ::fork();
    // The child must leave through _exit, or it would run on as a second test process. If it
    // hangs, the alarm kills it and WIFEXITED below is false.
    if (pid == 0) {
      ::alarm(60);
      const std::string secret = GetSecretData("racehost");
      ::_exit(::write(answers[1], secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    starts.push_back(pid);
  }
  ::close(answers[1]);
  // Waiting before reading works because 8 answers of 128 bytes, 1024 in all, fit in the pipe's
  // buffer; much larger answers could block the children and this loop with them.
  for (const pid_t pid : starts) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(answers[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  ::close(answers[0]);
  const std::string stored = rctest::ReadFile(Store() + "/racehost");
  ASSERT_EQ(stored.size(), 128u);
  EXPECT_EQ(all.size(), kStarts * 128u);
  // Writes this small to a pipe are atomic, so answers never mix and each 128-byte slice is one
  // child's.
  for (std::size_t at = 0; at < all.size(); at += 128) EXPECT_EQ(all.substr(at, 128), stored);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Store()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
