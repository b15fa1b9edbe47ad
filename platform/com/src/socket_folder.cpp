// The user's socket folder, where local servers, activation and the single-instance hand-off
// meet, and the connection to a server that listens in it.
#include <sys/un.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "com/local_server.h"
#include "file/private_place.h"
#include "text/numbers.h"
#include "unix_stream.h"

namespace kvcom {

namespace {

constexpr char kSocketKind[] = "kvcom";

}  // namespace

SocketPlace FindSocketFolder() {
  kvfile::PrivatePlace place = kvfile::FindPrivatePlace(kSocketKind);
  if (place.path) return {std::move(place.path), S_OK, {}};
  return {std::nullopt, place.problem == "out of memory" ? E_OUTOFMEMORY : E_ACCESSDENIED, std::move(place.problem)};
}

SocketPlace FindSocketPath(std::string_view name) {
  SocketPlace place = FindSocketFolder();
  if (!place.path) return place;
  try {
    std::string path = *place.path + "/" + std::string(name);
    if (path.size() >= sizeof(sockaddr_un::sun_path))
      return {std::nullopt, kSocketPathTooLong,
              "the socket path " + path + " is longer than the " +
                  kvtext::FormatInt(static_cast<long long>(sizeof(sockaddr_un::sun_path) - 1)) +
                  " bytes a socket address holds"};
    return {std::move(path), S_OK, {}};
  } catch (...) {
    return {std::nullopt, E_OUTOFMEMORY, "out of memory"};
  }
}

int ConnectSocket(const std::string& path) { return detail::ConnectUnix(path); }

RunningServer ConnectToRunningServer(std::string_view name) {
  try {
    std::vector<std::string> paths;
    if (auto own = FindSocketPath(name).path) paths.push_back(std::move(*own));
    // Another place only when it is the user's own: a socket there may be nobody's but theirs.
    for (const std::string& folder : kvfile::PrivatePlaceCandidates(kSocketKind)) {
      std::string path = folder + "/" + std::string(name);
      if (std::find(paths.begin(), paths.end(), path) == paths.end() && kvfile::IsPrivatePlace(folder))
        paths.push_back(std::move(path));
    }
    for (std::string& path : paths)
      if (const int fd = ConnectSocket(path); fd >= 0) return {fd, std::move(path)};
  } catch (...) {
    // Out of memory: nobody is found.
  }
  return {};
}

}  // namespace kvcom
