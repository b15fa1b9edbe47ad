/*
 * Shows a QMessageBox built on the stack and holds the caller in exec() until the user answers;
 * the program's other events go on running meanwhile, so callers must be ready for them.
 */
#include "message_box.h"

#include <QMessageBox>
#include <QString>

namespace timesheet::forms {

namespace {

QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Exclamation:
      return QMessageBox::Warning;
    case MessageIcon::Critical:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// A string_view need not end in a zero byte, so the length goes along.
QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

void ShowMessageBox(std::string_view text, std::string_view title, MessageIcon icon, QWidget* parent) {
  QMessageBox box(ToQt(icon), FromUtf8(title), FromUtf8(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace timesheet::forms
