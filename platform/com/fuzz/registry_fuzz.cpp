// Arbitrary bytes as a registry file: a damaged file is refused whole, and whatever is read
// is written back in a form that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "com/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvcom::registry::Tree tree;
  if (!tree.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  const std::string text = tree.Serialize();
  kvcom::registry::Tree back;
  if (!back.Parse(text) || back.Serialize() != text) std::abort();
  return 0;
}
