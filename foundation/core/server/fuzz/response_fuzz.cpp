// Arbitrary bytes as a response document: the reader never crashes or leaks, and every
// failure is a parsing error with a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "responses.h"
#include "text/utf.h"

KVCOM_DEFINE_MODULE(nullptr)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as 8-bit text, the way a client hands a document it read from a file.
  const kvcom::Bstr text = kvcom::Bstr::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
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
