// Arbitrary bytes as a program file whose signature is checked.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kvrlaclient/cert_verifier.h"
#include "kvrlaclient/utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    // A program folder whose "Logs" is no folder: the check runs without writing a log.
    char folder[] = "/tmp/kvrla-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    const std::string logs = std::string(folder) + "/Logs";
    if (std::FILE* f = std::fopen(logs.c_str(), "w")) std::fclose(f);
    kvrlaclient::SetProgramFolderForTesting(folder);
    return true;
  }();
  (void)once;
  const int fd = ::memfd_create("program", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  kvrlaclient::CertVerifier verifier;
  const int code = verifier.VerifyFile("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (code < 0 || code > 26) std::abort();
  if ((code == 0 || code == 2) && verifier.SerialText().empty()) std::abort();
  return 0;
}
