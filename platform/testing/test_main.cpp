/*
 * Supplies the main function of a test program: it makes a temporary folder, points the registry
 * variable into it, installs a listener that compares live counts around each test, runs the tests
 * and removes the folder. Counters registered through WatchLockCount join the program's own counts
 * in that comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "testing/leak_check.h"

KVCOM_DEFINE_MODULE(nullptr)

namespace kvtest {

namespace {

// Empty until main has made the folder, so static initializers must not rely on it.
std::string g_temp;
// Built on first use, so a registration made during static initialization finds a constructed
// list.
std::vector<std::pair<std::string, LockCounter>>& Watched() {
  static std::vector<std::pair<std::string, LockCounter>> watched;
  return watched;
}

// Fails a test that leaves BSTRs or module locks behind.
class LeakListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    bstrs_ = kvcom::LiveBstrCount();
    locks_ = kvcom::ThisModule().LockCount();
    // Start values are kept by position, matching the order of registration.
    watched_.clear();
    for (const auto& [name, counter] : Watched()) watched_.push_back(counter());
  }
  void OnTestEnd(const testing::TestInfo&) override {
    EXPECT_EQ(kvcom::LiveBstrCount(), bstrs_) << "BSTRs were left alive";
    EXPECT_EQ(kvcom::ThisModule().LockCount(), locks_) << "objects of the test program were left alive";
    const auto& watched = Watched();
    // A counter registered during the test has no start value yet; the second bound skips it until
    // the next test.
    for (std::size_t i = 0; i < watched.size() && i < watched_.size(); ++i)
      EXPECT_EQ(watched[i].second(), watched_[i]) << "module lock of " << watched[i].first << " was left raised";
  }
  long bstrs_ = 0;
  long locks_ = 0;
  std::vector<long> watched_;
};

}  // namespace

const std::string& TempFolder() { return g_temp; }

void WatchLockCount(const char* name, LockCounter counter) { Watched().emplace_back(name, counter); }

}  // namespace kvtest

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Every test program gets its own registry, so tests never touch the user's.
  std::string pattern = (std::filesystem::temp_directory_path() / "kvtest.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  kvtest::g_temp = pattern;
  setenv("KVCOM_REGISTRY", (pattern + "/registry").c_str(), 1);
  // The listener list takes ownership, so the object is not deleted here.
  testing::UnitTest::GetInstance()->listeners().Append(new kvtest::LeakListener);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return rc;
}
