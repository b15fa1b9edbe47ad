// Arbitrary bytes as a company file: loading never fails hard, and a file that loads is
// written so that it loads again to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "company.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string written;
  try {
    written = kvxmlrp::Company::Parse(bytes).Serialize();
  } catch (const kvxmlrp::CompanyError&) {
    return 0;
  }
  try {
    if (kvxmlrp::Company::Parse(written).Serialize() != written) std::abort();
  } catch (const kvxmlrp::CompanyError&) {
    std::abort();
  }
  return 0;
}
