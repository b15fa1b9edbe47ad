// The library's place in the process: its folder and the paths built on it, the connection
// lock shared by every process of the user, and the built-in resources.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvlock {
class NamedLock;
}

namespace kvrla {

/// The folder of the library's own module file; set when the library is loaded. Paths end
/// with '/'. Everything the library reads and writes (trust files, settings, log) lies there,
/// never in the current directory.
void SetModuleFolder(const std::string& folder);
std::string ModuleFolder();
bool HasModule();
std::string RootPemPath();       // roots exported from the "ROOT" store
std::string UserCertsPath();     // trusted certificates for the server check
std::string PinsPath();          // self-signed server certificates accepted per host
std::string SettingsPath();      // "kvRLAClient.ini"
std::string LogFolderPath();     // "Logs/"

/// The "ROOT" store: the system's bundle of trusted CA certificates.
inline constexpr char kSystemRootStore[] = "/etc/ssl/certs/ca-certificates.crt";
std::string RootStorePath();
void SetRootStorePath(const std::string& path);

/// The connection lock serializes the setting-up of HTTPS connections across every process
/// of the user. Made at load in the user's lock folder (or `folder`), which each use checks and
/// a long-running process finds again when it fails; null when it cannot be made, and then
/// tried again on the next use. `no_folder` is then told the places tried when
/// the user has no lock folder (empty otherwise).
inline constexpr char kConnectionLockName[] = "___???RLA_MUTEX_TO_SERIALIZE_HTTPS_CONNECTIONS___!!!";
void CreateConnectionLock(const std::optional<std::string>& folder = std::nullopt);
const kvlock::NamedLock* ConnectionLock(std::string* no_folder = nullptr);

/// A built-in resource of the library, or nothing.
std::optional<std::string_view> FindResource(std::string_view type, int id);

}  // namespace kvrla
