// Where a PE32 / PE32+ program file keeps its signature, and the image digest the
// signature covers.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvrlaclient {

struct PeLayout {
  std::uint64_t file_size = 0;
  std::uint64_t checksum_offset = 0;   // the 4-byte checksum field of the optional header
  std::uint64_t cert_dir_offset = 0;   // the 8-byte data directory entry 4 (certificate table)
  std::uint64_t cert_table_offset = 0;  // a file offset, not an RVA
  std::uint64_t cert_table_size = 0;

  bool HasCertTable() const { return cert_table_offset != 0 && cert_table_size != 0; }
  /// The table lies wholly inside the file, behind the headers it is described in.
  bool CertTableFits() const;
};

/// One WIN_CERTIFICATE entry: its place and its 8-byte header.
struct CertEntry {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;  // header included
  std::uint16_t revision = 0;
  std::uint16_t type = 0;
};

inline constexpr std::uint16_t kWinCertTypePkcsSignedData = 2;
inline constexpr std::uint32_t kWinCertificateHeaderSize = 8;
/// The largest certificate table the signature check reads. A signature is a few kilobytes: a
/// larger table (and so any entry in it) is no table that can be read, and no buffer of its
/// size is made.
inline constexpr std::uint64_t kMaxCertTableSize = 16 * 1024 * 1024;

/// False when the open file is no PE32 or PE32+ image (or can't be read as one).
bool ReadPeLayout(int fd, PeLayout& layout);

/// The entries of the certificate table in their order; false when the table is larger than
/// kMaxCertTableSize (EFBIG), does not fit the file or an entry runs past its end (EINVAL). An
/// entry whose length is 0 ends the walk (it is kept, so that the caller can tell it is empty).
bool EnumerateCertEntries(int fd, const PeLayout& layout, std::vector<CertEntry>& entries);

/// `length` bytes at `offset`; false on a read error or a short file (errno tells which).
bool ReadAt(int fd, std::uint64_t offset, std::size_t length, std::string& out);

/// The image digest: the whole file except the checksum field, the certificate table's
/// directory entry and the certificate table itself.
bool ImageDigest(int fd, const PeLayout& layout, const EVP_MD* md, std::vector<unsigned char>& digest);

}  // namespace kvrlaclient
