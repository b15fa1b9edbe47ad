/*
 * Drives real forms from test code. EnsureApplication has to run first, since the other helpers
 * need Qt's application object. Tests then activate a window and type into its widgets, while a
 * timer answers message boxes and a handler collects opened URLs.
 */
#include "qt_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <cstdlib>

namespace formstest {

void EnsureApplication() {
  if (QApplication::instance()) return;
  // The final 0 keeps a value already set. Both variables must be in place before QApplication is
  // constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt puts the process under the user's locale; a German one writes 7,5. Nothing the forms
  // show or send may change with it.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // QApplication keeps references to these, so they must outlive it.
  static int argc = 1;
  static char name[] = "timesheet_forms_tests";
  static char* argv[] = {name, nullptr};
  // Lives until the program ends: Qt allows one application object per process.
  static QApplication* app = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  (void)app;
}

BoxAnswerer::BoxAnswerer() {
  // A modal box blocks its caller in a nested event loop, where this timer still fires.
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  timer_.start();
}

BoxAnswerer::~BoxAnswerer() { timer_.stop(); }

void BoxAnswerer::Poll() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
    // Set before on_box, so a poll during that callback skips this box.
    box->setProperty("answered", true);
    boxes_.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
    if (on_box) on_box(box);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->done(0);
  }
}

UrlRecorder::UrlRecorder() {
  // Qt finds the slot by name at run time; renaming Open would still compile.
  QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
  QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
}

UrlRecorder::~UrlRecorder() {
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void UrlRecorder::Open(const QUrl& url) { urls_.push_back(url); }

bool Activate(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
  // False if the window is not active within 2000 ms.
  return QTest::qWaitForWindowActive(window, 2000);
}

void FocusOn(QWidget* widget) {
  widget->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
}

void TypeInto(QWidget* widget, const QString& text) {
  FocusOn(widget);
  QWidget* target = widget;
  // An editable combo box takes text through its inner line edit.
  if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit()) target = combo->lineEdit();
  if (auto* edit = qobject_cast<QLineEdit*>(target)) edit->clear();
  QTest::keyClicks(target, text);
}

}  // namespace formstest
