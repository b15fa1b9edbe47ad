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
  EXPECT_FALSE(std::filesystem::exists(Path("evil")));
  // A store that can't be made.
  rctest::WriteFile(Path("blocked"), "file");
  ::setenv(kvrlaclient::kSecretStoreVariable, Path("blocked/secrets").c_str(), 1);
  EXPECT_EQ(GetSecretData("erinhost"), "erinhost");
  EXPECT_EQ(LogLines().back(), "D Utilities - Unable to get LsaPolicyHandle");
}

}  // namespace
