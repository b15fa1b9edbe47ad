// The user's socket folder, where local servers, activation and the single-instance hand-off
// meet, and the connection to a server that listens in it.
#include <sys/un.h>

#include <cerrno>
#include <string>
#include <utility>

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
  return {std::nullopt, place.error == ENOMEM ? E_OUTOFMEMORY : E_ACCESSDENIED, std::move(place.problem)};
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

// Every place, not only this process's own socket folder: the server may have been started in
// another environment (see the header). A place counts only while it is a private folder of
// the user's own, since a socket anywhere else may be anybody's.
RunningServer ConnectToRunningServer(std::string_view name) {
  try {
    for (const std::string& folder : kvfile::PrivatePlaceCandidates(kSocketKind)) {
      if (!kvfile::IsPrivatePlace(folder)) continue;
      std::string path = folder + "/" + std::string(name);
      if (const int fd = ConnectSocket(path); fd >= 0) return {fd, std::move(path)};
    }
  } catch (...) {
    // Out of memory: nobody is found.
  }
  return {};
}

}  // namespace kvcom
