// Prepares and reads a client's store in a given program folder for the tests that drive the
// real program from outside (the secret store comes from KVRLA_SECRET_STORE):
//   store_tool <folder> server <name> <port>
//   store_tool <folder> app <key> <name> <level> <login> <password>
//   store_tool <folder> dump      one line per application: key, level, login, password (tabs)
//   store_tool <folder> delete <key>   removes that application when the store holds it
// Commands may follow one another; the exit code is 0 when every step succeeded.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "com/object.h"
#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/utilities.h"

KVCOM_DEFINE_MODULE(nullptr)

int main(int argc, char** argv) {
  using namespace kvrlaclient;
  if (argc < 3) return 2;
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  SetProgramFolderForTesting(folder);
  DataManager& store = DataManager::GetInstance();
  for (int i = 2; i < argc;) {
    const std::string command = argv[i];
    if (command == "server" && i + 2 < argc) {
      if (!store.IsInitialized() && !store.CreateDataFile()) return 1;
      if (!store.SetRemoteConnection(argv[i + 1], std::atoi(argv[i + 2]))) return 1;
      i += 3;
    } else if (command == "app" && i + 5 < argc) {
      auto app = std::make_shared<Application>(argv[i + 1], argv[i + 2], "program", "Unknown", "", false);
      if (!store.AddApplication(app) ||
          !store.ModifyApplication(app, static_cast<AccessLevel>(std::atoi(argv[i + 3])), argv[i + 4], argv[i + 5]))
        return 1;
      i += 6;
    } else if (command == "delete" && i + 1 < argc) {
      if (store.FindApplication(argv[i + 1]) && !store.DeleteApplication(argv[i + 1])) return 1;
      i += 2;
    } else if (command == "dump") {
      for (const auto& app : store.Applications())
        std::printf("%s\t%d\t%s\t%s\n", app->key.c_str(), static_cast<int>(app->accessLevel),
                    app->credentials.login().c_str(), app->credentials.password().c_str());
      ++i;
    } else {
      return 2;
    }
  }
  return 0;
}
