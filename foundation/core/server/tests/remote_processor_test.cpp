// A processor whose module is not in the process (as an out-of-process server would be):
// a program of its own, so that no other test has loaded a module of the processor's name.
#include "session_fixture.h"

namespace {

class RemoteProcessor : public SessionManager {
  const char* ProcessorPath() const override { return FAKE_REMOTE_PROCESSOR_PATH; }
};

}  // namespace

TEST_F(RemoteProcessor, AModuleNotInTheProcessIsRefusedForTheObjectsLife) {
  for (int i = 0; i < 2; ++i) {
    const Described d = Take(manager_->OpenConnection(Bstr(u"1"), Bstr(u"a")));
    EXPECT_EQ(d.hr, kvfc1::KV_E_OLD_PROCESSOR);
    EXPECT_EQ(d.description,
              u"You have an old kvXMLRP.dll file on your computer. Please install a newer Kelvara SDK package.");
  }
  EXPECT_EQ(Log(), "");
}

