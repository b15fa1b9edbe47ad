// Outside text (file names, certificate names, network replies, keys) goes into the log on
// one line: control characters become '?', so that it can't start lines of its own.
#pragma once

#include <string>
#include <string_view>

namespace kvrlaclient {

/// Every C0 control character and DEL becomes '?', TAB too unless `keep_tab`; a C1 control
/// character (U+0080 to U+009F, two bytes in UTF-8) becomes one '?'.
inline std::string MaskControls(std::string_view text, bool keep_tab) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else if ((c < 0x20 && !(keep_tab && c == '\t')) || c == 0x7F) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

/// For a text inserted into a line: nothing of it stays a control character.
inline std::string ForLog(std::string_view text) { return MaskControls(text, false); }

}  // namespace kvrlaclient
