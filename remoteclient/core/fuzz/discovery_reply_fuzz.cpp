// Arbitrary bytes as a discovery reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kvrlaclient/discovery.h"

// Parses arbitrary bytes as a reply and aborts when name and extra together outgrow the input: 10
// bytes in allow at most 10 out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (const auto info = kvrlaclient::ParseDiscoveryReply(reply)) {
    if (info->name.size() + info->extra.size() > size) std::abort();
  }
  return 0;
}
