// Provisional: the program's folder and the log folder.
#include "kvrlaclient/utilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace kvrlaclient {

namespace {

std::mutex g_folder_mutex;
std::string g_folder_for_testing;

std::string RealProgramFolder() {
  char buffer[512];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

}  // namespace

std::string ProgramFolder() {
  {
    std::lock_guard guard(g_folder_mutex);
    if (!g_folder_for_testing.empty()) return g_folder_for_testing;
  }
  return RealProgramFolder();
}

void SetProgramFolderForTesting(const std::string& folder) {
  std::lock_guard guard(g_folder_mutex);
  g_folder_for_testing = folder;
  if (!g_folder_for_testing.empty() && g_folder_for_testing.back() != '/') g_folder_for_testing += '/';
}

std::optional<std::string> LogFolder() {
  const std::string program = ProgramFolder();
  if (program.empty()) return std::nullopt;
  const std::string folder = program + "Logs/";
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
  if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) {
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
  }
  return std::nullopt;
}

}  // namespace kvrlaclient
