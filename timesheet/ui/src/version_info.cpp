/*
 * Finds the running program's own file, loads its version block into memory and copies the numbers
 * and two texts into a VersionInfo that owns them. When the block cannot be found or loaded, the
 * defaults come back; a missing text leaves just that field empty. VersionText turns the numbers
 * into a caption, so 1, 0 and 0 give "Version 1.0.0".
 */
#include "version_info.h"

#include <string_view>
#include <vector>

#include "com/module.h"

namespace timesheet::forms {

namespace {

std::string QueryString(const std::vector<char>& block, std::string_view key) {
  const std::string sub = "\\StringFileInfo\\040904b0\\" + std::string(key);
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(block.data(), sub.c_str(), &value, &len) || !value || len == 0) return {};
  // The length counts the closing null, so one is taken off. The value points into `block`, hence
  // the copy.
  return std::string(static_cast<const char*>(value), len - 1);
}

}  // namespace

VersionInfo ReadOwnVersion() {
  VersionInfo info;
  char path[4096];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path that fills the buffer may be cut short, so it counts as not found.
  if (n == 0 || n >= sizeof path - 1) return info;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return info;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path, handle, size, block.data())) return info;
  void* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueA(block.data(), "\\", &fixed, &len) && fixed && len >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* f = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    info.major = static_cast<int>(f->dwFileVersionMS >> 16);
    info.minor = static_cast<int>(f->dwFileVersionMS & 0xFFFF);
    // The fourth field: the third one ("build") is not part of the program's version.
    info.revision = static_cast<int>(f->dwFileVersionLS & 0xFFFF);
  }
  info.company = QueryString(block, "CompanyName");
  info.copyright = QueryString(block, "LegalCopyright");
  return info;
}

std::string VersionText(const VersionInfo& info) {
  return "Version " + std::to_string(info.major) + "." + std::to_string(info.minor) + "." +
         std::to_string(info.revision);
}

}  // namespace timesheet::forms
