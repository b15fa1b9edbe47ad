// Arbitrary bytes as an HTTP response, arriving in pieces of a size the first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "https.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The remainder plus one gives pieces of 1 to 64 bytes (a first byte of 130 gives 3), so a CR LF
  // or the start of the body can fall across two arrivals.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  kvrla::HTTPSRequestSock response;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size(); at += piece) {
    ok = response.Receive(bytes.substr(at, piece));
    if (ok && response.Complete()) break;
  }
  if (ok) {
    (void)response.GetStatusCode();
    (void)response.GetHeader("Content-Type");
    (void)response.GetHttpVersion();
    // Whatever Content-Length the input announces, the body can hold no more than was fed in.
    if (response.GetBodyLength() < 0 || static_cast<std::size_t>(response.GetBodyLength()) > bytes.size()) std::abort();
  }
  return 0;
}
