// Test support: the user's private places (kvfile::FindPrivatePlace) inside a test's folder, as
// for a user without a private runtime folder (su, cron, ssh without a session manager).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "file/private_place.h"

namespace kvtest {

class PrivatePlacesIn {
 public:
  /// /tmp and the home folder stand in `folder`/tmp and `folder`/home (both made) and there is
  /// no runtime folder, until the object goes.
  explicit PrivatePlacesIn(std::string folder) : folder_(std::move(folder)) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) runtime_ = runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::create_directories(folder_ + "/tmp");
    std::filesystem::create_directories(folder_ + "/home");
    ::setenv(kvfile::kPrivateTmpVariable, (folder_ + "/tmp").c_str(), 1);
    ::setenv(kvfile::kPrivateHomeVariable, (folder_ + "/home").c_str(), 1);
  }
  ~PrivatePlacesIn() {
    ::unsetenv(kvfile::kPrivateTmpVariable);
    ::unsetenv(kvfile::kPrivateHomeVariable);
    if (runtime_) ::setenv("XDG_RUNTIME_DIR", runtime_->c_str(), 1);
  }
  PrivatePlacesIn(const PrivatePlacesIn&) = delete;
  PrivatePlacesIn& operator=(const PrivatePlacesIn&) = delete;

  /// Where FindPrivatePlace(kind) looks in /tmp and in the home folder (for a host name of
  /// plain letters).
  std::string TmpPlace(std::string_view kind) const {
    return folder_ + "/tmp/" + std::string(kind) + "-" + std::to_string(::geteuid());
  }
  std::string HomePlace(std::string_view kind) const {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return folder_ + "/home/." + std::string(kind) + "/" + host;
  }

 private:
  std::string folder_;
  std::optional<std::string> runtime_;
};

}  // namespace kvtest
