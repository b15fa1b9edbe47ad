/*
 * Shows the known applications in a list that follows the store. Open() builds, fills and shows
 * the window; after that, rows are added, refreshed and removed in OnApplicationChanged(), which
 * the store calls through the notice set in the constructor. The button handlers act on the
 * selected row's application and leave changes of the rows to that notice. Rows are found by
 * pointer, so a notice must carry the same Application object that the row was made from.
 */
#include "console_dlg.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTreeWidgetItem>

#include "app_dialogs.h"
#include "dialog_support.h"
#include "kvrlaclient/dialog_logic.h"
#include "kvrlaclient/logger.h"
#include "kvrlaclient/utilities.h"
#include "server_dialogs.h"

namespace kvrlaclient::ui {

namespace {

// A row of the list carries its application.
class ApplicationRow : public QTreeWidgetItem {
 public:
  explicit ApplicationRow(std::shared_ptr<Application> app) : app_(std::move(app)) { Refresh(); }
  void Refresh() {
    setText(0, FromUtf8(app_->name));
    setText(1, FromUtf8(AccessLevelText(app_->accessLevel)));
  }
  const std::shared_ptr<Application>& app() const { return app_; }

 private:
  std::shared_ptr<Application> app_;
};

}  // namespace

CConsoleDlg* CConsoleDlg::Open() {
  auto* console = new CConsoleDlg();
  // The box has the console as its parent, so the delete comes after it. The destructor then gives
  // back the module lock and the notices taken in the constructor.
  if (!console->Fill()) {
    ShowBox(console, "Initialization Problem.  Unable to continue.", QMessageBox::Critical);
    delete console;
    return nullptr;
  }
  console->show();
  return console;
}

CConsoleDlg::CConsoleDlg() {
  LockModule();
  Logger::Instance().Debug("CConsoleDlg - InitDialog Locked.");
  // Closing deletes the console, so a pointer from Open() is good only while the window is open.
  setAttribute(Qt::WA_DeleteOnClose);
  ui_.setupUi(this);
  // Both notices capture this, so the destructor must empty them before the object is gone. A
  // queued call still pending at that time is dropped by Qt, because the console is its context
  // object.
  DataManager& store = DataManager::GetInstance();
  // The store waits for an application notice; a server notice is queued.
  store.SetServerNotice([this] { QMetaObject::invokeMethod(this, [this] { ShowServer(); }, Qt::QueuedConnection); });
  store.SetApplicationNotice(
      [this](ApplicationChange change, const std::shared_ptr<Application>& app) { OnApplicationChanged(change, app); });
  SetUpClientDialog(this);
  ui_.id267->header()->setStretchLastSection(false);
  ui_.id267->setColumnWidth(0, 175);
  ui_.id267->setColumnWidth(1, 125);
  connect(ui_.id204, &QPushButton::clicked, this, [this] { OnProperties(); });
  connect(ui_.id267, &QTreeWidget::itemDoubleClicked, this, [this] { OnProperties(); });
  connect(ui_.id205, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(ui_.id207, &QPushButton::clicked, this, [this] { OnChangeSettings(); });
  connect(ui_.id2, &QPushButton::clicked, this, [this] { close(); });
  connect(ui_.id212, &QPushButton::clicked, this, [] { ShowHelp(kHelpConsole); });
}

CConsoleDlg::~CConsoleDlg() {
  DataManager& store = DataManager::GetInstance();
  store.SetServerNotice({});
  store.SetApplicationNotice({});
  UnlockModule();
  Logger::Instance().Debug("CConsoleDlg - Destroy UNLocked.");
}

bool CConsoleDlg::Fill() {
  for (const auto& app : DataManager::GetInstance().Applications()) InsertRow(app);
  if (!ShowServer()) return false;
  const int rows = ui_.id267->topLevelItemCount();
  // A single row is selected at once, so Properties and Remove work without a click.
  if (rows == 1) ui_.id267->setCurrentItem(ui_.id267->topLevelItem(0));
  ui_.id204->setEnabled(rows > 0);
  ui_.id205->setEnabled(rows > 0);
  return true;
}

bool CConsoleDlg::ShowServer() {
  std::string name;
  int port = -1;
  // On failure the labels keep their old text. Fill() turns the false into a failed Open(), while
  // the queued server notice ignores it.
  if (!DataManager::GetInstance().GetRemoteConnection(name, port)) return false;
  ui_.id265->setText(FromUtf8(name));
  ui_.id268->setText(QString::number(static_cast<std::uint32_t>(port)));
  return true;
}

void CConsoleDlg::InsertRow(const std::shared_ptr<Application>& app) {
  // Index 0 puts the newest row on top: A, B and C inserted in turn read C, B, A unless the tree
  // sorts itself.
  ui_.id267->insertTopLevelItem(0, new ApplicationRow(app));
}

QTreeWidgetItem* CConsoleDlg::RowOf(const std::shared_ptr<Application>& app) const {
  for (int i = 0; i < ui_.id267->topLevelItemCount(); ++i) {
    // The cast holds because InsertRow() adds nothing but ApplicationRow items; another kind of
    // top-level item would break it here and in SelectedApplication().
    auto* row = static_cast<ApplicationRow*>(ui_.id267->topLevelItem(i));
    if (row->app() == app) return row;
  }
  return nullptr;
}

std::shared_ptr<Application> CConsoleDlg::SelectedApplication() const {
  const QList<QTreeWidgetItem*> selected = ui_.id267->selectedItems();
  if (selected.isEmpty()) return nullptr;
  return static_cast<ApplicationRow*>(selected.front())->app();
}

void CConsoleDlg::OnApplicationChanged(ApplicationChange change, const std::shared_ptr<Application>& app) {
  if (!app) return;
  switch (change) {
    case AppAdded:
      InsertRow(app);
      break;
    case AppModified:
      if (auto* row = RowOf(app)) static_cast<ApplicationRow*>(row)->Refresh();
      break;
    case AppDeleted:
      // Deleting an item also takes it out of the tree. For an application without a row this
      // deletes null, which does nothing.
      delete RowOf(app);
      break;
  }
  AfterRowsChanged();
}

void CConsoleDlg::AfterRowsChanged() {
  const int rows = ui_.id267->topLevelItemCount();
  ui_.id204->setEnabled(rows > 0);
  ui_.id205->setEnabled(rows > 0);
  if (rows == 0) {
    ui_.id207->setFocus();
    return;
  }
  if (rows == 1) ui_.id267->setCurrentItem(ui_.id267->topLevelItem(0));
  ui_.id267->setFocus();
}

void CConsoleDlg::OnProperties() {
  const std::shared_ptr<Application> selected = SelectedApplication();
  if (!selected) {
    ShowBox(this, "Please select an application from the list.", QMessageBox::Information);
    return;
  }
  DataManager& store = DataManager::GetInstance();
  // Looked up again by key, as the record may have gone since its row was filled; then no dialog
  // opens and the focus returns to the list.
  const std::shared_ptr<Application> app = store.FindApplication(selected->key);
  if (app) {
    // A successful LockUI() needs its UnlockUI(). exec() returns once the dialog is closed, so the
    // lock covers the whole edit.
    if (!store.LockUI(this)) {
      ShowBox(this,
              "Please close the Application Authorization or Application Registration dialog box before proceeding.",
              QMessageBox::Information);
    } else {
      CPropertiesDlg properties(app, this);
      properties.exec();
      store.UnlockUI(this);
    }
  }
  ui_.id267->setFocus();
}

void CConsoleDlg::OnRemove() {
  const std::shared_ptr<Application> app = SelectedApplication();
  if (!app) {
    ShowBox(this, "Please select an application from the list.", QMessageBox::Information);
    return;
  }
  if (!AskYesNo(this, "Are you sure you want to remove application '" + app->name + "' from the list?")) return;
  // The row isn't deleted here but when the store reports AppDeleted. The local shared pointer
  // keeps the record alive during the call.
  if (!DataManager::GetInstance().DeleteApplication(app->key))
    ShowBox(this, "Error occurred removing application.", QMessageBox::Critical);
  if (ui_.id267->topLevelItemCount() == 0) AfterRowsChanged();
}

void CConsoleDlg::OnChangeSettings() {
  CServerSettingsDlg settings(this);
  settings.exec();
  ui_.id267->setFocus();
}

void CConsoleDlg::closeEvent(QCloseEvent* event) {
  Logger::Instance().Debug("CConsoleDlg - Close.");
  // Accepted directly, because QDialog's own handler would call reject(), which here calls close()
  // again.
  event->accept();
}

// Escape is the "&Exit" button.
void CConsoleDlg::reject() { close(); }

}  // namespace kvrlaclient::ui
