#include "kvfc1/tags.h"

#include <array>
#include <cstdint>

namespace kvfc1 {

namespace {

// Names are looked up once per element of every response: an open-addressing hash table over
// the fixed vocabulary, built once, makes that one hash and one comparison.
constexpr std::size_t kSlots = 4096;  // a power of two, over four times the names

template <class Char>
constexpr std::uint32_t Hash(std::basic_string_view<Char> name) {
  std::uint32_t h = 2166136261u;  // FNV-1a over the code units
  for (Char c : name) h = (h ^ static_cast<std::uint32_t>(c)) * 16777619u;
  return h;
}

struct Index {
  std::array<std::int16_t, kSlots> slots{};
  Index() {
    slots.fill(-1);
    for (int tag = 0; tag < kTagCount; ++tag) {
      std::size_t i = Hash(detail::kTagNames[tag]) & (kSlots - 1);
      while (slots[i] >= 0) i = (i + 1) & (kSlots - 1);
      slots[i] = static_cast<std::int16_t>(tag);
    }
  }
};

const Index& TheIndex() {
  static const Index index;  // thread-safe initialisation
  return index;
}

template <class Char>
bool SameName(std::string_view known, std::basic_string_view<Char> name) {
  if (known.size() != name.size()) return false;
  for (std::size_t i = 0; i < known.size(); ++i)
    if (static_cast<std::uint32_t>(static_cast<unsigned char>(known[i])) != static_cast<std::uint32_t>(name[i]))
      return false;
  return true;
}

template <class Char>
int Find(std::basic_string_view<Char> name) noexcept {
  if (name.empty()) return -1;
  const Index& index = TheIndex();
  for (std::size_t i = Hash(name) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    const int tag = index.slots[i];
    if (tag < 0) return -1;
    if (SameName(detail::kTagNames[tag], name)) return tag;
  }
}

}  // namespace

bool GetTagName(int tag, std::string& name) {
  if (tag < 0 || tag >= kTagCount) return false;
  name.assign(detail::kTagNames[tag]);
  return true;
}

int FindTagId(std::string_view name) noexcept { return Find(name); }

int FindTagId(std::u16string_view name) noexcept { return Find(name); }

std::string_view TagName(int tag) noexcept {
  return (tag >= 0 && tag < kTagCount) ? detail::kTagNames[tag] : std::string_view();
}

const char* TagNameCStr(int tag) noexcept { return (tag >= 0 && tag < kTagCount) ? TagDefs[tag] : nullptr; }

}  // namespace kvfc1
