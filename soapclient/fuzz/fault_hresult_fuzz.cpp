// Arbitrary UTF-16 text as the "HRESULT" entry of a SOAP fault's detail: a value is read
// only from "0x" and one to eight hexadecimal digits, and reads back from its own form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "soap_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const auto hr = ParseFaultHResult(text);
  if (!hr) return 0;
  std::size_t hex = 0;
  for (const char16_t c : text)
    if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) ++hex;
  if (hex < 2 || hex > 9) std::abort();  // the leading 0 and one to eight digits
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  const auto bits = static_cast<std::uint32_t>(*hr);
  std::u16string again = u"0x";
  for (int shift = 28; shift >= 0; shift -= 4) again += kHex[(bits >> shift) & 15];
  if (ParseFaultHResult(again) != hr) std::abort();
  return 0;
}
