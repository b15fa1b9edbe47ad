/*
 * Runs Qt dialogs without a user: a 5 ms timer in ModalDriver looks for the active modal widget,
 * answers message boxes itself and hands other dialogs to the test's handler. Two dynamic
 * properties coordinate this: `driven` marks a window already dealt with, and `run_by_test` marks
 * the dialog that RunModal executes, which the poll leaves to its own actions. EnsureApplication
 * has to run before a driver or a dialog is made.
 */
#include "dialog_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>

namespace dlgtest {

namespace {

// The offscreen platform reports every window feature it lacks; the rest goes through.
QtMessageHandler previous_handler = nullptr;

void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
  if (previous_handler)
    previous_handler(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

void EnsureApplication() {
  if (QApplication::instance()) return;
  // The last argument 0 keeps a platform already set in the environment, so the same tests can
  // also run on a visible display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Nothing the dialogs show or store may change with the user's locale.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  static int argc = 1;
  static char name[] = "kvrlaclient_dialogs_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // one per process, kept to the end
  QApplication::setQuitOnLastWindowClosed(false);
  previous_handler = qInstallMessageHandler(QuietOffscreen);
  (void)app;
}

ModalDriver::ModalDriver() {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  timer_.start();
}

ModalDriver::~ModalDriver() { timer_.stop(); }

void ModalDriver::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible() || modal->property("driven").toBool()) return;
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    box->setProperty("driven", true);
    boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(), box->standardButtons()});
    QWidget* before = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    focus_at_box.push_back(before && before->focusWidget() ? before->focusWidget()->objectName().toStdString() : "");
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    // button() is null when the box has no such answer; reject() then ends it, so that the code
    // which opened the box can go on.
    if (QAbstractButton* button = box->button(answer))
      button->click();
    else
      box->reject();
    return;
  }
  auto* dialog = qobject_cast<QDialog*>(modal);
  if (!dialog || !dialog->property("run_by_test").isNull()) return;
  // Set before the handler's timer fires, or the next poll 5 ms later would schedule the handler
  // again.
  dialog->setProperty("driven", true);
  // From a timer of its own: what the handler opens in turn is driven by this one.
  QTimer::singleShot(0, dialog, [this, dialog] {
    if (on_dialog)
      on_dialog(dialog);
    else
      dialog->reject();
  });
}

int RunModal(QDialog& dialog, const std::function<void()>& actions) {
  dialog.setProperty("run_by_test", true);
  QTimer::singleShot(0, &dialog, [&dialog, actions] {
    (void)QTest::qWaitForWindowExposed(&dialog, 2000);
    actions();
  });
  return dialog.exec();
}

std::string FocusName(QWidget* window) {
  QWidget* focus = window->focusWidget();
  return focus ? focus->objectName().toStdString() : "";
}

}  // namespace dlgtest
