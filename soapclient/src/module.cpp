#include "module.h"

#include <memory>
#include <mutex>

#include "lock/named_lock.h"

// The service description compiled into the library (generated from resources/).
extern const unsigned char kvrla_resource_wsdl_201[];
extern const std::size_t kvrla_resource_wsdl_201_size;

namespace kvrla {

namespace {

struct ModuleState {
  std::mutex mutex;
  std::string folder;
  std::string root_store = kSystemRootStore;
  std::optional<std::string> lock_folder;
  std::unique_ptr<kvlock::NamedLock> lock;
  std::string no_lock_folder;  // why the user's lock folder was not found
};

ModuleState& State() {
  // Never destroyed: the connection lock and the paths must outlive every static object of
  // the process that might still log or connect while it ends.
  static ModuleState* state = new ModuleState;
  return *state;
}

std::string InFolder(const char* name) {
  std::lock_guard guard(State().mutex);
  return State().folder + name;
}

}  // namespace

void SetModuleFolder(const std::string& folder) {
  std::lock_guard guard(State().mutex);
  State().folder = folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

std::string ModuleFolder() { return InFolder(""); }
bool HasModule() { return !ModuleFolder().empty(); }
std::string RootPemPath() { return InFolder("root.pem"); }
std::string UserCertsPath() { return InFolder("userCerts.pem"); }
std::string PinsPath() { return InFolder("userCertPins.txt"); }
std::string SettingsPath() { return InFolder("kvRLAClient.ini"); }
std::string LogFolderPath() { return InFolder("Logs/"); }

std::string RootStorePath() {
  std::lock_guard guard(State().mutex);
  return State().root_store;
}

void SetRootStorePath(const std::string& path) {
  std::lock_guard guard(State().mutex);
  State().root_store = path;
}

namespace {

// Puts a connection lock in `folder` (the user's lock folder when none) in place, unless one is
// there already: a lock once given out stays for as long as the library is loaded, since a
// connection of another thread may be using it. Called with the state's mutex held.
void MakeConnectionLock(ModuleState& s, const std::optional<std::string>& folder) {
  if (s.lock) return;
  auto lock = folder ? std::make_unique<kvlock::NamedLock>(*folder, kConnectionLockName)
                     : std::make_unique<kvlock::NamedLock>(kConnectionLockName);
  if (lock->Valid()) {
    s.lock = std::move(lock);
    s.no_lock_folder.clear();
  } else {
    s.no_lock_folder = lock->Problem();
  }
}

}  // namespace

void CreateConnectionLock(const std::optional<std::string>& folder) {
  auto& s = State();
  std::lock_guard guard(s.mutex);
  s.lock_folder = folder;
  s.lock.reset();
  MakeConnectionLock(s, folder);
}

const kvlock::NamedLock* ConnectionLock(std::string* no_folder) {
  auto& s = State();
  std::lock_guard guard(s.mutex);
  // Made on demand when it could not be made at load.
  MakeConnectionLock(s, s.lock_folder);
  if (no_folder && !s.lock) *no_folder = s.no_lock_folder;
  return s.lock.get();
}

std::optional<std::string_view> FindResource(std::string_view type, int id) {
  if (type == "WSDL" && id == 201)
    return std::string_view(reinterpret_cast<const char*>(kvrla_resource_wsdl_201), kvrla_resource_wsdl_201_size);
  return std::nullopt;
}

}  // namespace kvrla
