// The dialogs about the server: setup, server settings, and the two discovery results.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "kvrlaclient/dialog_logic.h"
#include "kvrlaclient/discovery.h"
#include "ui_DiscoveryDlg.h"
#include "ui_NoServerDlg.h"
#include "ui_ServerSettingsDlg.h"
#include "ui_SetupDlg.h"

class QCloseEvent;
class QLineEdit;
class QPushButton;

namespace kvrlaclient::ui {

/// Asks for the server when the client knows none: 0 saved, 1 cancelled, 2 saving failed;
/// the close box, once confirmed, ends with 0. Holds a module lock while it exists.
class SetupDlg : public QDialog {
 public:
  explicit SetupDlg(bool data_damaged);
  ~SetupDlg() override;
  Ui::SetupDlg& form() { return ui_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void OnOk();

  Ui::SetupDlg ui_;
};

/// Changes server name and port: 0 saved, 1 cancelled, 2 saving failed. A port of -1 takes
/// both from the store.
class CServerSettingsDlg : public QDialog {
 public:
  explicit CServerSettingsDlg(QWidget* parent, std::string server = {}, std::int32_t port = -1,
                              bool cancel_allowed = true);
  Ui::ServerSettingsDlg& form() { return ui_; }

 protected:
  void reject() override;

 private:
  void OnOk();

  Ui::ServerSettingsDlg ui_;
};

/// The servers that answered: 1 one was chosen (Chosen), 2 cancelled.
class CServerDiscoveryDlg : public QDialog {
 public:
  CServerDiscoveryDlg(std::vector<ServerInfo> servers, QWidget* parent);
  const ServerInfo& Chosen() const { return chosen_; }
  Ui::DiscoveryDlg& form() { return ui_; }

 protected:
  void reject() override;

 private:
  void OnOk();

  Ui::DiscoveryDlg ui_;
  std::vector<ServerInfo> servers_;
  ServerInfo chosen_;
};

/// Nobody answered: ends with 2.
class CNoServerDlg : public QDialog {
 public:
  explicit CNoServerDlg(QWidget* parent);
  Ui::NoServerDlg& form() { return ui_; }

 protected:
  void reject() override;

 private:
  Ui::NoServerDlg ui_;
};

}  // namespace kvrlaclient::ui
