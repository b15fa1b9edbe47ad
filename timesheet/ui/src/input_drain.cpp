#include "input_drain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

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

class InputSwallower : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override { return IsUserInput(event->type()); }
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

}  // namespace timesheet::forms
