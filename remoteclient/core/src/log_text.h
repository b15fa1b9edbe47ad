// Outside text (file names, certificate names, network replies) goes into the log on one
// line: control characters become '?', so that it can't start lines of its own.
#pragma once

#include <string>
#include <string_view>

namespace kvrlaclient {

inline std::string ForLog(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace kvrlaclient
