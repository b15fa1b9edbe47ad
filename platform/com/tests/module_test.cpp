/*
 * Finds modules by Windows-style names and reads version information from a loaded module, a file
 * that is not loaded, the test program itself and files without any. Name lookup sees only loaded
 * modules, so tests that need the test server first call one of its exports. The version-only
 * module must stay unloaded in this process, or the checks that rely on its absence fail.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include "com/activation.h"
#include "com/module.h"

KVCOM_VERSION_BLOCK(1, 0, 0, 3, "CompanyName\0Orvane\0" "ProductVersion\0" "1.0.0\0");

namespace {

// Each step that can fail returns its own marker, so a test can tell a file without a block from a
// block without the string.
std::string Query(const std::string& path, const char* what) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return "<none>";
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), handle, size, block.data())) return "<failed>";
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(block.data(), what, &value, &len)) return "<missing>";
  // The length includes the terminator, so "2.5 Test" reports 9 and 8 are copied. The value points
  // into block, hence the copy before returning.
  return std::string(static_cast<const char*>(value), len - 1);
}

}  // namespace

TEST(Module, FindsLoadedModulesByTheirWindowsNames) {
  kvcom::ComInit com;
  // The test server is loaded by calling into it.
  ASSERT_EQ(kvcom::CallModuleExport(KVTEST_SERVER_PATH, "DllCanUnloadNow", [](void*, void*) { return S_OK; }, nullptr),
            S_OK);
  HMODULE h = GetModuleHandleA("KVTESTSERVER.DLL");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetModuleHandleA("kvtestserver"), h);
  char path[1000];
  const DWORD n = GetModuleFileNameA(h, path, sizeof path);
  EXPECT_EQ(std::string(path, n), std::string(KVTEST_SERVER_PATH));
  // Five bytes hold four characters and the terminator, and the count returned leaves the
  // terminator out.
  char tiny[5];
  EXPECT_EQ(GetModuleFileNameA(h, tiny, sizeof tiny), 4u) << "cut to the buffer";
  EXPECT_EQ(GetModuleHandleA("kvversiononly.dll"), nullptr) << "never loaded";
  EXPECT_EQ(GetModuleHandleA("nosuchmodule.dll"), nullptr);
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  // Query is part of the test program, so its address must lead to the program's own path. The
  // inner call refills path before the string is built from it.
  EXPECT_EQ(kvcom::ModulePathOfAddress(reinterpret_cast<const void*>(&Query)),
            std::string(path, GetModuleFileNameA(nullptr, path, sizeof path)));
}

TEST(Module, ReadsTheVersionBlockOfALoadedModule) {
  ASSERT_EQ(kvcom::CallModuleExport(KVTEST_SERVER_PATH, "DllCanUnloadNow", [](void*, void*) { return S_OK; }, nullptr),
            S_OK);
  ASSERT_NE(GetModuleHandleA("kvtestserver.dll"), nullptr);
  EXPECT_EQ(Query(KVTEST_SERVER_PATH, "\\StringFileInfo\\040904b0\\ProductVersion"), "2.5 Test");
  EXPECT_EQ(Query(KVTEST_SERVER_PATH, "\\StringFileInfo\\040904B0\\companyname"), "Orvane");
  EXPECT_EQ(Query(KVTEST_SERVER_PATH, "\\StringFileInfo\\040904b0\\LegalCopyright"), "<missing>");
  // 0407 is a language the block does not have; there is no fallback to 0409.
  EXPECT_EQ(Query(KVTEST_SERVER_PATH, "\\StringFileInfo\\040704b0\\ProductVersion"), "<missing>");
}

TEST(Module, ReadsTheVersionBlockOfAFileThatIsNotLoaded) {
  // RTLD_NOLOAD gives a handle only for a library already in the process and never loads one, so
  // null proves the file is not loaded.
  ASSERT_EQ(::dlopen(KVTEST_VERSION_ONLY_PATH, RTLD_LAZY | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(Query(KVTEST_VERSION_ONLY_PATH, "\\StringFileInfo\\040904b0\\ProductVersion"), "1.0 Bw1");
  EXPECT_EQ(::dlopen(KVTEST_VERSION_ONLY_PATH, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "reading did not load it";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(KVTEST_VERSION_ONLY_PATH, &handle);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(KVTEST_VERSION_ONLY_PATH, handle, size, block.data()));
  void* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &fixed, &len));
  const auto* info = static_cast<VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  // Each half packs two 16-bit parts, high part first: 0x00010000 is 1.0 and 0x00000001 is 0.1,
  // together 1.0.0.1.
  EXPECT_EQ(info->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(info->dwFileVersionLS, 0x00000001u);
  void* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &len));
  // Language and code page, the same pair that spells 040904b0 in the string paths.
  EXPECT_EQ(static_cast<WORD*>(translation)[0], 0x0409);
  EXPECT_EQ(static_cast<WORD*>(translation)[1], 0x04b0);
}

TEST(Module, AProgramReadsItsOwnVersionInformation) {
  char path[1000];
  GetModuleFileNameA(nullptr, path, sizeof path);
  // These values come from the version block declared at the top of the program's source.
  EXPECT_EQ(kvcom::ReadVersionString(path, "ProductVersion"), "1.0.0");
  EXPECT_EQ(kvcom::ReadVersionString(path, "CompanyName"), "Orvane");
}

TEST(Module, FilesWithoutABlockHaveNone) {
  DWORD handle = 0;
  EXPECT_EQ(GetFileVersionInfoSizeA("/nonexistent/file.so", &handle), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA("/etc/hostname", &handle), 0u) << "not an ELF file";
  EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", &handle), 0u) << "an ELF file without a block";
}
