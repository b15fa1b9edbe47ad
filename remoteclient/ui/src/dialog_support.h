// What every dialog of the client shares: title and icon, the "About..." command, message
// boxes with the client's caption, the beep, help, the wait cursor, and the two network
// steps (server check, discovery) the server dialogs run.
#pragma once

#include <QMessageBox>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QDialog;
class QLineEdit;
class QWidget;

namespace kvrlaclient::ui {

/// The command id of "About..."; every id from 16 to 31 opens the about box.
inline constexpr int kAboutCommand = 16;

/// Sets the program icon and lets the dialog grow to its texts when it shows.
void SetUpDialog(QDialog* dialog);
/// The same, and adds the "About..." item to the dialog's context menu (the menu a
/// Linux user reaches on the dialog itself, in place of the system menu) and brings the dialog
/// to the foreground when it shows.
void SetUpClientDialog(QDialog* dialog);
/// A system command: 16 to 31 open the about box modally over the active window.
void OnSystemCommand(int id);

/// The program icon (resource 204).
QIcon ProgramIcon();

/// A modal box with the caption "Kelvara Remote Ledger Access Client", plain text.
QMessageBox::StandardButton ShowBox(QWidget* parent, std::string_view text, QMessageBox::Icon icon,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
inline bool AskYesNo(QWidget* parent, std::string_view text) {
  return ShowBox(parent, text, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

/// The short beep of a refused close. Tests can count them.
void Beep();
void SetBeepForTesting(std::function<void()> beep);

/// Installs the viewer that opens a help topic when the help file is beside the program (and
/// does nothing otherwise); the program installs it at start.
void InstallHelpViewer();

/// The server check of the setup and server-settings dialogs (VerifyServer unless a test
/// puts another in its place; an empty function restores it).
using ServerVerifier = std::function<bool(const std::string& server, std::int32_t port, bool& succeeded, std::string& fault)>;
void SetServerVerifierForTesting(ServerVerifier verifier);
bool RunServerVerifier(const std::string& server, std::int32_t port, bool& succeeded, std::string& fault);

/// "&Find Server ...": runs the discovery and shows what it found; a chosen server goes into
/// the two edits.
void FindServer(QWidget* owner, QLineEdit* server_edit, QLineEdit* port_edit);

/// The wait cursor while the thread is busy.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

QString FromUtf8(std::string_view text);
std::string ToUtf8(const QString& text);

}  // namespace kvrlaclient::ui
