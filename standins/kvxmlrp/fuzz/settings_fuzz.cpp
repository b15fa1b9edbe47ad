// Arbitrary bytes as the stand-in's settings file: reading never fails hard, named files come
// out as absolute paths, and an injected failure is always a failing code with a description.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/kvxmlrp_settings_fuzz." + std::to_string(::getpid()) + ".ini";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  const kvxmlrp::Settings s = kvxmlrp::LoadSettings(path);
  if (!s.found) std::abort();
  for (const std::string* file : {&s.company_file, &s.journal_file})
    if (!file->empty() && file->front() != '/') std::abort();
  if (s.failure) {
    if (s.failure->call.empty() || !FAILED(s.failure->code) || s.failure->description.empty()) std::abort();
    const auto again = kvxmlrp::ParseHResult(kvxmlrp::FormatHResult(s.failure->code));
    if (!again || *again != s.failure->code) std::abort();
  }
  return 0;
}
