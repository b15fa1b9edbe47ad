// Driving the client's dialogs in a test program: one QApplication on Qt's offscreen
// platform, message boxes recorded and answered from a list, and other modal dialogs handed
// to the test while they are open.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace dlgtest {

/// Makes the test program's QApplication (offscreen unless QT_QPA_PLATFORM says otherwise).
void EnsureApplication();

struct SeenBox {
  std::string title;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

/// While it lives: every modal message box is recorded and answered with the next of
/// `answers` (OK when the list is empty and the box has it, else Escape); every other modal
/// dialog that opens is passed to `on_dialog`, which closes it.
class ModalDriver : public QObject {
 public:
  ModalDriver();
  ~ModalDriver() override;
  std::vector<SeenBox> boxes;
  std::deque<QMessageBox::StandardButton> answers;
  std::function<void(QDialog*)> on_dialog;
  /// What had the focus when each box opened (the object name of the focus widget before).
  std::vector<std::string> focus_at_box;

 private:
  void Poll();
  QTimer timer_;
};

/// Runs `dialog` modally; `actions` runs once it is open (the event loop then keeps going
/// until the dialog ends). Returns the end code.
int RunModal(QDialog& dialog, const std::function<void()>& actions);

/// The object name of the widget that has the keyboard focus inside `window` ("" for none).
std::string FocusName(QWidget* window);

}  // namespace dlgtest
