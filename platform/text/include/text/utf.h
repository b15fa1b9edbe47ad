// Conversions between UTF-8 (the system's 8-bit text) and UTF-16 (BSTRs).
//
// Reading UTF-8, a byte that does not start or continue a valid sequence (a stray
// continuation byte, a truncated or overlong sequence, an encoded surrogate, a value above
// U+10FFFF) is taken as the Latin-1 character of that byte value, one character per byte.
// Reading UTF-16, a lone surrogate becomes U+FFFD. Lengths and limits count UTF-16 units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvtext {

inline constexpr char32_t kReplacementChar = 0xFFFD;

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

/// Appends instead of returning (the hot paths reuse their buffers).
void AppendUtf8ToUtf16(std::string_view utf8, std::u16string& out);
void AppendUtf16ToUtf8(std::u16string_view utf16, std::string& out);

/// Converts into a buffer with room for utf8.size() units (the most the text can become) and
/// returns the end of the text written; units after it may have been written over. ASCII runs
/// go at memory speed.
char16_t* ConvertUtf8ToUtf16(std::string_view utf8, char16_t* out);

/// Number of UTF-16 units that `utf8` becomes.
std::size_t Utf16Length(std::string_view utf8);

/// Decodes one code point at `pos` of `utf8` (rules above) and advances `pos`.
char32_t DecodeUtf8(std::string_view utf8, std::size_t& pos);
/// Decodes one code point at `pos` of `utf16` (a lone surrogate gives U+FFFD) and advances `pos`.
char32_t DecodeUtf16(std::u16string_view utf16, std::size_t& pos);
void AppendUtf8(char32_t cp, std::string& out);
void AppendUtf16(char32_t cp, std::u16string& out);

/// The longest prefix of `utf16` of at most `max_units` units that does not end inside a
/// surrogate pair.
std::u16string_view TruncateUtf16(std::u16string_view utf16, std::size_t max_units);
/// The longest prefix of `utf8` that becomes at most `max_units` UTF-16 units, cut only
/// between characters (rules above), so the bytes kept are the original bytes.
std::string_view TruncateUtf8(std::string_view utf8, std::size_t max_units);

/// ASCII-only case folding and comparison: never depends on the process locale.
char AsciiLower(char c);
char16_t AsciiLower(char16_t c);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);
/// ASCII text to UTF-16 (every byte one unit); for literals and names.
std::u16string Widen(std::string_view ascii);

}  // namespace kvtext
