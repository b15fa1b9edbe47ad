/*
 * Answers Windows-style module and version queries on Linux from the dynamic loader's list of
 * mapped objects and from a version block that a module can carry. A block is taken from memory if
 * the module is loaded, else from its ELF file. The size query and the fill query each read it
 * afresh; the fill query packs a header and the raw block into the caller's buffer, and value
 * queries return pointers into that buffer. No state is kept between calls, so the required order
 * is size, fill, then query.
 */
#include "com/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

#include "text/utf.h"

namespace {

constexpr char kVersionSymbol[] = "kvcom_version_block";
constexpr char kVersionSection[] = ".kvversion";
constexpr std::size_t kVersionHeader = 4 + 2 * 8;  // magic, file and product versions
// Caps both ways of reading a block, so that a damaged size field cannot cause a huge allocation
// or a long scan.
constexpr std::size_t kMaxBlock = 64 * 1024;

struct LoadedModule {
  // A mapped address, not a dlopen handle: it must not be given to dlclose or dlsym.
  HMODULE handle = nullptr;
  std::string path;
};

// The address at which the first loadable segment of a module is mapped: unique per module.
HMODULE HandleOf(const dl_phdr_info* info) {
  // Adding the segment's own address matters for a program linked at a fixed place: with a load
  // bias of 0 and a first segment at 0x400000 the handle is 0x400000, where the bias alone would
  // give null.
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD)
      return reinterpret_cast<HMODULE>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  return reinterpret_cast<HMODULE>(info->dlpi_addr);
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the text is built from the returned length. A failure gives
  // an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Keeps the loader's order, because callers take the front entry as the program when they are
// given a null name or handle.
std::vector<LoadedModule> LoadedModules() {
  std::vector<LoadedModule> out;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* list = static_cast<std::vector<LoadedModule>*>(data);
        // The program itself comes first, with an empty name.
        const bool program = list->empty();
        list->push_back({HandleOf(info), program ? ProgramPath() : std::string(info->dlpi_name ? info->dlpi_name : "")});
        // A nonzero result would end the iteration early.
        return 0;
      },
      &out);
  return out;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "name.dll" -> "name.so"; a name without extension gets ".so".
std::string SharedObjectName(std::string_view windows_name) {
  std::string name(windows_name);
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return name + ".so";
  // Only the last extension counts: "C:\app\Foo.DLL" becomes "Foo.so", while "libx.so.2" ends in
  // ".2" and stays as it is.
  if (kvtext::EqualsIgnoreAsciiCase(std::string_view(name).substr(dot), ".dll")) return name.substr(0, dot) + ".so";
  return name;
}

// The ".kvversion" section of an ELF file, read without loading it.
std::vector<char> ReadVersionSection(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  auto read_at = [&](std::uint64_t offset, void* dst, std::size_t len) {
    // A read past the end leaves error flags that would make the next seek fail. A short read
    // counts as a failure.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(dst), static_cast<std::streamsize>(len));
    return static_cast<std::size_t>(in.gcount()) == len;
  };
  Elf64_Ehdr eh{};
  // These checks make the later steps possible: the entry size must match the struct the table is
  // read into, the name table's index must lie inside the table, and the section count bounds the
  // allocation.
  if (!read_at(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
      eh.e_shstrndx >= eh.e_shnum || eh.e_shnum > 4096)
    return {};
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!read_at(eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return {};
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_size > (1u << 20)) return {};
  // The extra zero byte ends the last name even if the table itself lacks a terminator, so strcmp
  // stays inside the buffer.
  std::vector<char> strtab(names.sh_size + 1, '\0');
  if (!read_at(names.sh_offset, strtab.data(), names.sh_size)) return {};
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= names.sh_size || std::strcmp(&strtab[s.sh_name], kVersionSection) != 0) continue;
    // A NOBITS section occupies no bytes in the file, so there is nothing to read at its offset.
    if (s.sh_type == SHT_NOBITS || s.sh_size < kVersionHeader || s.sh_size > kMaxBlock) return {};
    std::vector<char> data(s.sh_size);
    if (!read_at(s.sh_offset, data.data(), data.size())) return {};
    return data;
  }
  return {};
}

// The block of a module that is loaded in this process, read from memory. The symbol's size
// can include padding a sanitizer put around it, so the block is read only up to its own end:
// the header, then "key\0value\0" pairs up to an empty key.
std::vector<char> ReadLoadedBlock(const std::string& path) {
  // RTLD_NOLOAD finds the module only if it is already mapped, so asking for a version never runs
  // a module's initializers. Success still takes a reference, which the dlclose below gives back.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return {};
  std::vector<char> out;
  void* sym = ::dlsym(handle, kVersionSymbol);
  Dl_info info{};
  void* extra = nullptr;
  // dlsym yields only an address; the symbol table entry supplies the size that limits the scan.
  const bool found = sym && ::dladdr1(sym, &info, &extra, RTLD_DL_SYMENT);
  const auto* entry = static_cast<const ElfW(Sym)*>(extra);
  if (found && entry && entry->st_size > kVersionHeader && entry->st_size <= kMaxBlock) {
    const char* p = static_cast<const char*>(sym);
    // With "A\0" "1\0" "\0" after the header, the key ends at 21, the value at 23, and the NUL at
    // 24 is an empty key, so 25 bytes are copied. An empty value does not stop the scan, as in_key
    // is false there. Without an empty key inside the symbol's size the result stays empty.
    std::size_t end = kVersionHeader;
    bool in_key = true;
    std::size_t text_start = end;
    while (end < entry->st_size) {
      if (p[end] == '\0') {
        if (in_key && end == text_start) {  // the empty key ends the block
          ++end;
          // Copied while the reference is held, since the memory may be unmapped after dlclose.
          out.assign(p, p + end);
          break;
        }
        in_key = !in_key;
        text_start = end + 1;
      }
      ++end;
    }
  }
  ::dlclose(handle);
  return out;
}

bool ValidBlock(const std::vector<char>& raw) {
  // The size test comes first, so an empty vector never reaches memcmp or back().
  return raw.size() >= kVersionHeader + 1 && std::memcmp(raw.data(), "KVVB", 4) == 0 && raw.back() == '\0';
}

std::vector<char> ReadBlock(const std::string& path) {
  std::vector<char> raw = ReadLoadedBlock(path);
  if (!ValidBlock(raw)) raw = ReadVersionSection(path);
  if (!ValidBlock(raw)) return {};
  return raw;
}

// What GetFileVersionInfo hands out: the fixed information, the translation, then the block.
struct InfoHeader {
  char magic[8];  // "KVVINFO"
  VS_FIXEDFILEINFO fixed;
  WORD translation[2];
  // Bytes that follow this header. VerQueryValueA is not told the buffer's size and takes its end
  // from here.
  DWORD raw_size;
};

}  // namespace

HMODULE GetModuleHandleA(const char* name) {
  const auto modules = LoadedModules();
  if (!name) return modules.empty() ? nullptr : modules.front().handle;
  const std::string wanted = SharedObjectName(name);
  // The first match in loader order wins, and no reference is taken on the module.
  for (const auto& m : modules)
    if (!m.path.empty() && kvtext::EqualsIgnoreAsciiCase(BaseName(m.path), wanted)) return m.handle;
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  const auto modules = LoadedModules();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if ((module == nullptr && i == 0) || modules[i].handle == module) {
      const std::string& path = modules[i].path;
      // One byte is kept for the terminator: "/a/bcd" with size 5 yields "/a/b" and returns 4. The
      // zero-size test above keeps size - 1 from wrapping.
      const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
      std::memcpy(buffer, path.data(), n);
      buffer[n] = '\0';
      return static_cast<DWORD>(n);
    }
  }
  buffer[0] = '\0';
  return 0;
}

DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle) {
  if (handle) *handle = 0;
  if (!path) return 0;
  const auto raw = ReadBlock(path);
  return raw.empty() ? 0 : static_cast<DWORD>(sizeof(InfoHeader) + raw.size());
}

BOOL GetFileVersionInfoA(const char* path, DWORD, DWORD size, void* data) {
  if (!path || !data) return 0;
  const auto raw = ReadBlock(path);
  // The block was read again, so its size may differ from the one reported earlier; nothing is
  // written unless it all fits.
  if (raw.empty() || size < sizeof(InfoHeader) + raw.size()) return 0;
  InfoHeader h{};
  std::memcpy(h.magic, "KVVINFO", 8);
  std::uint16_t fv[4], pv[4];
  std::memcpy(fv, raw.data() + 4, sizeof fv);
  std::memcpy(pv, raw.data() + 12, sizeof pv);
  h.fixed.dwSignature = 0xFEEF04BD;
  h.fixed.dwStrucVersion = 0x00010000;
  h.fixed.dwFileVersionMS = (DWORD{fv[0]} << 16) | fv[1];
  h.fixed.dwFileVersionLS = (DWORD{fv[2]} << 16) | fv[3];
  h.fixed.dwProductVersionMS = (DWORD{pv[0]} << 16) | pv[1];
  h.fixed.dwProductVersionLS = (DWORD{pv[2]} << 16) | pv[3];
  // The same pair, written as hex digits, forms the "040904b0" that VerQueryValueA expects in text
  // queries.
  h.translation[0] = 0x0409;
  h.translation[1] = 0x04b0;
  h.raw_size = static_cast<DWORD>(raw.size());
  std::memcpy(data, &h, sizeof h);
  std::memcpy(static_cast<char*>(data) + sizeof h, raw.data(), raw.size());
  return 1;
}

// Results point into `block`: they need no freeing and last only as long as it does.
BOOL VerQueryValueA(const void* block, const char* sub_block, void** buffer, UINT* len) {
  if (!block || !sub_block || !buffer) return 0;
  auto* h = static_cast<InfoHeader*>(const_cast<void*>(block));
  if (std::memcmp(h->magic, "KVVINFO", 8) != 0) return 0;
  const std::string_view query(sub_block);
  if (query == "\\" || query.empty()) {
    *buffer = &h->fixed;
    if (len) *len = sizeof(VS_FIXEDFILEINFO);
    return 1;
  }
  if (kvtext::EqualsIgnoreAsciiCase(query, "\\VarFileInfo\\Translation")) {
    *buffer = h->translation;
    if (len) *len = sizeof h->translation;
    return 1;
  }
  constexpr std::string_view kPrefix = "\\StringFileInfo\\040904b0\\";
  // The query must be longer than the prefix, as an empty key marks the end of the pairs and
  // cannot be looked up.
  if (query.size() <= kPrefix.size() || !kvtext::EqualsIgnoreAsciiCase(query.substr(0, kPrefix.size()), kPrefix))
    return 0;
  const std::string_view key = query.substr(kPrefix.size());
  char* p = reinterpret_cast<char*>(h + 1) + kVersionHeader;
  char* end = reinterpret_cast<char*>(h + 1) + h->raw_size;
  // Pairs of null-terminated texts up to an empty key.
  while (p < end && *p) {
    const std::size_t klen = ::strnlen(p, static_cast<std::size_t>(end - p));
    char* value = p + klen + 1;
    // A key without a terminator puts value past the end.
    if (value >= end) return 0;
    const std::size_t vlen = ::strnlen(value, static_cast<std::size_t>(end - value));
    if (value + vlen >= end) return 0;
    if (kvtext::EqualsIgnoreAsciiCase(std::string_view(p, klen), key)) {
      *buffer = value;
      // The length counts the terminator: "1.2" gives 4.
      if (len) *len = static_cast<UINT>(vlen + 1);
      return 1;
    }
    p = value + vlen + 1;
  }
  return 0;
}

namespace kvcom {

std::string ModulePathOfAddress(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return {};
  // The program's own entry carries argv[0]; its real path is known to the kernel.
  const auto modules = LoadedModules();
  if (!modules.empty()) {
    void* program = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    Dl_info pinfo{};
    // The front handle is a mapped address, so dladdr can resolve it; equal load bases mean that
    // both addresses lie in the program.
    const bool same = program && ::dladdr(modules.front().handle, &pinfo) &&
                      pinfo.dli_fbase == info.dli_fbase;
    if (program) ::dlclose(program);
    if (same) return modules.front().path;
  }
  char resolved[PATH_MAX];
  return ::realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

std::string ModuleFolderOfAddress(const void* address) {
  std::string path = ModulePathOfAddress(address);
  const auto slash = path.rfind('/');
  // An address in no known module has an empty path and so also gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::optional<std::string> ReadVersionString(const std::string& path, std::string_view key) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), handle, size, data.data())) return std::nullopt;
  void* value = nullptr;
  UINT len = 0;
  const std::string query = "\\StringFileInfo\\040904b0\\" + std::string(key);
  if (!VerQueryValueA(data.data(), query.c_str(), &value, &len)) return std::nullopt;
  // Copied out before `data` is freed. A key with an empty value gives an empty string, a missing
  // key nullopt.
  return std::string(static_cast<const char*>(value));
}

}  // namespace kvcom
