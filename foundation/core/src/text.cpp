#include "kvfc1/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "text/numbers.h"
#include "text/utf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvfc1 {
namespace {

// Bytes that the plain run copy must stop at: the five markup characters and every byte of a
// non-ASCII character.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> t{};
  for (int b = 0x80; b < 0x100; ++b) t[static_cast<std::size_t>(b)] = true;
  for (unsigned char c : {'"', '&', '\'', '<', '>'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

void AppendCharRef(std::string& out, char32_t cp) {
  char buf[16] = {'&', '#'};
  auto [end, ec] = std::to_chars(buf + 2, buf + sizeof buf - 1, static_cast<std::uint32_t>(cp));
  (void)ec;  // a 32-bit number always fits
  *end++ = ';';
  out.append(buf, end);
}

}  // namespace

void GrowForAppend(std::string& target, std::size_t addition) {
  const std::size_t capacity = target.capacity();
  target.reserve(capacity + std::max(capacity, addition));
}

std::size_t FindXMLSpecial(std::string_view value) noexcept {
  const char* p = value.data();
  const std::size_t n = value.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the high bits and the five markup characters in one mask.
  const __m128i quot = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'), apos = _mm_set1_epi8('\'');
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
  const auto first_special = [&](const char* block) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i markup = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quot), _mm_cmpeq_epi8(v, amp)),
        _mm_or_si128(_mm_cmpeq_epi8(v, apos), _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
    const int mask = _mm_movemask_epi8(_mm_or_si128(markup, v));  // v: the high bits
    return mask ? static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) : std::size_t{16};
  };
  if (n >= 16) {
    for (; i + 16 <= n; i += 16)
      if (const std::size_t at = first_special(p + i); at < 16) return i + at;
    if (i == n) return n;
    // The rest as the last sixteen bytes: those before i are known to be plain, so whatever
    // is found lies at i or after.
    const std::size_t at = first_special(p + n - 16);
    return at < 16 ? n - 16 + at : n;
  }
  for (; i < n; ++i)
    if (kSpecial[static_cast<unsigned char>(p[i])]) return i;
  return n;
#else
  // Eight bytes at a time: a word needs a closer look when a byte has its high bit set or
  // equals one of the five markup characters (the classic "has zero byte" test on w ^ c).
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const auto has = [](std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
  };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & kHighs) | has(w, '"') | has(w, '&') | has(w, '\'') | has(w, '<') | has(w, '>')) break;
  }
  for (; i < n; ++i)
    if (kSpecial[static_cast<unsigned char>(p[i])]) return i;
  return n;
#endif
}

void AppendString(std::string& target, std::string_view text) {
  ReserveForAppend(target, text.size());
  target.append(text);
}

void AppendText(std::string& target, const char* text) {
  if (text) AppendString(target, std::string_view(text));
}

void AppendEscapedXML(std::string& out, std::string_view value) {
  // The escaped text is at least as long as the value; room for that is made once.
  ReserveForAppend(out, value.size());
  std::size_t pos = 0;
  const std::size_t n = value.size();
  while (pos < n) {
    const std::size_t run = pos + FindXMLSpecial(value.substr(pos));
    if (run > pos) {
      out.append(value.data() + pos, run - pos);
      pos = run;
      if (pos == n) break;
    }
    switch (value[pos]) {
      case '"': out.append("&quot;", 6); ++pos; break;
      case '&': out.append("&amp;", 5); ++pos; break;
      case '\'': out.append("&apos;", 6); ++pos; break;
      case '<': out.append("&lt;", 4); ++pos; break;
      case '>': out.append("&gt;", 4); ++pos; break;
      default: AppendCharRef(out, kvtext::DecodeUtf8(value, pos)); break;  // advances pos
    }
  }
}

std::string EscapeXML(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  AppendEscapedXML(out, value);
  return out;
}

void AppendFormat(std::string& out, std::string_view format, std::initializer_list<FormatArg> args) {
  const FormatArg* next = args.begin();
  std::size_t pos = 0;
  while (pos < format.size()) {
    const std::size_t pct = format.find('%', pos);
    if (pct == std::string_view::npos || pct + 1 >= format.size()) {
      AppendString(out, format.substr(pos));
      break;
    }
    AppendString(out, format.substr(pos, pct - pos));
    const char conv = format[pct + 1];
    pos = pct + 2;
    if (conv == '%') {
      out.push_back('%');
    } else if (conv == 's' || conv == 'd') {
      if (next == args.end()) continue;
      const FormatArg& arg = *next++;
      if (arg.IsNumber()) {
        kvtext::AppendInt(arg.Number(), out);
      } else {
        AppendString(out, arg.Text());
      }
    } else {
      // Not a conversion this library uses: kept as it stands.
      AppendString(out, format.substr(pct, 2));
    }
  }
}

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  AppendFormat(out, format, args);
  return out;
}

std::string_view CutChars(std::string_view text, std::size_t max_chars) noexcept {
  // Every character is at least one UTF-16 unit and at least one byte: a short text needs no scan.
  if (text.size() <= max_chars) return text;
  return kvtext::TruncateUtf8(text, max_chars);
}

}  // namespace kvfc1
