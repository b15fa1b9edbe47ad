// Modules: finding loaded modules by their Windows names, their paths, and version blocks.
//
// A Windows module name "name.dll" stands for the shared object "name.so" (letter case does
// not matter). A module's version block is the exported symbol "kvcom_version_block",
// defined with KVCOM_VERSION_BLOCK and placed in the ELF section ".kvversion", so that it can
// be read from a loaded module and from a file that is not loaded (a program reads its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/base.h"

/// A loaded module: the address at which it is mapped.
using HMODULE = const void*;

/// The loaded module whose file name is `name` (a Windows name, "x.dll" meaning "x.so"), or
/// null. A null name gives the program itself.
KVCOM_API HMODULE GetModuleHandleA(const char* name);
/// Full path of a loaded module (null: the program); the count of characters copied, cut to
/// size - 1 with a terminating null, or 0 when the module is unknown.
KVCOM_API DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

/// Size of the version block of the module file at `path`; 0 when it has none.
KVCOM_API DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle);
/// Copies the version block (at most `size` bytes); FALSE when there is none.
KVCOM_API BOOL GetFileVersionInfoA(const char* path, DWORD handle, DWORD size, void* data);
/// "\\" gives a VS_FIXEDFILEINFO; "\\VarFileInfo\\Translation" the language and code page
/// (0x0409, 0x04b0); "\\StringFileInfo\\040904b0\\<Key>" the value of a string entry as
/// null-terminated UTF-8, `len` counting characters with the null.
KVCOM_API BOOL VerQueryValueA(const void* block, const char* sub_block, void** buffer, UINT* len);

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

namespace kvcom {

/// The flat layout of a version block: magic "KVVB", file and product versions (major,
/// minor, build, revision), then "key\0value\0" pairs for the "040904b0" table, ending with
/// an extra null. It holds no pointers, so it reads the same from memory and from a file.
template <std::size_t N>
struct VersionBlockData {
  char magic[4];
  std::uint16_t file_version[4];
  std::uint16_t product_version[4];
  char strings[N];
};

/// Path of the module that contains `address` (dladdr), or "" when none does.
KVCOM_API std::string ModulePathOfAddress(const void* address);
/// The folder of that module, without a trailing slash.
KVCOM_API std::string ModuleFolderOfAddress(const void* address);
/// One string of a module file's version block.
KVCOM_API std::optional<std::string> ReadVersionString(const std::string& path, std::string_view key);

}  // namespace kvcom

/// Defines this module's version block. `strings` is a literal of "Key\0Value\0" pairs, e.g.
///   KVCOM_VERSION_BLOCK(1, 1, 3, 7, "CompanyName\0Orvane\0" "ProductVersion\0" "1, 1, 3, 7\0");
#define KVCOM_VERSION_BLOCK(major, minor, build, revision, strings)                                  \
  extern "C" __attribute__((visibility("default"), used, section(".kvversion")))                   \
  const ::kvcom::VersionBlockData<sizeof(strings "\0")> kvcom_version_block = {                    \
      {'K', 'V', 'V', 'B'}, {major, minor, build, revision}, {major, minor, build, revision}, strings "\0"}
