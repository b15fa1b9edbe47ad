#include "file/private_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_testing.h"
#include "testing/other_user.h"
#include "testing/private_places.h"

namespace {

namespace fs = std::filesystem;

// /tmp and the home folder stand in the test's own folder; no runtime folder unless a case
// sets one.
class PrivatePlaceTest : public kvfile::testing_support::FileFolderTest {
 protected:
  void SetUp() override {
    FileFolderTest::SetUp();
    places_.emplace(folder_);
  }
  void TearDown() override {
    places_.reset();
    FileFolderTest::TearDown();
  }
  std::string TmpPlace() const { return places_->TmpPlace("kvtest"); }
  std::string HomePlace() const { return places_->HomePlace("kvtest"); }

  std::optional<kvtest::PrivatePlacesIn> places_;
};

TEST_F(PrivatePlaceTest, TmpIsTakenWhenItIsPrivateAndHomeWhenAnyoneElseCouldReachIt) {
  const std::string tmp = TmpPlace();
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool home;
  } cases[] = {
      {"missing", [] {}, false},
      {"own 0700", [&] { ::mkdir(tmp.c_str(), 0700); }, false},
      {"own 0777", [&] { ::mkdir(tmp.c_str(), 0700), ::chmod(tmp.c_str(), 0777); }, true},
      {"own 0750", [&] { ::mkdir(tmp.c_str(), 0700), ::chmod(tmp.c_str(), 0750); }, true},
      {"link", [&] { ::mkdir(Path("elsewhere").c_str(), 0700), ::symlink(Path("elsewhere").c_str(), tmp.c_str()); },
       true},
      {"file", [&] { Write(tmp, "", 0600); }, true},
      {"another user's",
       [&] { ::mkdir(tmp.c_str(), 0700), (void)!::chown(tmp.c_str(), kvtest::kOtherUser, kvtest::kOtherUser); },
       ::geteuid() == 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp);
    fs::remove_all(Path("elsewhere"));
    fs::remove_all(Path("home/.kvtest"));
    c.prepare();
    // Checked as it stands, before anything is made.
    EXPECT_EQ(kvfile::IsPrivatePlace(tmp), !c.home && std::string_view(c.name) != "missing");
    const kvfile::PrivatePlace place = kvfile::FindPrivatePlace("kvtest");
    ASSERT_TRUE(place.path) << place.problem;
    EXPECT_EQ(*place.path, c.home ? HomePlace() : tmp);
    EXPECT_EQ(ModeOf(*place.path), 0700u);
    EXPECT_TRUE(kvfile::IsPrivatePlace(*place.path));
    EXPECT_EQ(kvfile::PrivatePlaceCandidates("kvtest"), (std::vector<std::string>{tmp, HomePlace()}));
  }
}

TEST_F(PrivatePlaceTest, NoPlaceIsSaidWithEveryPlaceTried) {
  Write(TmpPlace(), "", 0600);
  ASSERT_EQ(::chmod(Path("home").c_str(), 0777), 0);
  Write(Path("home/.kvtest"), "", 0600);
  const kvfile::PrivatePlace place = kvfile::FindPrivatePlace("kvtest");
  EXPECT_FALSE(place.path);
  EXPECT_EQ(place.error, EACCES);
  EXPECT_EQ(place.problem, "no folder of this user's own closed to everyone else: " + TmpPlace() + ", " + HomePlace());
}

// A private runtime folder is the only place a process of the session takes; a search still
// looks where a process started without one (cron, su, ssh) took its place.
TEST_F(PrivatePlaceTest, APrivateRuntimeFolderIsTheOnlyPlaceTakenButNotTheOnlyOneSearched) {
  const std::string runtime = Path("run");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  kvfile::PrivatePlace place = kvfile::FindPrivatePlace("kvtest");
  EXPECT_EQ(place.path.value_or(place.problem), runtime + "/kvtest");
  EXPECT_EQ(place.error, 0);
  EXPECT_FALSE(fs::exists(TmpPlace())) << "a later place was made";
  EXPECT_EQ(kvfile::PrivatePlaceCandidates("kvtest"),
            (std::vector<std::string>{runtime + "/kvtest", TmpPlace(), HomePlace()}));
  ASSERT_STREQ(kvfile::PrivateRuntimeFolder(), runtime.c_str());

  // Its own folder of the kind must pass too: no later place stands in for it.
  ASSERT_EQ(::chmod((runtime + "/kvtest").c_str(), 0755), 0);
  place = kvfile::FindPrivatePlace("kvtest");
  EXPECT_FALSE(place.path);
  EXPECT_EQ(place.error, EACCES);
  EXPECT_EQ(place.problem, runtime + "/kvtest is not a folder of this user's own closed to everyone else");

  // A runtime folder that others may enter is no runtime folder at all.
  ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
  EXPECT_EQ(kvfile::PrivateRuntimeFolder(), nullptr);
  EXPECT_EQ(kvfile::FindPrivatePlace("kvtest").path.value_or(""), TmpPlace());
  EXPECT_EQ(kvfile::PrivatePlaceCandidates("kvtest"), (std::vector<std::string>{TmpPlace(), HomePlace()}));
}

}  // namespace
