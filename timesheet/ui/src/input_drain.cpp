#include "input_drain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace timesheet::forms {

namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

// The windows and widgets whose close requests wait for the handler to finish.
std::vector<QPointer<QObject>>& HeldCloses() {
  static std::vector<QPointer<QObject>> held;  // the user-interface thread's only
  return held;
}

class InputSwallower : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      HeldCloses().emplace_back(target);
      return true;
    }
    return IsUserInput(event->type());
  }
};

}  // namespace

void DiscardQueuedInput() {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  InputSwallower swallower;
  app->installEventFilter(&swallower);
  // sync() delivers what Qt has queued, makes a round trip to the window system so that
  // everything the user did until now has arrived, and delivers that too: all of it meets
  // the filter.
  if (qobject_cast<QGuiApplication*>(app))
    QGuiApplication::sync();
  else
    QCoreApplication::processEvents();
  app->removeEventFilter(&swallower);
}

void ReplayHeldCloses() {
  std::vector<QPointer<QObject>> held;
  held.swap(HeldCloses());
  for (const QPointer<QObject>& target : held) {
    // Run from the event loop, after the handler has returned.
    QTimer::singleShot(0, [target] {
      if (auto* widget = qobject_cast<QWidget*>(target.data())) {
        widget->close();
        return;
      }
      auto* window = qobject_cast<QWindow*>(target.data());
      if (!window) return;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) {
          top->close();
          return;
        }
      window->close();
    });
  }
}

}  // namespace timesheet::forms
