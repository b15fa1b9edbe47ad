/*
 * Reads a PE image through an open descriptor, finds its certificate table and hashes the bytes
 * that a signature covers. ReadPeLayout comes first: it fills the PeLayout whose offsets
 * EnumerateCertEntries uses to walk the table and ImageDigest uses to leave ranges out of the
 * hash. Both check the table's bounds again before relying on them. File contents are read by
 * ReadAt at explicit offsets, so the calls share no file position.
 */
#include "pe_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kvrlaclient {

namespace {

// Little-endian whatever the host's byte order; the caller must make sure that `at + 1` lies
// inside `b`.
std::uint32_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t U32(const std::string& b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint32_t kCertTableDirectory = 4;

}  // namespace

// The size is compared first so that the subtraction can't wrap below zero. The table must also
// start behind its own directory entry, which keeps the ranges in ImageDigest in ascending order.
bool PeLayout::CertTableFits() const {
  return cert_table_offset >= cert_dir_offset + 8 && cert_table_size <= file_size &&
         cert_table_offset <= file_size - cert_table_size;
}

// True only when all `length` bytes were read; after a failure `out` still has the full length,
// but its content is not usable.
bool ReadAt(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // the file ends early
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// On false the layout may be partly filled, and errno is not set on every path.
bool ReadPeLayout(int fd, PeLayout& layout) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  layout = PeLayout{};
  layout.file_size = static_cast<std::uint64_t>(st.st_size);
  std::string dos;
  if (layout.file_size < 64 || !ReadAt(fd, 0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const std::uint64_t pe = U32(dos, 0x3C);
  // Signature, file header and the optional header's fixed part up to its directories.
  std::string head;
  // 112 bytes reach just past the directory count of the longer PE32+ form, so both forms can be
  // parsed from one read.
  constexpr std::size_t kHeadSize = 4 + 20 + 112;
  if (pe + kHeadSize > layout.file_size || !ReadAt(fd, pe, kHeadSize, head)) return false;
  if (head.compare(0, 4, std::string("PE\0\0", 4)) != 0) return false;
  const std::uint32_t optional_size = U16(head, 4 + 16);
  const std::uint64_t optional = pe + 24;
  const std::uint32_t magic = U16(head, 24);
  std::uint64_t count_at = 0, directories_at = 0;
  if (magic == kMagicPe32) {
    count_at = 92;
    directories_at = 96;
  } else if (magic == kMagicPe32Plus) {
    count_at = 108;
    directories_at = 112;
  } else {
    return false;
  }
  const std::uint32_t directory_count = U32(head, 24 + count_at);
  const std::uint64_t directory_end = directories_at + (kCertTableDirectory + 1) * 8;
  // The entry with index 4 exists only if at least five directories are declared and the optional
  // header is long enough to hold them: 96 + 40 = 136 bytes for PE32, 152 for PE32+.
  if (directory_count <= kCertTableDirectory || directory_end > optional_size) return false;
  layout.checksum_offset = optional + 64;
  // With the PE signature at 0x80 the optional header starts at 152, so this entry is at 280 for
  // PE32 and 296 for PE32+.
  layout.cert_dir_offset = optional + directories_at + kCertTableDirectory * 8;
  std::string entry;
  if (layout.cert_dir_offset + 8 > layout.file_size || !ReadAt(fd, layout.cert_dir_offset, 8, entry)) return false;
  layout.cert_table_offset = U32(entry, 0);
  layout.cert_table_size = U32(entry, 4);
  return true;
}

// No table gives true and an empty list. On failure `entries` may keep those found before the bad
// one.
bool EnumerateCertEntries(int fd, const PeLayout& layout, std::vector<CertEntry>& entries) {
  entries.clear();
  if (!layout.HasCertTable()) return true;
  // Checked on every walk: the file may have changed since an earlier one.
  if (layout.cert_table_size > kMaxCertTableSize) {
    errno = EFBIG;
    return false;
  }
  if (!layout.CertTableFits()) {
    errno = EINVAL;
    return false;
  }
  const std::uint64_t end = layout.cert_table_offset + layout.cert_table_size;
  std::uint64_t at = layout.cert_table_offset;
  std::string header;
  while (at + kWinCertificateHeaderSize <= end) {
    if (!ReadAt(fd, at, kWinCertificateHeaderSize, header)) return false;
    CertEntry e;
    e.offset = at;
    e.length = U32(header, 0);
    e.revision = static_cast<std::uint16_t>(U16(header, 4));
    e.type = static_cast<std::uint16_t>(U16(header, 6));
    // A zero length would never advance the walk, so the entry is recorded and ends it.
    if (e.length == 0) {
      entries.push_back(e);
      break;
    }
    if (e.length < kWinCertificateHeaderSize || e.length > end - at) {
      errno = EINVAL;
      return false;
    }
    entries.push_back(e);
    // A length of 13 advances by 16. This may step past `end` after the last entry, which simply
    // ends the loop.
    at += (static_cast<std::uint64_t>(e.length) + 7) & ~std::uint64_t{7};  // entries are 8-byte aligned
  }
  return true;
}

bool ImageDigest(int fd, const PeLayout& layout, const EVP_MD* md, std::vector<unsigned char>& digest) {
  if (layout.HasCertTable() && !layout.CertTableFits()) return false;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  struct Range {
    std::uint64_t from, to;
  };
  // Without a table both bounds are the file size, so the third range runs to the end of the file
  // and the fourth is empty.
  const std::uint64_t table_from = layout.HasCertTable() ? layout.cert_table_offset : layout.file_size;
  const std::uint64_t table_to = layout.HasCertTable() ? table_from + layout.cert_table_size : layout.file_size;
  // The gaps are the 4-byte checksum, the 8-byte directory entry and the table itself: signing
  // changes these, so hashing them would make the digest differ once a signature is added.
  const Range ranges[] = {{0, layout.checksum_offset},
                          {layout.checksum_offset + 4, layout.cert_dir_offset},
                          {layout.cert_dir_offset + 8, table_from},
                          {table_to, layout.file_size}};
  std::string buffer;
  constexpr std::uint64_t kChunk = 64 * 1024;
  for (const Range& r : ranges) {
    for (std::uint64_t at = r.from; at < r.to; at += kChunk) {
      const std::size_t n = static_cast<std::size_t>(std::min(kChunk, r.to - at));
      if (!ReadAt(fd, at, n, buffer) || EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return false;
    }
  }
  digest.resize(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) return false;
  digest.resize(size);
  return true;
}

}  // namespace kvrlaclient
