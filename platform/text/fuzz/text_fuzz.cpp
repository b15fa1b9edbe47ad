// Arbitrary bytes through the text conversions and the number readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "text/numbers.h"
#include "text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = kvtext::Utf8ToUtf16(bytes);
  if (wide.size() != kvtext::Utf16Length(bytes)) std::abort();
  // The block converters agree with the decoders read one character at a time.
  std::u16string one_by_one;
  for (std::size_t pos = 0; pos < bytes.size();) kvtext::AppendUtf16(kvtext::DecodeUtf8(bytes, pos), one_by_one);
  if (wide != one_by_one) std::abort();
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  std::string narrowed;
  for (std::size_t pos = 0; pos < units.size();) kvtext::AppendUtf8(kvtext::DecodeUtf16(units, pos), narrowed);
  if (kvtext::Utf16ToUtf8(units) != narrowed) std::abort();
  // UTF-16 -> UTF-8 -> UTF-16 is the identity on well-formed text.
  const std::string narrow = kvtext::Utf16ToUtf8(wide);
  const std::u16string again = kvtext::Utf8ToUtf16(narrow);
  const std::string twice = kvtext::Utf16ToUtf8(again);
  if (narrow != twice) std::abort();
  (void)kvtext::TruncateUtf16(wide, size / 2);
  (void)kvtext::ParseDouble(bytes);
  (void)kvtext::ParseInt(bytes);
  (void)kvtext::ReadDoublePrefix(bytes);
  (void)kvtext::ReadLongPrefix(bytes);
  if (const auto d = kvtext::ParseDouble(bytes)) {
    const auto back = kvtext::ParseDouble(kvtext::FormatShortest(*d));
    if (!back || (*back != *d && *d == *d)) std::abort();
  }
  return 0;
}
