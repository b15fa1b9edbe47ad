/*
 * Asks the user about one application's access to the server, and shows the about box. The
 * authorization, registration and properties dialogs hold a shared pointer to one Application,
 * show its data in their constructors and write the answer back through DataManager. Where
 * credentials are needed, ReadCredentials() comes first, so a refused entry leaves the dialog open
 * and the store untouched. These dialogs end through done() with a code from EndCode(); the picked
 * level is read separately through ChosenLevel(), which means little until the code is known.
 */
#include "app_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "dialog_support.h"
#include "kvrlaclient/data_manager.h"
#include "kvrlaclient/dialog_logic.h"
#include "kvrlaclient/utilities.h"

namespace kvrlaclient::ui {

namespace {

constexpr char kNoCertificate[] =
    "This application does not have a certificate.  Kelvara Remote Ledger Access Client cannot verify the "
    "developer's identity.";

// Reads, checks and trims login and password; a refusal is shown with the focus on its field.
bool ReadCredentials(QWidget* dialog, QLineEdit* login_edit, QLineEdit* password_edit, std::string& login,
                     std::string& password) {
  // The outputs are written only after a passed check, so on false the caller's strings keep their
  // old content. ShowBox() blocks until it is closed, so the focus is set once the box is gone.
  const CredentialInput input = CheckCredentials(ToUtf8(login_edit->text()), ToUtf8(password_edit->text()));
  if (!input.ok) {
    ShowBox(dialog, input.message, QMessageBox::Warning);
    (input.focus == Field::Password ? password_edit : login_edit)->setFocus();
    return false;
  }
  login = input.login;
  password = input.password;
  return true;
}

// The store no longer holds a record the console removed meanwhile: saving it would write
// into a freed slot of the file.
bool StillStored(const std::shared_ptr<Application>& app) {
  // Compares pointers, not contents: a different record that now sits under the same key counts as
  // gone, and so does a key with no record.
  return DataManager::GetInstance().FindApplication(app->key) == app;
}

// A vanished record and a failed write both give false, so the dialogs report either one as the
// same save error.
bool Modify(const std::shared_ptr<Application>& app, AccessLevel level, const std::string& login,
            const std::string& password) {
  return StillStored(app) && DataManager::GetInstance().ModifyApplication(app, level, login, password);
}

}  // namespace

void AnswerRequiredDialog::closeEvent(QCloseEvent* event) {
  // QDialog's own handler would call reject(); ignoring the event keeps the window open. The
  // buttons end the dialog through done(), which doesn't come through here.
  event->ignore();
  Beep();
}

void AnswerRequiredDialog::reject() { Beep(); }

// --- Authorization -------------------------------------------------------------------------------

CAuthorizationDlg::CAuthorizationDlg(std::shared_ptr<Application> app, QWidget* parent)
    : AnswerRequiredDialog(parent), app_(std::move(app)) {
  ui_.setupUi(this);
  SetUpClientDialog(this);
  ui_.idIcon->setPixmap(ProgramIcon().pixmap(32, 32));
  ui_.id254->setText(FromUtf8(
      "You have requested to be prompted before allowing this application remote access to Kelvara on server '" +
      DataManager::GetInstance().GetServerName() + "'."));
  ui_.id245->setText(FromUtf8(app_->name));
  ui_.id244->setText(FromUtf8(app_->developer));
  // Only the login is filled in; the password has to be typed again. The focus goes to the login
  // when it is empty, else to the password.
  ui_.id278->setText(FromUtf8(app_->credentials.login()));
  (app_->credentials.login().empty() ? ui_.id278 : ui_.id279)->setFocus();
  connect(ui_.id272, &QPushButton::clicked, this, [this] { Choose(PromptEachTime); });
  connect(ui_.id273, &QPushButton::clicked, this, [this] { Choose(AlwaysAllow); });
  connect(ui_.id274, &QPushButton::clicked, this, [this] { Refuse(); });
  connect(ui_.id252, &QPushButton::clicked, this, [] { ShowHelp(kHelpAuthorization); });
}

// Even a one-time permission needs accepted credentials and saves them with the record. level_ is
// set before the save, so after a SaveFailed end ChosenLevel() names a level that was not stored.
void CAuthorizationDlg::Choose(AccessLevel level) {
  std::string login, password;
  if (!ReadCredentials(this, ui_.id278, ui_.id279, login, password)) return;
  level_ = level;
  if (!Modify(app_, level, login, password)) {
    ShowBox(this, "Error occurred saving application properties.", QMessageBox::Critical);
    done(EndCode(DialogKind::Authorization, Outcome::SaveFailed));
    return;
  }
  done(EndCode(DialogKind::Authorization, Outcome::Chosen));
}

// What is typed in the fields doesn't matter here. A saved refusal ends with the same code as a
// permission; ChosenLevel(), here NoAccess, tells them apart.
void CAuthorizationDlg::Refuse() {
  // The application stays at "Prompt each time"; what it had stored is forgotten.
  level_ = NoAccess;
  if (!Modify(app_, PromptEachTime, "", "")) {
    ShowBox(this, "Error occurred saving application properties.", QMessageBox::Critical);
    done(EndCode(DialogKind::Authorization, Outcome::SaveFailed));
    return;
  }
  done(EndCode(DialogKind::Authorization, Outcome::Chosen));
}

// --- Registration --------------------------------------------------------------------------------

CRegistrationDlg::CRegistrationDlg(std::shared_ptr<Application> app, QWidget* parent)
    : AnswerRequiredDialog(parent), app_(std::move(app)) {
  ui_.setupUi(this);
  SetUpClientDialog(this);
  ui_.idIcon->setPixmap(ProgramIcon().pixmap(32, 32));
  const std::string server = DataManager::GetInstance().GetServerName();
  if (app_->hasCertificate) {
    ui_.id255->setText(FromUtf8("An application is requesting remote access to Kelvara on server '" + server + "'."));
    ui_.id259->setText(FromUtf8(app_->certificateText));
  } else {
    ui_.id255->setText(FromUtf8(
        "An application without a certificate is requesting remote access to Kelvara on server '" + server + "'."));
    ui_.id259->setText(QString::fromLatin1(kNoCertificate));
  }
  ui_.id286->setText(FromUtf8(app_->name));
  ui_.id287->setText(FromUtf8(app_->developer));
  ui_.id228->setFocus();
  connect(ui_.id249, &QPushButton::clicked, this, [this] { Register(PromptEachTime); });
  connect(ui_.id250, &QPushButton::clicked, this, [this] { Register(AlwaysAllow); });
  // Refusing doesn't touch the store. ChosenLevel() returns the record's own level, so the record
  // must come in with NoAccess for the caller to see a refusal.
  connect(ui_.id251, &QPushButton::clicked, this, [this] { done(EndCode(DialogKind::Registration, Outcome::Chosen)); });
  connect(ui_.id260, &QPushButton::clicked, this, [] { ShowHelp(kHelpRegistration); });
}

// The credentials are checked before the first store call, so a refused entry registers nothing.
// The record is added first and then given its level and credentials by ModifyApplication().
void CRegistrationDlg::Register(AccessLevel level) {
  std::string login, password;
  if (!ReadCredentials(this, ui_.id228, ui_.id230, login, password)) return;
  DataManager& store = DataManager::GetInstance();
  if (!store.AddApplication(app_)) {
    ShowBox(this, "Error occurred registering application.", QMessageBox::Critical);
    done(EndCode(DialogKind::Registration, Outcome::SaveFailed));
    return;
  }
  if (!store.ModifyApplication(app_, level, login, password)) {
    ShowBox(this, "Error occurred registering application", QMessageBox::Critical);
    done(EndCode(DialogKind::Registration, Outcome::SaveFailed));
    return;
  }
  done(EndCode(DialogKind::Registration, Outcome::Chosen));
}

// --- Properties ----------------------------------------------------------------------------------

CPropertiesDlg::CPropertiesDlg(std::shared_ptr<Application> app, QWidget* parent)
    : QDialog(parent), app_(std::move(app)) {
  ui_.setupUi(this);
  SetUpDialog(this);
  ui_.id219->setText(FromUtf8(app_->name));
  ui_.id220->setText(FromUtf8(app_->developer));
  ui_.id221->setText(app_->hasCertificate ? FromUtf8(app_->certificateText) : QString::fromLatin1(kNoCertificate));
  QRadioButton* radios[] = {ui_.id224, ui_.id225, ui_.id226};
  // The level is used as an index into radios, so a value outside the three falls back to
  // NoAccess: a stored 7 selects radios[0], a stored 2 selects radios[2]. The record itself stays
  // as it is until Save().
  const AccessLevel stored = app_->accessLevel >= NoAccess && app_->accessLevel <= AlwaysAllow ? app_->accessLevel : NoAccess;
  radios[stored]->setChecked(true);
  radios[stored]->setFocus();
  if (stored == AlwaysAllow) {
    ui_.id269->setText(FromUtf8(app_->credentials.login()));
    ui_.id271->setText(FromUtf8(app_->credentials.password()));
  }
  // setChecked() doesn't emit clicked(), so level_ and the credential fields get their first state
  // by this call. For AlwaysAllow it also moves the focus from the radio button to the login.
  ChooseLevel(stored, stored == AlwaysAllow);
  connect(ui_.id224, &QRadioButton::clicked, this, [this] { ChooseLevel(NoAccess, false); });
  connect(ui_.id225, &QRadioButton::clicked, this, [this] { ChooseLevel(PromptEachTime, false); });
  connect(ui_.id226, &QRadioButton::clicked, this, [this] { ChooseLevel(AlwaysAllow, true); });
  connect(ui_.id1, &QPushButton::clicked, this, [this] { Save(); });
  connect(ui_.id2, &QPushButton::clicked, this, [this] { reject(); });
  connect(ui_.id232, &QPushButton::clicked, this, [] { ShowHelp(kHelpProperties); });
}

void CPropertiesDlg::ChooseLevel(AccessLevel level, bool focus_login) {
  level_ = level;
  const bool credentials = level == AlwaysAllow;
  for (QWidget* w : std::initializer_list<QWidget*>{ui_.id233, ui_.id268, ui_.id269, ui_.id270, ui_.id271})
    w->setEnabled(credentials);
  // Has to follow the enabling, since a disabled widget doesn't take the focus.
  if (focus_login) ui_.id269->setFocus();
}

void CPropertiesDlg::Save() {
  bool saved = false;
  if (level_ == AlwaysAllow) {
    std::string login, password;
    if (!ReadCredentials(this, ui_.id269, ui_.id271, login, password)) return;
    saved = Modify(app_, AlwaysAllow, login, password);
  } else {
    // The fields aren't read for the other two levels: the stored login is kept and the password
    // cleared. The authorization dialog can then fill in that login for PromptEachTime.
    saved = Modify(app_, level_, app_->credentials.login(), "");
  }
  if (!saved) {
    ShowBox(this, "Error occurred modifying application properties.", QMessageBox::Critical);
    done(EndCode(DialogKind::Properties, Outcome::SaveFailed));
    return;
  }
  done(EndCode(DialogKind::Properties, Outcome::Saved));
}

// The Cancel button, Escape and the close box come here. QDialog's own reject() would end with 0,
// the code for saved.
void CPropertiesDlg::reject() { done(EndCode(DialogKind::Properties, Outcome::Cancelled)); }

// --- About ---------------------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* owner) : QDialog(owner) {
  ui_.setupUi(this);
  SetUpDialog(this);
  ui_.id204->setPixmap(ProgramIcon().pixmap(32, 32));
  ui_.idNotice->setText(QStringLiteral(
      "Kelvara Remote Ledger Access Client\n"
      "Tells applications on this computer where the Kelvara Remote Ledger Access Server runs and which "
      "login they use there.\n\nCopyright (C) Orvane"));
  ui_.idAcknowledgements->setText(QStringLiteral(
      "TLS connections and the cryptography of the data file use the OpenSSL libraries."));
  connect(ui_.id1, &QPushButton::clicked, this, [this] { done(EndCode(DialogKind::About, Outcome::Chosen)); });
}

void CAboutDlg::showEvent(QShowEvent* event) {
  // The event filter from SetUpDialog() sees the show event first and may make the dialog taller,
  // so the frame read below already includes that growth.
  QDialog::showEvent(event);
  // Centred on a visible, not minimized owner, else on the work area; always inside it.
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  const QRect around = owner && owner->isVisible() && !owner->isMinimized() ? owner->frameGeometry() : work;
  QRect frame = frameGeometry();
  frame.moveCenter(around.center());
  // With a work area from x 0 to 1919, a 400 wide frame centred on x 1900 spans 1701 to 2100 and
  // moves back to 1520 to 1919. Left and top come last, so a frame larger than the work area keeps
  // its top left corner in view.
  if (frame.right() > work.right()) frame.moveRight(work.right());
  if (frame.bottom() > work.bottom()) frame.moveBottom(work.bottom());
  if (frame.left() < work.left()) frame.moveLeft(work.left());
  if (frame.top() < work.top()) frame.moveTop(work.top());
  move(frame.topLeft());
}

// Escape and the close box are the cancel command (id 2).
void CAboutDlg::reject() { done(2); }

}  // namespace kvrlaclient::ui
