/*
 * Fills an about box with title, version, maker address and clock picture, and opens the maker's
 * page when one of three controls is clicked. The constructor installs the dialog as event filter
 * on those controls, and eventFilter picks out the clicks. The destructor removes the filters
 * again.
 */
#include "about_form.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QString>
#include <QUrl>

#include "pictures.h"
#include "timesheet/texts.h"
#include "ui_frmAbout.h"
#include "window_place.h"

namespace timesheet::forms {

AboutForm::AboutForm(const VersionInfo& version, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::frmAbout>()) {
  ui_->setupUi(this);
  setWindowIcon(ProgramIcon());
  setWindowTitle(QStringLiteral("About ") + QString::fromUtf8(kProductTitle));
  ui_->lblTitle->setText(QString::fromUtf8(kProductTitle));
  ui_->lblVersion->setText(QString::fromStdString(VersionText(version)));
  ui_->Label1->setText(QString::fromLatin1(kMakerAddress));
  ui_->Picture1->setPixmap(ClockPicture(64));
  for (QWidget* w : {static_cast<QWidget*>(ui_->Label1), static_cast<QWidget*>(ui_->lblDisclaimer),
                     static_cast<QWidget*>(ui_->Picture1)})
    w->installEventFilter(this);
  connect(ui_->cmdOK, &QPushButton::clicked, this, &QDialog::close);
  CenterOnScreen(this);
}

// The controls are children of the dialog and are deleted only by the base class destructor, after
// this body, so they are detached while the dialog is still whole.
AboutForm::~AboutForm() {
  for (QWidget* w : {static_cast<QWidget*>(ui_->Label1), static_cast<QWidget*>(ui_->lblDisclaimer),
                     static_cast<QWidget*>(ui_->Picture1)})
    w->removeEventFilter(this);
}

bool AboutForm::eventFilter(QObject* watched, QEvent* event) {
  // A click: the button goes up over the control it went down on.
  auto* widget = qobject_cast<QWidget*>(watched);
  // Qt sends the release to the control that took the press, even outside it, so the rectangle
  // test drops a press that was dragged away.
  if (event->type() == QEvent::MouseButtonRelease && widget &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      widget->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    // The about box stays open while the browser shows the page.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerAddress)));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

QLabel* AboutForm::Label(const char* name) const { return findChild<QLabel*>(QString::fromLatin1(name)); }
QPushButton* AboutForm::cmdOK() const { return ui_->cmdOK; }

}  // namespace timesheet::forms
