// UTF-16 text whose units are all below 0x100 (ISO 8859-1), held at one byte a unit: how a
// large document that is given back unchanged later is kept at half the memory.
#pragma once

#include <string_view>

namespace kvtext {

/// Writes `text` to `out` (room for text.size() bytes) at one byte a unit and returns true
/// when every unit is below 0x100; otherwise returns false (what `out` holds is then unspecified).
bool NarrowLatin1(std::u16string_view text, char* out) noexcept;

/// Writes `text` as UTF-16 units to `out`, which has room for text.size() units.
void WidenLatin1(std::string_view text, char16_t* out) noexcept;

}  // namespace kvtext
