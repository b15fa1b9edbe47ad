// The dialogs about one application: authorization, registration, properties, and the
// about box.
#pragma once

#include <QDialog>
#include <memory>

#include "kvrlaclient/application.h"
#include "ui_AboutDlg.h"
#include "ui_AuthorizationDlg.h"
#include "ui_PropertiesDlg.h"
#include "ui_RegistrationDlg.h"

class QCloseEvent;
class QLineEdit;

namespace kvrlaclient::ui {

/// The two dialogs that ask about an application's access can't be closed without an answer:
/// the close box, Alt+F4 and Escape only beep.
class AnswerRequiredDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
};

/// An application set to "Prompt each time" asks for access. Ends with 0 once the user chose
/// (ChosenLevel: 0 refused, 1 this time, 2 always), with 2 when saving failed.
class CAuthorizationDlg : public AnswerRequiredDialog {
 public:
  explicit CAuthorizationDlg(std::shared_ptr<Application> app, QWidget* parent = nullptr);
  AccessLevel ChosenLevel() const { return level_; }
  Ui::AuthorizationDlg& form() { return ui_; }

 private:
  void Choose(AccessLevel level);
  void Refuse();

  Ui::AuthorizationDlg ui_;
  std::shared_ptr<Application> app_;
  AccessLevel level_ = NoAccess;
};

/// An unknown application asks for the first time. Ends with 0 once the user chose (the
/// application's level tells which; refused, it is not stored), with 2 when saving failed.
class CRegistrationDlg : public AnswerRequiredDialog {
 public:
  explicit CRegistrationDlg(std::shared_ptr<Application> app, QWidget* parent = nullptr);
  AccessLevel ChosenLevel() const { return app_->accessLevel; }
  Ui::RegistrationDlg& form() { return ui_; }

 private:
  void Register(AccessLevel level);

  Ui::RegistrationDlg ui_;
  std::shared_ptr<Application> app_;
};

/// The console's view of one application: 0 saved, 1 cancelled, 2 saving failed.
class CPropertiesDlg : public QDialog {
 public:
  explicit CPropertiesDlg(std::shared_ptr<Application> app, QWidget* parent = nullptr);
  AccessLevel ChosenLevel() const { return level_; }
  Ui::PropertiesDlg& form() { return ui_; }

 protected:
  void reject() override;

 private:
  void ChooseLevel(AccessLevel level, bool focus_login);
  void Save();

  Ui::PropertiesDlg ui_;
  std::shared_ptr<Application> app_;
  AccessLevel level_ = NoAccess;
};

/// The about box: any of the buttons 1 to 7 closes it with its id.
class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* owner = nullptr);
  Ui::AboutDlg& form() { return ui_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  Ui::AboutDlg ui_;
};

}  // namespace kvrlaclient::ui
