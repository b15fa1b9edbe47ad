/*
 * Finds or makes a folder that only the effective user can enter. The runtime folder, when it
 * passes the check, settles the answer alone; otherwise the temporary folder is tried and then a
 * folder per host under the home. Each candidate is created and then checked, and the check
 * decides, not the result of the creation. The candidate list is built by the same path helpers
 * but creates nothing, and it names the later places even when the runtime folder is usable.
 */
#include "file/private_place.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file/own_folder.h"

namespace kvfile {

namespace {

// A failed mkdir is not an error by itself, since the folder may be there from an earlier run. One
// that exists with mode 0755 is refused, not narrowed.
bool MakePrivateFolder(const std::string& path) {
  ::mkdir(path.c_str(), 0700);
  return IsPrivatePlace(path);
}

// An empty or relative value counts as unset. The pointer leads into the environment, so it holds
// only until that variable is changed.
const char* Seam(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : nullptr;
}

// This user's home as the user database knows it (never from the environment).
std::optional<std::string> UserHome() {
  if (const char* seam = Seam(kPrivateHomeVariable)) return seam;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !pw.pw_dir ||
      pw.pw_dir[0] != '/')
    return std::nullopt;
  return std::string(pw.pw_dir);
}

// The host's name as one plain file name: letters, digits, '-', '_' and '.' (not first) stay,
// every other byte becomes %XX.
std::optional<std::string> HostFolderName() {
  char host[256] = {};
  // The last byte stays zero, so a name cut to fit still ends.
  if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = host; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        (c == '.' && !out.empty())) {
      out += *p;
    } else {
      // "a/b" becomes "a%2Fb" and ".x" becomes "%2Ex"; '%' itself becomes "%25", so two different
      // names cannot meet in one folder.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string RuntimePlace(const char* runtime, std::string_view kind) {
  return std::string(runtime) + "/" + std::string(kind);
}

// The user ID keeps users apart in a shared folder: kind "x" for user 1000 gives "/tmp/x-1000".
std::string TmpPlace(std::string_view kind) {
  const char* tmp = Seam(kPrivateTmpVariable);
  return std::string(tmp ? tmp : "/tmp") + "/" + std::string(kind) + "-" + std::to_string(::geteuid());
}

std::string HomeBase(const std::string& home, std::string_view kind) { return home + "/." + std::string(kind); }

}  // namespace

bool IsPrivatePlace(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link in the folder's place, so the link fails the directory
  // test.
  return ::lstat(path.c_str(), &st) == 0 && NobodyElseMayEnter(st);
}

const char* PrivateRuntimeFolder() {
  const char* runtime = Seam("XDG_RUNTIME_DIR");
  return runtime && IsPrivatePlace(runtime) ? runtime : nullptr;
}

PrivatePlace FindPrivatePlace(std::string_view kind) {
  try {
    if (const char* runtime = PrivateRuntimeFolder()) {
      std::string folder = RuntimePlace(runtime, kind);
      if (MakePrivateFolder(folder)) return {std::move(folder), 0, {}};
      // No fallback from here: a usable runtime folder with a bad entry is reported, not passed
      // over.
      return {std::nullopt, EACCES, folder + " is not a folder of this user's own closed to everyone else"};
    }
    std::vector<std::string> tried;
    std::string shared = TmpPlace(kind);
    tried.push_back(shared);
    if (MakePrivateFolder(shared)) return {std::move(shared), 0, {}};
    // Another user may hold that name: the home folder is out of their reach.
    const auto home = UserHome();
    const auto host = HostFolderName();
    if (!home) {
      tried.push_back("the home folder (not in the user database)");
    } else {
      const std::string base = HomeBase(*home, kind);
      std::string folder = base + "/" + host.value_or("");
      tried.push_back(folder);
      // mkdir makes one level at a time, so the base comes first, and it must pass the same check.
      // Without a host name neither is made.
      if (host && MakePrivateFolder(base) && MakePrivateFolder(folder)) return {std::move(folder), 0, {}};
    }
    std::string problem = "no folder of this user's own closed to everyone else:";
    for (std::size_t i = 0; i < tried.size(); ++i) problem += (i ? ", " : " ") + tried[i];
    return {std::nullopt, EACCES, std::move(problem)};
  } catch (...) {
    return {std::nullopt, ENOMEM, "out of memory"};
  }
}

std::vector<std::string> PrivatePlaceCandidates(std::string_view kind) {
  std::vector<std::string> places;
  if (const char* runtime = PrivateRuntimeFolder()) places.push_back(RuntimePlace(runtime, kind));
  places.push_back(TmpPlace(kind));
  if (const auto home = UserHome())
    if (const auto host = HostFolderName()) places.push_back(HomeBase(*home, kind) + "/" + *host);
  return places;
}

std::vector<std::string> PrivatePlaceEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {kPrivateTmpVariable, kPrivateHomeVariable})
    if (const char* v = Seam(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

}  // namespace kvfile
