/*
 * Converts GUIDs to text and back. Both directions work on the numeric value of the fields, not on
 * their bytes in memory, so the text does not depend on the machine's byte order. One parser
 * template serves narrow and 16-bit text with or without braces, while the two COM functions at
 * the end add buffer and error-code rules on top.
 */
#include "com/guid.h"

#include <cstdio>

#include "text/utf.h"

namespace kvcom {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the highest digit first and keeps leading zeros: 0x1F with four digits gives "001F".
void AppendHex(std::string& out, std::uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(value >> (4 * i)) & 0xF]);
}

int HexDigit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <class Str>
std::optional<GUID> Parse(Str text) {
  // The braces must come as a pair; once removed, both forms pass the same length check.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  std::uint8_t bytes[16];
  std::size_t b = 0;
  for (std::size_t i = 0; i < 36;) {
    // The hyphens split the text into 8, 4, 4, 4 and 12 digits.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Every group has an even number of digits, so i + 1 never reaches a hyphen's place or the
    // end, and exactly 16 bytes are filled.
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g{};
  // The first pair read is the most significant byte: "00020400" gives 0x00020400.
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
            bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

}  // namespace

std::string GuidToString(const GUID& g) {
  std::string s;
  s.reserve(38);
  s.push_back('{');
  AppendHex(s, g.Data1, 8);
  s.push_back('-');
  AppendHex(s, g.Data2, 4);
  s.push_back('-');
  AppendHex(s, g.Data3, 4);
  s.push_back('-');
  // The fourth group takes the first two bytes of Data4, the last group the other six.
  AppendHex(s, g.Data4[0], 2);
  AppendHex(s, g.Data4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) AppendHex(s, g.Data4[i], 2);
  s.push_back('}');
  return s;
}

std::u16string GuidToU16String(const GUID& g) { return kvtext::Widen(GuidToString(g)); }

std::optional<GUID> GuidFromString(std::string_view text) { return Parse(text); }
std::optional<GUID> GuidFromString(std::u16string_view text) { return Parse(text); }

}  // namespace kvcom

int StringFromGUID2(REFGUID guid, LPOLESTR out, int cchMax) {
  // Needs 38 characters and the terminator. The count returned includes that terminator, so
  // success gives 39; on 0 the buffer is untouched.
  if (!out || cchMax < 39) return 0;
  const std::string s = kvcom::GuidToString(guid);
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<OLECHAR>(s[i]);
  out[s.size()] = 0;
  return static_cast<int>(s.size() + 1);
}

HRESULT IIDFromString(LPCOLESTR text, IID* out) {
  if (!out) return E_POINTER;
  if (!text) return CO_E_CLASSSTRING;
  const std::u16string_view v(text);
  // Refuses the form without braces, which GuidFromString alone would accept.
  if (v.size() != 38) return CO_E_CLASSSTRING;
  const auto g = kvcom::GuidFromString(v);
  if (!g) return CO_E_CLASSSTRING;
  *out = *g;
  return S_OK;
}
