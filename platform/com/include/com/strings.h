// String tables: the texts of a module, by resource id.
#pragma once

#include <optional>
#include <string_view>

#include "com/base.h"
#include "com/object.h"

namespace kvcom {

struct StringEntry {
  UINT id;
  std::u16string_view text;
};

struct StringTable {
  const StringEntry* entries;
  std::size_t count;

  std::optional<std::u16string_view> Find(UINT id) const {
    for (std::size_t i = 0; i < count; ++i)
      if (entries[i].id == id) return entries[i].text;
    return std::nullopt;
  }
};

/// A text of this module's string table (KVCOM_DEFINE_MODULE), or nothing.
inline std::optional<std::u16string_view> LoadResourceString(UINT id) {
  const StringTable* table = ThisModule().Strings();
  return table ? table->Find(id) : std::nullopt;
}

}  // namespace kvcom
