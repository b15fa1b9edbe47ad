#include "kvfc1/tags.h"

#include <algorithm>

namespace kvfc1 {

bool GetTagName(int tag, std::string& name) {
  if (tag < 0 || tag >= kTagCount) return false;
  name.assign(detail::kTagNames[tag]);
  return true;
}

int FindTagId(std::string_view name) noexcept {
  if (name.empty()) return -1;
  const auto* first = std::begin(detail::kTagNames);
  const auto* last = std::end(detail::kTagNames);
  const auto* it = std::lower_bound(first, last, name);
  return (it != last && *it == name) ? static_cast<int>(it - first) : -1;
}

std::string_view TagName(int tag) noexcept {
  return (tag >= 0 && tag < kTagCount) ? detail::kTagNames[tag] : std::string_view();
}

const char* TagNameCStr(int tag) noexcept { return (tag >= 0 && tag < kTagCount) ? TagDefs[tag] : nullptr; }

}  // namespace kvfc1
