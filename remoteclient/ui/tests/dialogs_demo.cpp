// Opens one of the client's dialogs over a store in a folder of its own, for a look at it
// (the screenshots under Xvfb). Usage: kvrlaclient_dialogs_demo FOLDER DIALOG, where DIALOG
// is one of authorization, registration, properties, about, console, setup, settings,
// discovery, noserver. Nothing is sent anywhere.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "app_dialogs.h"
#include "com/object.h"
#include "console_dlg.h"
#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/utilities.h"
#include "server_dialogs.h"

KVCOM_DEFINE_MODULE(nullptr)

using namespace kvrlaclient;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER DIALOG\n", argv[0]);
    return 64;
  }
  // The slash is added here because the secret store's path is made by plain concatenation: FOLDER
  // `/tmp/x` gives `/tmp/x/secrets`.
  const std::string folder = std::string(argv[1]) + "/";
  const std::string which = argv[2];
  // Both redirections come before the first GetInstance, so that the store starts out with the
  // demo's folder.
  setenv(kSecretStoreVariable, (folder + "secrets").c_str(), 1);
  SetProgramFolderForTesting(folder);
  QApplication app(argc, argv);

  DataManager& store = DataManager::GetInstance();
  store.CreateDataFile();
  store.SetRemoteConnection("ledger-host", 7075);
  auto signed_app = std::make_shared<Application>("/opt/apps/ledger-sync", "Ledger Sync", "ledger-sync",
                                                  "Example Developer", "Example Developer\nIssued by Example CA", true);
  auto plain_app = std::make_shared<Application>("/opt/apps/report-tool", "Report Tool", "report-tool", "Unknown", "", false);
  store.AddApplication(signed_app);
  // Adding an application carries neither level nor credentials; this second call sets them.
  store.ModifyApplication(signed_app, AlwaysAllow, "sync-user", "sync-pass");
  store.AddApplication(plain_app);
  store.ModifyApplication(plain_app, PromptEachTime, "report-user", "");

  std::unique_ptr<QDialog> dialog;
  if (which == "authorization") {
    dialog = std::make_unique<ui::CAuthorizationDlg>(plain_app);
  } else if (which == "registration") {
    // Registration gets an application that was never added above, because a key the store already
    // knows can't be registered again.
    dialog = std::make_unique<ui::CRegistrationDlg>(
        std::make_shared<Application>("/opt/apps/new-tool", "New Tool", "new-tool", "Unknown", "", false));
  } else if (which == "properties") {
    dialog = std::make_unique<ui::CPropertiesDlg>(signed_app);
  } else if (which == "about") {
    dialog = std::make_unique<ui::CAboutDlg>();
  } else if (which == "setup") {
    dialog = std::make_unique<ui::SetupDlg>(false);
  } else if (which == "settings") {
    dialog = std::make_unique<ui::CServerSettingsDlg>(nullptr);
  } else if (which == "discovery") {
    dialog = std::make_unique<ui::CServerDiscoveryDlg>(
        std::vector<ServerInfo>{{"ledger-host", 7075, ""}, {"backup-host", 7076, ""}}, nullptr);
  } else if (which == "noserver") {
    dialog = std::make_unique<ui::CNoServerDlg>(nullptr);
  } else if (which == "console") {
    // The console comes from its own factory, null when it can't open, and is not owned by
    // `dialog`; it therefore enters the event loop here.
    if (!ui::CConsoleDlg::Open()) return 1;
    return QApplication::exec();
  } else {
    std::fprintf(stderr, "unknown dialog: %s\n", which.c_str());
    return 64;
  }
  // Shown without exec(): by Qt's default the loop ends when the last window closes, and the
  // dialog's own end code does not reach the exit code.
  dialog->show();
  return QApplication::exec();
}
