// What the client's flows need from its windows. The program implements it with its dialogs
// and its event loop; the flows themselves never touch a window.
#pragma once

#include <memory>
#include <string>

#include "kvrlaclient/application.h"
#include "kvrlaclient/dialog_logic.h"  // kClientCaption

namespace kvrlaclient {

enum class MessageIcon { None, Error };

/// How a modal authorization or registration dialog ended: its end code (0 the user chose,
/// 2 saving failed) and the access level the user chose.
struct DialogOutcome {
  int result = 0;
  AccessLevel level = NoAccess;
};

class ClientUi {
 public:
  virtual ~ClientUi() = default;

  /// Whether a window titled "Kelvara Remote Ledger Access Client - Setup" exists.
  virtual bool SetupWindowOpen() = 0;
  /// Restores that window and brings it to the top and to the foreground.
  virtual void RaiseSetupWindow() = 0;
  /// The setup dialog, modal and without a parent; `data_damaged` tells it the data file was
  /// found damaged.
  virtual void RunSetupDialog(bool data_damaged) = 0;
  /// The authorization dialog, modal and without a parent, for an application set to prompt.
  virtual DialogOutcome RunAuthorizationDialog(const std::shared_ptr<Application>& app) = 0;
  /// The registration dialog, modal and without a parent, for an application not yet known;
  /// the dialog hands the application to the store itself when the user allows it.
  virtual DialogOutcome RunRegistrationDialog(const std::shared_ptr<Application>& app) = 0;
  /// A message box with an OK button and no owner.
  virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
  /// Waits for one message of the thread's queue and dispatches it, so that further calls
  /// and the other windows keep running.
  virtual void DispatchOneMessage() = 0;
};

/// The windows of the process (not owned); null while the program has none, and then every
/// flow that would need a window fails.
void SetClientUi(ClientUi* ui);
ClientUi* GetClientUi();

}  // namespace kvrlaclient
