#include "shutdown.h"

#include <QApplication>

#include "kvrlaclient/server_locks.h"

namespace kvrlaclient::ui {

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
  if (QApplication::activeModalWidget()) {
    locks.Wake();
    return;
  }
  QCoreApplication::exit(0);
}

}  // namespace kvrlaclient::ui
