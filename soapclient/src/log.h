// The library's writer of the remote-access log (the exported Log and its own lines).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kvrla {

/// The configured level: 0 (N) to 4 (E), 2 when unset or unknown.
int ConfiguredLevel();
/// Writes one line when it is due; drops it silently when it cannot be written.
void WriteLog(int level, std::string_view text);
inline void LogError(std::string_view text) { WriteLog(4, text); }

/// Text from outside (a host name, a server's text) made safe to put into a line: line
/// breaks become "\r" and "\n", other control characters '?', so it cannot start a line of
/// its own.
std::string LogSafe(std::string_view text);

/// "%X" and "%x" without the C library's formatting.
std::string Hex(std::uint32_t value);
std::string HexLower(std::uint32_t value);

}  // namespace kvrla
