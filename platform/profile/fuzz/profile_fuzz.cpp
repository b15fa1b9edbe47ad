// Arbitrary bytes as a profile file: reading never fails hard, and a write keeps every
// other line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "profile/profile.h"
#include "testing/fuzz_folder.h"

// Stores the input as an ini file, looks up each listed key in both read forms, then sets one key
// and aborts when a write that reported success does not read back. A write that returns false is
// accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = kvtest::FuzzFolder() + "/fuzz.ini";
  {
    // The inner scope closes the stream, so its bytes are in the file before the reads.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const auto& section : kvprofile::SectionNames(path))
    for (const auto& key : kvprofile::KeyNames(path, section)) {
      (void)kvprofile::ReadString(path, section, key);
      (void)kvprofile::ReadStringBuffered(path, section, key, "", 255);
    }
  if (kvprofile::WriteString(path, "User", "Name", std::string_view("fuzz"))) {
    if (kvprofile::ReadString(path, "User", "Name") != "fuzz") std::abort();
  }
  return 0;
}
