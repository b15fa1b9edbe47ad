/*
 * Lets the user enter, find and save the host and port of the server the client connects to. Setup
 * and server settings share CheckVerifyAndSave, which takes the two fields through a format check,
 * a trial of the server and a save, and yields a code only when the dialog is to end. Setup also
 * creates the data file and keeps DataManager's setup-cancelled flag in step with how it ended.
 * The discovery dialog lists the servers it is given and keeps the one picked. Every dialog here
 * ends through done() with an EndCode, which exec() then returns to its caller.
 */
#include "server_dialogs.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <functional>
#include <initializer_list>

#include "dialog_support.h"
#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"

namespace kvrlaclient::ui {

namespace {

constexpr char kSaveFailed[] = "The Kelvara Remote Ledger Access Client was unable to save server settings.";

// The pattern also accepts an empty text and any number of digits, so the port still needs
// CheckServerFields. The edit is the validator's parent and deletes it.
void DigitsOnly(QLineEdit* edit) {
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

void Enable(std::initializer_list<QPushButton*> buttons, bool enabled) {
  for (QPushButton* b : buttons) b->setEnabled(enabled);
}

// "&OK" of setup and server settings: check the fields, check the server, ask where the check
// was not clean, save. The end code, or nullopt while the dialog stays open.
std::optional<int> CheckVerifyAndSave(QDialog* dialog, VerifyingDialog kind, DialogKind end_kind, QLineEdit* server_edit,
                                      QLineEdit* port_edit, std::initializer_list<QPushButton*> buttons,
                                      const std::function<bool(const std::string&, std::int32_t)>& save) {
  // The buttons stay off during the slow steps so that no second click starts another run. Each
  // path that keeps the dialog open must turn them on again; the paths that return a code need
  // not.
  Enable(buttons, false);
  const ServerFields fields = CheckServerFields(ToUtf8(server_edit->text()), ToUtf8(port_edit->text()));
  if (!fields.ok) {
    ShowBox(dialog, fields.message, QMessageBox::Warning);
    Enable(buttons, true);
    (fields.focus == Field::Port ? port_edit : server_edit)->setFocus();
    return std::nullopt;
  }
  bool ran = false;
  bool succeeded = false;
  std::string fault;
  {
    WaitCursor wait;
    ran = RunServerVerifier(fields.server, fields.port, succeeded, fault);
  }
  // No question means there is nothing to confirm and the save follows. A "Yes" also saves, even
  // though the server check was not clean; a "No" returns to the server field with nothing
  // written.
  if (const auto question = VerificationQuestion(kind, ran, succeeded, fault); question && !AskYesNo(dialog, *question)) {
    Enable(buttons, true);
    server_edit->setFocus();
    return std::nullopt;
  }
  bool saved = false;
  {
    WaitCursor wait;
    saved = save(fields.server, fields.port);
  }
  // A failed save ends the dialog too, with its own code, so the caller can tell it from Saved.
  if (!saved) {
    ShowBox(dialog, kSaveFailed, QMessageBox::Critical);
    return EndCode(end_kind, Outcome::SaveFailed);
  }
  return EndCode(end_kind, Outcome::Saved);
}

}  // namespace

// --- Setup ---------------------------------------------------------------------------------------

SetupDlg::SetupDlg(bool data_damaged) {
  // Held for the dialog's whole life; the destructor makes the matching UnlockModule call.
  LockModule();
  Logger::Instance().Debug("SetupDlg - InitDialog Locked.");
  ui_.setupUi(this);
  SetUpClientDialog(this);
  ui_.idIcon->setPixmap(ProgramIcon().pixmap(32, 32));
  if (data_damaged)
    ui_.id302->setText(QStringLiteral(
        "The data associated with the Kelvara Remote Ledger Access (RLA) Client has been damaged. Please re-enter the "
        "Kelvara RLA Server information."));
  // The port starts at 7075, while the server field gets the focus because the user has to fill it
  // in.
  ui_.id297->setText(QStringLiteral("7075"));
  DigitsOnly(ui_.id297);
  ui_.id296->setFocus();
  connect(ui_.id1, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(ui_.id2, &QPushButton::clicked, this, [this] { reject(); });
  connect(ui_.id298, &QPushButton::clicked, this, [this] { FindServer(this, ui_.id296, ui_.id297); });
  connect(ui_.id304, &QPushButton::clicked, this, [] { ShowHelp(kHelpSetup); });
}

SetupDlg::~SetupDlg() {
  Logger::Instance().Debug("SetupDlg - Destroy UNLocked.");
  UnlockModule();
}

void SetupDlg::OnOk() {
  const auto code = CheckVerifyAndSave(this, VerifyingDialog::Setup, DialogKind::Setup, ui_.id296, ui_.id297,
                                       {ui_.id1, ui_.id2, ui_.id304, ui_.id298},
                                       [](const std::string& server, std::int32_t port) {
                                         DataManager& store = DataManager::GetInstance();
                                         // The order matters: the connection is stored only after
                                         // CreateDataFile succeeded, and a failure of either
                                         // counts as a failed save.
                                         return store.CreateDataFile() && store.SetRemoteConnection(server, port);
                                       });
  if (!code) return;
  // Only a completed save clears the flag; after SaveFailed it stays as it was.
  if (*code == EndCode(DialogKind::Setup, Outcome::Saved)) DataManager::SetSetupCancelled(false);
  done(*code);
}

namespace {
constexpr char kCancelSetup[] = "Are you sure you want to cancel? Press 'No' to continue with the setup.";
}

// Qt calls this for the Escape key as well as for the Cancel button, so both ask first. Ending
// with done() instead of QDialog::reject() gives the caller the Cancelled code.
void SetupDlg::reject() {
  if (AskYesNo(this, kCancelSetup)) {
    DataManager::SetSetupCancelled(true);
    done(EndCode(DialogKind::Setup, Outcome::Cancelled));
    return;
  }
  ui_.id296->setFocus();
}

void SetupDlg::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window by itself: a "No" leaves it open, and a
  // "Yes" ends it through done() with a code distinct from that of Cancel.
  event->ignore();
  if (AskYesNo(this, kCancelSetup)) {
    DataManager::SetSetupCancelled(true);
    done(EndCode(DialogKind::Setup, Outcome::ClosedAfterConfirming));
    return;
  }
  ui_.id296->setFocus();
}

// --- Server settings -----------------------------------------------------------------------------

CServerSettingsDlg::CServerSettingsDlg(QWidget* parent, std::string server, std::int32_t port, bool cancel_allowed)
    : QDialog(parent) {
  ui_.setupUi(this);
  SetUpDialog(this);
  // A port of -1 means the caller gave no connection, so the stored one is asked for; with any
  // other port the caller's values are shown.
  if (port == -1) DataManager::GetInstance().GetRemoteConnection(server, port);
  ui_.id2->setEnabled(cancel_allowed);
  ui_.id210->setText(FromUtf8(server));
  ui_.id211->setText(QString::number(static_cast<std::uint32_t>(port)));
  DigitsOnly(ui_.id211);
  ui_.id210->setFocus();
  connect(ui_.id1, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(ui_.id2, &QPushButton::clicked, this, [this] { reject(); });
  connect(ui_.id234, &QPushButton::clicked, this, [this] { FindServer(this, ui_.id210, ui_.id211); });
  connect(ui_.id238, &QPushButton::clicked, this, [] { ShowHelp(kHelpServerSettings); });
}

void CServerSettingsDlg::OnOk() {
  const auto code = CheckVerifyAndSave(
      this, VerifyingDialog::ServerSettings, DialogKind::ServerSettings, ui_.id210, ui_.id211,
      {ui_.id1, ui_.id2, ui_.id238, ui_.id234},
      [](const std::string& server, std::int32_t port) { return DataManager::GetInstance().SetRemoteConnection(server, port); });
  if (code) done(*code);
}

// Unlike setup, this cancels without asking and leaves the setup-cancelled flag alone.
void CServerSettingsDlg::reject() { done(EndCode(DialogKind::ServerSettings, Outcome::Cancelled)); }

// --- Discovery -----------------------------------------------------------------------------------

CServerDiscoveryDlg::CServerDiscoveryDlg(std::vector<ServerInfo> servers, QWidget* parent)
    : QDialog(parent), servers_(std::move(servers)) {
  ui_.setupUi(this);
  SetUpDialog(this);
  ui_.id305->header()->setStretchLastSection(false);
  ui_.id305->setColumnWidth(0, 200);
  ui_.id305->setColumnWidth(1, 125);
  // Rows are added in the order of servers_, and OnOk uses a row's position as the index into it.
  // Sorting the tree would make it choose the wrong server.
  for (const ServerInfo& s : servers_) {
    auto* row = new QTreeWidgetItem(ui_.id305);
    row->setText(0, FromUtf8(s.name));
    row->setText(1, QString::number(static_cast<std::uint32_t>(s.port)));
  }
  // A single server is preselected so that OK works at once; with two or more the user must pick.
  if (servers_.size() == 1) ui_.id305->setCurrentItem(ui_.id305->topLevelItem(0));
  connect(ui_.id1, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(ui_.id305, &QTreeWidget::itemDoubleClicked, this, [this] { OnOk(); });
  connect(ui_.id2, &QPushButton::clicked, this, [this] { reject(); });
}

void CServerDiscoveryDlg::OnOk() {
  const QList<QTreeWidgetItem*> selected = ui_.id305->selectedItems();
  if (selected.isEmpty()) {
    ShowBox(this, "Please select a server from the list.", QMessageBox::Warning);
    return;
  }
  // Picking the second row gives index 1 and so copies servers_[1].
  chosen_ = servers_.at(static_cast<std::size_t>(ui_.id305->indexOfTopLevelItem(selected.front())));
  done(EndCode(DialogKind::Discovery, Outcome::Chosen));
}

void CServerDiscoveryDlg::reject() { done(EndCode(DialogKind::Discovery, Outcome::Cancelled)); }

CNoServerDlg::CNoServerDlg(QWidget* parent) : QDialog(parent) {
  ui_.setupUi(this);
  SetUpDialog(this);
  connect(ui_.id2, &QPushButton::clicked, this, [this] { reject(); });
}

// Ends with the same code as a cancelled discovery, so the code alone does not tell the two apart.
void CNoServerDlg::reject() { done(EndCode(DialogKind::Discovery, Outcome::Cancelled)); }

}  // namespace kvrlaclient::ui
