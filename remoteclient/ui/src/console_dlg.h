// The console: the known applications with their levels, and the current server.
#pragma once

#include <QDialog>
#include <memory>

#include "kvrlaclient/data_manager.h"
#include "ui_ConsoleDlg.h"

class QCloseEvent;
class QTreeWidgetItem;

namespace kvrlaclient::ui {

/// Modeless; deletes itself when closed. Holds a module lock and the store's notices while
/// its window exists.
class CConsoleDlg : public QDialog {
 public:
  /// Opens a console; null when it could not be filled (the user was told, it is gone).
  static CConsoleDlg* Open();
  ~CConsoleDlg() override;
  Ui::ConsoleDlg& form() { return ui_; }

  void OnProperties();
  void OnRemove();
  void OnChangeSettings();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  CConsoleDlg();
  bool Fill();
  bool ShowServer();
  void OnApplicationChanged(ApplicationChange change, const std::shared_ptr<Application>& app);
  void AfterRowsChanged();
  std::shared_ptr<Application> SelectedApplication() const;
  QTreeWidgetItem* RowOf(const std::shared_ptr<Application>& app) const;
  void InsertRow(const std::shared_ptr<Application>& app);

  Ui::ConsoleDlg ui_;
};

}  // namespace kvrlaclient::ui
