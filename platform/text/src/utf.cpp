#include "text/utf.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvtext {
namespace {

constexpr bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Length of the well-formed sequence at `pos`, or 0 when the byte there does not start
// one. Only the shortest encodings of scalar values count (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF); the second-byte ranges below say exactly that.
std::size_t ValidSequenceLength(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // below that is overlong
    if (b0 == 0xED) hi = 0x9F;  // above that encodes a surrogate
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // continuation byte, C0/C1 (always overlong), F5..FF
  }
  if (s.size() - pos < len) return 0;
  const unsigned char b1 = byte(pos + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

}  // namespace

char32_t DecodeUtf8(std::string_view utf8, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  const std::size_t len = ValidSequenceLength(utf8, pos);
  char32_t cp = 0;
  switch (len) {
    case 1:
      cp = byte(pos);
      break;
    case 2:
      cp = (char32_t{byte(pos)} & 0x1F) << 6 | (byte(pos + 1) & 0x3F);
      break;
    case 3:
      cp = (char32_t{byte(pos)} & 0x0F) << 12 | (char32_t{byte(pos + 1)} & 0x3F) << 6 |
           (byte(pos + 2) & 0x3F);
      break;
    case 4:
      cp = (char32_t{byte(pos)} & 0x07) << 18 | (char32_t{byte(pos + 1)} & 0x3F) << 12 |
           (char32_t{byte(pos + 2)} & 0x3F) << 6 | (byte(pos + 3) & 0x3F);
      break;
    default:
      // Not UTF-8: the byte stands for the Latin-1 character of the same value.
      cp = byte(pos);
      pos += 1;
      return cp;
  }
  pos += len;
  return cp;
}

char32_t DecodeUtf16(std::u16string_view utf16, std::size_t& pos) {
  const char32_t u = utf16[pos++];
  if (!IsSurrogate(u)) return u;
  if (IsHighSurrogate(u) && pos < utf16.size() && IsLowSurrogate(utf16[pos])) {
    const char32_t low = utf16[pos++];
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  }
  return kReplacementChar;
}

namespace {

// Writes one code point (a value that is no character becomes U+FFFD); up to four bytes.
char* EncodeUtf8(char32_t cp, char* out) {
  if (IsSurrogate(cp) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

void AppendUtf8(char32_t cp, std::string& out) {
  char buffer[4];
  out.append(buffer, static_cast<std::size_t>(EncodeUtf8(cp, buffer) - buffer));
}

void AppendUtf16(char32_t cp, std::u16string& out) {
  if (IsSurrogate(cp) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

namespace {

constexpr std::uint64_t kHighBits8 = 0x8080808080808080u;

// Widens the ASCII run at the start of [in, in + n) into `out` and returns its length. Most
// text is ASCII (the request writer emits nothing else), so whole blocks are tested and
// widened at once.
std::size_t WidenAsciiRun(const char* in, std::size_t n, char16_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // A block is widened whole even when it ends the run: the units after the run are written
  // over by what follows (the output has room for a unit per input byte).
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    if (const int mask = _mm_movemask_epi8(bytes); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    if (word & kHighBits8) break;
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char16_t>(in[i + k]);
  }
  for (; i < n && static_cast<unsigned char>(in[i]) < 0x80; ++i) out[i] = static_cast<char16_t>(in[i]);
  return i;
}

// The length of the ASCII run at the start of [in, in + n); with `out`, the run is narrowed
// into it as well.
std::size_t NarrowAsciiRun(const char16_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  // As in widening, a block is narrowed whole (each unit becomes at least one byte, so there
  // is room); the first unit that is not ASCII ends the run.
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    if (out) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    const __m128i ascii_a = _mm_cmpeq_epi16(_mm_and_si128(a, non_ascii), zero);
    const __m128i ascii_b = _mm_cmpeq_epi16(_mm_and_si128(b, non_ascii), zero);
    const int ascii = _mm_movemask_epi8(_mm_packs_epi16(ascii_a, ascii_b));  // a bit per unit
    if (ascii != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(~ascii)));
  }
#endif
  for (; i < n && in[i] < 0x80; ++i)
    if (out) out[i] = static_cast<char>(in[i]);
  return i;
}

std::size_t AsciiRunLength(const char* in, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16)
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))) != 0) break;
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    if (word & kHighBits8) break;
  }
  while (i < n && static_cast<unsigned char>(in[i]) < 0x80) ++i;
  return i;
}

}  // namespace

char16_t* ConvertUtf8ToUtf16(std::string_view utf8, char16_t* out) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t run = WidenAsciiRun(utf8.data() + pos, utf8.size() - pos, out);
    pos += run;
    out += run;
    if (pos == utf8.size()) break;
    // Two-byte sequences (Latin letters) are the common non-ASCII case: read them here.
    const auto b0 = static_cast<unsigned char>(utf8[pos]);
    if (b0 >= 0xC2 && b0 <= 0xDF && pos + 1 < utf8.size()) {
      const auto b1 = static_cast<unsigned char>(utf8[pos + 1]);
      if ((b1 & 0xC0) == 0x80) {
        *out++ = static_cast<char16_t>((b0 & 0x1F) << 6 | (b1 & 0x3F));
        pos += 2;
        continue;
      }
    }
    char32_t cp = DecodeUtf8(utf8, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);  // the decoder yields no surrogates
    }
  }
  return out;
}

void AppendUtf8ToUtf16(std::string_view utf8, std::u16string& out) {
  // Each byte becomes at most one unit (a four-byte sequence two), so the byte count is room
  // enough; the unused rest is cut off afterwards.
  const std::size_t at = out.size();
  out.resize(at + utf8.size());
  char16_t* end = ConvertUtf8ToUtf16(utf8, out.data() + at);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void AppendUtf16ToUtf8(std::u16string_view utf16, std::string& out) {
  // Most texts are ASCII through and through: a byte per unit, narrowed in one pass.
  const std::size_t at = out.size();
  out.resize(at + utf16.size());
  std::size_t pos = NarrowAsciiRun(utf16.data(), utf16.size(), out.data() + at);
  if (pos == utf16.size()) return;
  // The rest: its exact length first, so that it is written once into its final place.
  std::size_t bytes = 0;
  for (std::size_t scan = pos; scan < utf16.size();) {
    const std::size_t run = NarrowAsciiRun(utf16.data() + scan, utf16.size() - scan, nullptr);
    bytes += run;
    scan += run;
    if (scan == utf16.size()) break;
    if (utf16[scan] < 0x800) {
      bytes += 2;
      ++scan;
    } else {
      bytes += DecodeUtf16(utf16, scan) >= 0x10000 ? 4 : 3;
    }
  }
  out.resize(at + pos + bytes);
  char* p = out.data() + at + pos;
  while (pos < utf16.size()) {
    const std::size_t run = NarrowAsciiRun(utf16.data() + pos, utf16.size() - pos, p);
    pos += run;
    p += run;
    if (pos == utf16.size()) break;
    if (const char16_t u = utf16[pos]; u < 0x800) {  // Latin letters: the common case
      *p++ = static_cast<char>(0xC0 | (u >> 6));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
      ++pos;
      continue;
    }
    p = EncodeUtf8(DecodeUtf16(utf16, pos), p);
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  AppendUtf8ToUtf16(utf8, out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  AppendUtf16ToUtf8(utf16, out);
  return out;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t run = AsciiRunLength(utf8.data() + pos, utf8.size() - pos);
    units += run;
    pos += run;
    if (pos == utf8.size()) break;
    units += DecodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::u16string_view TruncateUtf16(std::u16string_view utf16, std::size_t max_units) {
  if (utf16.size() <= max_units) return utf16;
  std::size_t cut = max_units;
  // Cutting between the two halves of a pair would leave a lone surrogate behind.
  if (cut > 0 && IsHighSurrogate(utf16[cut - 1]) && IsLowSurrogate(utf16[cut])) --cut;
  return utf16.substr(0, cut);
}

std::string_view TruncateUtf8(std::string_view utf8, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t next = pos;
    const std::size_t width = DecodeUtf8(utf8, next) >= 0x10000 ? 2 : 1;
    if (units + width > max_units) break;
    units += width;
    pos = next;
  }
  return utf8.substr(0, pos);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::u16string Widen(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace kvtext
