// Test support: the counters every test must leave as it found them.
#pragma once

#include <string>

namespace kvtest {

/// The private registry folder of this test program (a fresh temporary folder).
const std::string& TempFolder();

/// Modules whose lock counts are checked after each test besides the program's own: a test
/// that loads a server registers a reader of that server's count.
using LockCounter = long (*)();
void WatchLockCount(const char* name, LockCounter counter);

}  // namespace kvtest
