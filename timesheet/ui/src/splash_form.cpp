#include "splash_form.h"

#include <QLabel>
#include <QString>

#include "pictures.h"
#include "timesheet/texts.h"
#include "ui_frmSplash.h"
#include "window_place.h"

namespace timesheet::forms {

SplashForm::SplashForm(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::frmSplash>()) {
  ui_->setupUi(this);
  // A plain borderless window, not a window-manager splash that stays on top: the name
  // choice of the first run must come up in front of it.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowIcon(ProgramIcon());
  ui_->imgLogo->setPixmap(ClockPicture(96));
}

SplashForm::~SplashForm() = default;

void SplashForm::SetTexts(const VersionInfo& version) {
  ui_->lblVersion->setText(QString::fromStdString(VersionText(version)));
  ui_->lblProductName->setText(QString::fromUtf8(kProductTitle));
  ui_->lblCopyright->setText(QString::fromStdString(version.copyright));
  ui_->lblCompany->setText(QString::fromStdString(version.company));
  CenterOnScreen(this);
}

void SplashForm::SetStatus(std::string_view text) {
  ui_->lblStatus->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (isVisible()) repaint();
}

QLabel* SplashForm::Label(const char* name) const { return findChild<QLabel*>(QString::fromLatin1(name)); }

}  // namespace timesheet::forms
