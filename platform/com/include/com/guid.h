// Globally unique identifiers: the binary form, the braced text form and name-based
// identifiers.
//
// Every identifier of this system (class, interface, type-library and application
// identifiers) is a name-based UUID, version 5, in one project namespace. The name is the
// kind of identifier, a colon and the thing's name, for example "clsid:KVFC1.KVSessionManager"
// or "iid:IKVSessionManager". Deriving them from names keeps them stable across builds and
// identical for a server and its callers; tools/kvgen derives the same values in Python.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "com/base.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

namespace kvcom {

namespace detail {

// SHA-1 in constexpr form; only used to derive identifiers from names.
struct Sha1 {
  std::uint32_t h[5]{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

  static constexpr std::uint32_t Rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

  constexpr void Block(const std::uint8_t* p) {
    std::uint32_t w[80]{};
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
             (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f = 0, k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }

  // Digest of prefix (16 bytes) followed by the name.
  constexpr std::array<std::uint8_t, 20> Digest(const std::array<std::uint8_t, 16>& prefix,
                                                std::string_view name) {
    const std::size_t total = prefix.size() + name.size();
    const std::size_t padded = ((total + 8) / 64 + 1) * 64;
    std::uint8_t block[64]{};
    for (std::size_t off = 0; off < padded; off += 64) {
      for (std::size_t i = 0; i < 64; ++i) {
        const std::size_t pos = off + i;
        std::uint8_t byte = 0;
        if (pos < prefix.size())
          byte = prefix[pos];
        else if (pos < total)
          byte = static_cast<std::uint8_t>(name[pos - prefix.size()]);
        else if (pos == total)
          byte = 0x80;
        else if (pos >= padded - 8)
          byte = static_cast<std::uint8_t>((std::uint64_t{total} * 8) >> (8 * (padded - 1 - pos)));
        block[i] = byte;
      }
      Block(block);
    }
    std::array<std::uint8_t, 20> out{};
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return out;
  }
};

constexpr std::array<std::uint8_t, 16> GuidBytes(const GUID& g) {
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(g.Data1 >> (24 - 8 * i));
  b[4] = static_cast<std::uint8_t>(g.Data2 >> 8);
  b[5] = static_cast<std::uint8_t>(g.Data2);
  b[6] = static_cast<std::uint8_t>(g.Data3 >> 8);
  b[7] = static_cast<std::uint8_t>(g.Data3);
  for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
  return b;
}

}  // namespace detail

/// The namespace of all of the project's name-based identifiers.
inline constexpr GUID kProjectNamespace{
    0x6f2b1c4e, 0x93d7, 0x5a10, {0x8e, 0x41, 0x2c, 0x7b, 0x05, 0xd9, 0x6a, 0x13}};

/// Version 5 (SHA-1, name-based) identifier of `name` in namespace `ns`.
constexpr GUID NameBasedGuid(const GUID& ns, std::string_view name) {
  detail::Sha1 sha;
  const auto d = sha.Digest(detail::GuidBytes(ns), name);
  GUID g{};
  g.Data1 = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) |
            std::uint32_t{d[3]};
  g.Data2 = static_cast<std::uint16_t>((d[4] << 8) | d[5]);
  g.Data3 = static_cast<std::uint16_t>((((d[6] << 8) | d[7]) & 0x0FFF) | 0x5000);
  g.Data4[0] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  for (int i = 1; i < 8; ++i) g.Data4[i] = d[8 + i];
  return g;
}

/// A project identifier: kind is "clsid", "iid", "libid" or "appid".
constexpr GUID ProjectGuid(std::string_view kind_and_name) {
  return NameBasedGuid(kProjectNamespace, kind_and_name);
}

/// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as the registry holds it.
KVCOM_API std::string GuidToString(const GUID& g);
KVCOM_API std::u16string GuidToU16String(const GUID& g);
/// Reads the braced form (the braces may be left out); letter case does not matter.
KVCOM_API std::optional<GUID> GuidFromString(std::string_view text);
KVCOM_API std::optional<GUID> GuidFromString(std::u16string_view text);

}  // namespace kvcom

/// Writes the braced text form with its terminating null; returns the count of characters
/// written including the null, or 0 when `cchMax` is below 39.
KVCOM_API int StringFromGUID2(REFGUID guid, LPOLESTR out, int cchMax);
/// Reads the braced text form; CO_E_CLASSSTRING for anything else.
KVCOM_API HRESULT IIDFromString(LPCOLESTR text, IID* out);
