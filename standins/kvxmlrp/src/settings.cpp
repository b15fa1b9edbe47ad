/*
 * Finds and reads the settings file, and converts HRESULT codes from and to hexadecimal text.
 * LoadSettings first looks at what stands at the path and reads values only from a regular file;
 * otherwise it returns the defaults with found false. Nothing is kept between calls, so a changed
 * file takes effect at the next load.
 */
#include "settings.h"

#include <cstdlib>
#include <filesystem>

#include "kvxmlrp/standin.h"
#include "profile/profile.h"
#include "text/utf.h"

namespace kvxmlrp {

namespace fs = std::filesystem;

std::string SettingsPath() {
  // A variable that is set but empty counts as unset, here and for the two below.
  if (const char* env = std::getenv(kKVXMLRPSettingsVariable); env && *env) return env;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.config";
  else
    base = ".";
  return base + "/kvxmlrp-standin/settings.ini";
}

namespace {

std::string Resolve(const fs::path& folder, const std::string& value) {
  // Kept empty, since joining it to the folder would make a missing name look like a path.
  if (value.empty()) return {};
  fs::path p(value);
  if (p.is_relative()) p = folder / p;
  // Works on the text alone, without the disk: "../data/c.xml" under /home/cfg becomes
  // /home/data/c.xml.
  return p.lexically_normal().string();
}

bool IsYes(std::string_view v) {
  return kvtext::EqualsIgnoreAsciiCase(v, "yes") || kvtext::EqualsIgnoreAsciiCase(v, "true") || v == "1";
}

}  // namespace

std::optional<HRESULT> ParseHResult(std::string_view text) {
  // "0x" alone keeps its prefix and then fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Eight digits fill the 32 bits exactly, so the shifts below lose none.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t bits = 0;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    // For "1F", bits is 1 and then 1 * 16 + 15 = 31.
    bits = (bits << 4) | static_cast<std::uint32_t>(d);
  }
  return HResultFromBits(bits);
}

std::string FormatHResult(HRESULT hr) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "0x";
  const std::uint32_t bits = HResultBits(hr);
  // Starts at the highest four bits and keeps leading zeros, so 31 gives "0x0000001F".
  for (int shift = 28; shift >= 0; shift -= 4) s += kHex[(bits >> shift) & 0xF];
  return s;
}

Settings LoadSettings(const std::string& path) {
  Settings s;
  s.path = path;
  std::error_code ec;
  // With ec a missing file does not throw; it only leaves both flags below false.
  const fs::file_status status = fs::status(path, ec);
  s.found = fs::is_regular_file(status);
  s.not_regular = !s.found && fs::exists(status);
  if (!s.found) return s;
  // Made absolute first, because a bare "settings.ini" has no parent folder to resolve against.
  const fs::path folder = fs::absolute(fs::path(path), ec).parent_path();
  s.company_file = Resolve(folder, kvprofile::ReadString(path, "Company", "File").value_or(""));
  s.journal_file = Resolve(folder, kvprofile::ReadString(path, "Journal", "File").value_or(""));
  const std::string call = kvprofile::ReadString(path, "Failure", "Call").value_or("");
  if (!call.empty()) {
    Failure f;
    f.call = call;
    // A code that is not a failure would make a failure look like success; fail plainly instead.
    const auto code = ParseHResult(kvprofile::ReadString(path, "Failure", "HResult").value_or(""));
    f.code = code && FAILED(*code) ? *code : E_FAIL;
    f.description = kvprofile::ReadString(path, "Failure", "Description").value_or("");
    if (f.description.empty()) f.description = "Injected failure of " + call + ".";
    const auto info = kvprofile::ReadString(path, "Failure", "ErrorInfo");
    // A missing or empty entry counts as yes; any other text that IsYes does not know turns the
    // information off.
    f.error_info = !info || info->empty() || IsYes(*info);
    s.failure = std::move(f);
  }
  return s;
}

}  // namespace kvxmlrp
