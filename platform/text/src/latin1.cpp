#include "text/latin1.h"

#include <cstddef>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kvtext {

namespace {
constexpr std::size_t kStreamUnits = 256 * 1024;
}  // namespace

bool NarrowLatin1(std::u16string_view text, char* out) noexcept {
  const char16_t* in = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen units a step; a step with a unit above 0xFF is left to the loop below.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  // A large text is written around the caches (it is read again only much later), which keeps
  // what the caller works on next in them.
  if (n >= kStreamUnits) {
    for (; i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 15) != 0; ++i) {
      if (in[i] > 0xFF) return false;
      out[i] = static_cast<char>(in[i]);
    }
    for (; i + 16 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
      const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) break;
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
    _mm_sfence();
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n; ++i) {
    if (in[i] > 0xFF) return false;
    out[i] = static_cast<char>(in[i]);
  }
  return true;
}

void WidenLatin1(std::string_view text, char16_t* out) noexcept {
  // A plain loop: the compiler widens it in vector steps.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = in[i];
}

}  // namespace kvtext
