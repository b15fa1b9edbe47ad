// Arbitrary bytes as a module's version block: after a leading 0 byte, the rest as a whole
// module file (the ELF reading); otherwise the rest as the ".kvversion" section of a small
// ELF file made around it (the block's own reading). Whatever is found is handed out whole,
// and every value a query gives ends inside what was handed out.
#include <elf.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "com/module.h"
#include "testing/fuzz_folder.h"

namespace {

std::string ElfAround(std::string_view section) {
  constexpr char kNames[] = "\0.kvversion\0.shstrtab";
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  eh.e_shstrndx = 2;
  const std::size_t data_at = sizeof eh;
  const std::size_t names_at = data_at + section.size();
  eh.e_shoff = names_at + sizeof kNames;
  Elf64_Shdr shdr[3]{};
  shdr[1].sh_name = 1;
  shdr[1].sh_type = SHT_PROGBITS;
  shdr[1].sh_offset = data_at;
  shdr[1].sh_size = section.size();
  shdr[2].sh_name = 12;
  shdr[2].sh_type = SHT_STRTAB;
  shdr[2].sh_offset = names_at;
  shdr[2].sh_size = sizeof kNames;
  std::string file(reinterpret_cast<const char*>(&eh), sizeof eh);
  file += section;
  file.append(kNames, sizeof kNames);
  file.append(reinterpret_cast<const char*>(shdr), sizeof shdr);
  return file;
}

void CheckQuery(const std::vector<char>& info, const std::string& query) {
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(info.data(), query.c_str(), &value, &len)) return;
  const char* begin = info.data();
  const char* at = static_cast<const char*>(value);
  if (at < begin || len == 0 || at + len > begin + info.size()) std::abort();
  if (query.rfind("\\StringFileInfo", 0) == 0 && (at[len - 1] != '\0' || std::strlen(at) + 1 != len)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string path = kvtest::FuzzFolder() + "/module.so";
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string file = data[0] == 0 ? std::string(rest) : ElfAround(rest);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  DWORD handle = 0;
  const DWORD needed = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (needed == 0) return 0;
  std::vector<char> info(needed);
  if (GetFileVersionInfoA(path.c_str(), handle, needed - 1, info.data())) std::abort();  // too small
  if (!GetFileVersionInfoA(path.c_str(), handle, needed, info.data())) std::abort();
  for (const char* query : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\CompanyName",
                            "\\StringFileInfo\\040904b0\\ProductVersion", "\\StringFileInfo\\040904b0\\"})
    CheckQuery(info, query);
  // The first key of the block itself, as a caller that knows it would ask.
  std::string_view first = rest.substr(std::min<std::size_t>(rest.size(), 20));
  first = first.substr(0, std::min<std::size_t>(first.find('\0'), 40));
  const std::string key(first);
  CheckQuery(info, "\\StringFileInfo\\040904b0\\" + key);
  return 0;
}
