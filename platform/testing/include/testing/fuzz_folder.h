// A folder of its own for a fuzz target whose reader takes its input from a file: on a memory
// file system where there is one (a save that flushes to disk costs little there), and
// removed with everything in it when the fuzzer ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvtest {

inline const std::string& FuzzFolder() {
  struct Folder {
    Folder() {
      path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/kvfuzz.XXXXXX";
      if (!::mkdtemp(path.data())) std::abort();
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace kvtest
