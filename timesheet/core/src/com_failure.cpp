/*
 * Turns a failed COM call into a Failure; the error text is taken before anything else, and only
 * an empty one is replaced by the fallback with the code.
 */
#include "com_failure.h"

#include <cstdint>

#include "com/errorinfo.h"
#include "text/utf.h"

namespace timesheet::detail {

std::string HexCode(HRESULT hr) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  const auto v = static_cast<std::uint32_t>(hr);
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
  return out;
}

Failure ComFailure(HRESULT hr, std::string_view fallback) {
  std::string description = kvtext::Utf16ToUtf8(kvcom::TakeErrorDescription());
  if (description.empty()) description = std::string(fallback) + " (" + HexCode(hr) + ").";
  // Going through int32_t keeps 0x8004040C negative whatever the width of long.
  return Failure{static_cast<long>(static_cast<std::int32_t>(hr)), description};
}

}  // namespace timesheet::detail
