#include "shutdown.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "kvrlaclient/server_locks.h"

namespace kvrlaclient::ui {

namespace {

// Wakes the monitor once when the modal dialog it watches is hidden or goes, so that a quit the
// dialog held off is asked again then, and not at every quiet time while the dialog is open.
class QuitAfterDialog final : public QObject {
 public:
  explicit QuitAfterDialog(QWidget* dialog) : QObject(dialog) {
    setObjectName(kName);
    dialog->installEventFilter(this);
  }
  ~QuitAfterDialog() override { Wake(); }

  // One watcher a dialog, however often the quit is refused meanwhile.
  static void Watch(QWidget* dialog) {
    if (!dialog->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) new QuitAfterDialog(dialog);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && watched == parent()) {
      watched->removeEventFilter(this);
      setObjectName(QString());  // a dialog shown again gets a watcher of its own
      Wake();
      deleteLater();
    }
    return false;
  }

 private:
  void Wake() {
    if (woken_) return;
    woken_ = true;
    ProcessServerLocks().Wake();
  }

  static constexpr char kName[] = "kvrlaclient-quit-after-dialog";
  bool woken_ = false;
};

}  // namespace

bool StartShutdownMonitor() {
  return ProcessServerLocks().StartMonitor([] {
    QMetaObject::invokeMethod(qApp, [] { QuitWhenIdle(); }, Qt::QueuedConnection);
  });
}

void QuitWhenIdle() {
  ServerLocks& locks = ProcessServerLocks();
  // A lock taken since the monitor looked: its release wakes the monitor again.
  if (locks.Count() != 0) return;
  // Qt's own quit would ask every window to close, and a dialog may refuse or ask the user.
  if (QWidget* dialog = QApplication::activeModalWidget()) {
    QuitAfterDialog::Watch(dialog);
    return;
  }
  QCoreApplication::exit(0);
}

}  // namespace kvrlaclient::ui
