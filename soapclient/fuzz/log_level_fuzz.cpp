// Arbitrary bytes as the library's settings file: the log level it gives is always one of
// the five, and errors are always written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "log.h"
#include "module.h"
#include "rlalog/log_line.h"
#include "testing/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    kvrla::SetModuleFolder(kvtest::FuzzFolder());
    return true;
  }();
  (void)ready;
  {
    std::ofstream out(kvrla::SettingsPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int level = kvrla::ConfiguredLevel();
  if (level < 0 || level > 4 || !kvrlalog::IsDue(4, level)) std::abort();
  return 0;
}
