// Arbitrary bytes as a response document: the reader never crashes or leaks, and every
// failure is a parsing error with a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "responses.h"
#include "text/utf.h"

KVCOM_DEFINE_MODULE(nullptr)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as 8-bit text, the way a client hands a document it read from a file; after a
  // leading 0xFF, as raw UTF-16 units, so that text no UTF-8 can carry (lone surrogates,
  // U+FFFE) reaches the reader too.
  kvcom::Bstr text;
  if (size > 0 && data[0] == 0xFF) {
    std::u16string units((size - 1) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    text = kvcom::Bstr(std::u16string_view(units));
  } else {
    text = kvcom::Bstr::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  IMsgSetResponse* response = nullptr;
  const HRESULT hr = kvfc1::ParseResponse(text, &response, 1, 1);
  if (SUCCEEDED(hr)) {
    if (response) response->Release();
  } else {
    if (hr != kvfc1::KV_E_PARSE) std::abort();
    if (kvcom::TakeErrorDescription().empty()) std::abort();
  }
  return 0;
}
