// frmAbout: title, version, a notice and the maker's web address, which opens in the
// desktop's web browser.
#pragma once

#include <QDialog>
#include <memory>

#include "version_info.h"

namespace Ui {
class frmAbout;
}
class QLabel;
class QPushButton;

namespace timesheet::forms {

inline constexpr char kMakerAddress[] = "http://www.orvane.invalid/";

class AboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit AboutForm(const VersionInfo& version, QWidget* parent = nullptr);
  ~AboutForm() override;

  QLabel* Label(const char* name) const;
  QPushButton* cmdOK() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<Ui::frmAbout> ui_;
};

}  // namespace timesheet::forms
