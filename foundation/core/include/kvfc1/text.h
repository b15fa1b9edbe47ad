// Text functions of the kvXML writer and of the verification texts: escaping, the growing
// append, and a small printf-like formatter that writes into growing strings.
//
// 8-bit text is UTF-8. Escaping writes the five markup characters as entities and every
// non-ASCII character as a decimal reference of its code point, so a document stays plain
// ASCII whatever its text; a byte that is not valid UTF-8 counts as the Latin-1 character of
// its value (so a lone 0xE9 is written "&#233;", the same as a UTF-8 "é"). Control characters
// are copied unchanged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kvfc1 {

/// `value` with " & ' < > as entities and every non-ASCII character as "&#<code point>;".
std::string EscapeXML(std::string_view value);
/// The same, appended straight to `out` (the writer's path: no temporary).
void AppendEscapedXML(std::string& out, std::string_view value);
/// The position of the first byte of `value` that escaping changes; value.size() when none.
std::size_t FindXMLSpecial(std::string_view value) noexcept;

/// Appends `text` (null appends nothing). When `target` is not empty and the addition does
/// not fit its capacity, the capacity first grows by the larger of itself and the addition,
/// so that a document built by many small appends is copied only a logarithmic number of times.
void AppendText(std::string& target, const char* text);
void AppendString(std::string& target, std::string_view text);
/// The growth step of AppendText: makes room for `addition` more bytes by that rule.
void GrowForAppend(std::string& target, std::size_t addition);
inline void ReserveForAppend(std::string& target, std::size_t addition) {
  if (addition > target.capacity() - target.size() && !target.empty()) GrowForAppend(target, addition);
}

/// One argument of FormatText: a text for "%s" or a number for "%d".
class FormatArg {
 public:
  FormatArg(std::string_view text) noexcept : text_(text) {}  // NOLINT: implicit by design
  FormatArg(const char* text) noexcept : text_(text ? std::string_view(text) : std::string_view()) {}  // NOLINT
  FormatArg(const std::string& text) noexcept : text_(text) {}  // NOLINT
  FormatArg(int number) noexcept : number_(number), is_number_(true) {}  // NOLINT
  FormatArg(long number) noexcept : number_(number), is_number_(true) {}  // NOLINT
  FormatArg(long long number) noexcept : number_(number), is_number_(true) {}  // NOLINT

  bool IsNumber() const noexcept { return is_number_; }
  std::string_view Text() const noexcept { return text_; }
  std::int64_t Number() const noexcept { return number_; }

 private:
  std::string_view text_;
  std::int64_t number_ = 0;
  bool is_number_ = false;
};

/// Appends `format` to `out` with "%s" and "%d" replaced by the arguments in order ("%%" is a
/// percent sign). The output grows as needed: response texts of any length are carried whole.
/// A number given for "%s" is written in decimal, a text given for "%d" as it is; missing
/// arguments write nothing; numbers never depend on the process locale.
void AppendFormat(std::string& out, std::string_view format, std::initializer_list<FormatArg> args);
/// The same into a new text.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);

/// The first `max_chars` characters of `text` (counted as UTF-16 units, never cutting inside
/// a character); the whole text when it is shorter.
std::string_view CutChars(std::string_view text, std::size_t max_chars) noexcept;

}  // namespace kvfc1
