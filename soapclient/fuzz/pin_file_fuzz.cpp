// Arbitrary bytes as the pin file of self-signed server certificates, the host asked for
// being the first line: a pin is one word, found for the host in any letter case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ssl.h"
#include "text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = bytes.find('\n');
  const std::string_view host = bytes.substr(0, lf);
  const std::string_view pins = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
  const auto pin = kvrla::PinIn(pins, host);
  if (pin && pin->find_first_of(" \n") != std::string::npos) std::abort();
  std::string upper(host);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (kvrla::PinIn(pins, upper) != pin) std::abort();
  return 0;
}
