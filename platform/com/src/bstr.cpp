#include "com/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "text/utf.h"

namespace {

std::atomic<long> g_live_bstrs{0};

// Layout: [uint32 byte length][characters][one null character]. The length prefix keeps the
// pointer 4-byte aligned after malloc's 16-byte alignment.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

unsigned char* BlockOf(BSTR b) { return reinterpret_cast<unsigned char*>(b) - kPrefix; }
std::size_t BlockSize(std::size_t bytes) { return kPrefix + bytes + sizeof(OLECHAR) + 1; }

// Sets the length prefix and the terminating null bytes after the data.
void SetByteLength(BSTR b, std::size_t bytes) {
  unsigned char* block = BlockOf(b);
  const auto len = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &len, kPrefix);
  // Two null bytes after the data, plus one for odd byte lengths, terminate it as text.
  block[kPrefix + bytes] = 0;
  block[kPrefix + bytes + 1] = 0;
  block[kPrefix + bytes + 2] = 0;
}

// A counted string of `bytes` bytes whose characters are still to be written.
BSTR AllocUnfilled(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::uint32_t>::max() - kPrefix - 2) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(BlockSize(bytes)));
  if (!block) return nullptr;
  const BSTR b = reinterpret_cast<BSTR>(block + kPrefix);
  SetByteLength(b, bytes);
  g_live_bstrs.fetch_add(1, std::memory_order_relaxed);
  return b;
}

BSTR AllocBytes(const void* data, std::size_t bytes) {
  const BSTR b = AllocUnfilled(bytes);
  if (!b) return nullptr;
  if (data)
    std::memcpy(b, data, bytes);
  else
    std::memset(b, 0, bytes);
  return b;
}

// Gives back the unused end of a block whose text came out shorter than it was made for.
BSTR ShrinkToFit(BSTR b) {
  void* smaller = std::realloc(BlockOf(b), BlockSize(SysStringByteLen(b)));
  return smaller ? reinterpret_cast<BSTR>(static_cast<unsigned char*>(smaller) + kPrefix) : b;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > (std::numeric_limits<std::uint32_t>::max() - 16) / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(text, std::size_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* data, UINT bytes) { return AllocBytes(data, bytes); }

BOOL SysReAllocString(BSTR* target, LPCOLESTR text) {
  if (!target) return 0;
  BSTR fresh = SysAllocString(text);
  if (text && !fresh) return 0;
  SysFreeString(*target);
  *target = fresh;
  return 1;
}

BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (!target) return 0;
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return 0;
  SysFreeString(*target);
  *target = fresh;
  return 1;
}

void SysFreeString(BSTR text) {
  if (!text) return;
  g_live_bstrs.fetch_sub(1, std::memory_order_relaxed);
  std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t len;
  std::memcpy(&len, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return len;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

namespace kvcom {

long LiveBstrCount() { return g_live_bstrs.load(std::memory_order_relaxed); }

BSTR AllocBstr(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BSTR AllocBstrUtf8(std::string_view text) {
  // Converted straight into the string's own block, sized for the most units the text can
  // become (one per byte) and shrunk afterwards when it became fewer: one pass, no copy.
  if (text.size() > (std::numeric_limits<std::uint32_t>::max() - 16) / sizeof(OLECHAR)) return nullptr;
  const BSTR b = AllocUnfilled(text.size() * sizeof(OLECHAR));
  if (!b) return nullptr;
  const std::size_t units = static_cast<std::size_t>(kvtext::ConvertUtf8ToUtf16(text, b) - b);
  if (units == text.size()) return b;
  SetByteLength(b, units * sizeof(OLECHAR));
  return ShrinkToFit(b);
}

std::string BstrToUtf8(const OLECHAR* b) { return kvtext::Utf16ToUtf8(BstrView(b)); }

std::string Utf16ToUtf8(std::u16string_view text) { return kvtext::Utf16ToUtf8(text); }

}  // namespace kvcom
