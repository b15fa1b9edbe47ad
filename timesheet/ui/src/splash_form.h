// frmSplash: the first window of every run; start-up reports its progress in lblStatus.
#pragma once

#include <QWidget>
#include <memory>
#include <string_view>

#include "version_info.h"

namespace Ui {
class frmSplash;
}
class QLabel;

namespace timesheet::forms {

class SplashForm : public QWidget {
  Q_OBJECT
 public:
  explicit SplashForm(QWidget* parent = nullptr);
  ~SplashForm() override;

  /// lblVersion, lblProductName, lblCopyright and lblCompany.
  void SetTexts(const VersionInfo& version);
  /// lblStatus, painted at once (start-up runs without letting events through).
  void SetStatus(std::string_view text);

  QLabel* Label(const char* name) const;

 private:
  std::unique_ptr<Ui::frmSplash> ui_;
};

}  // namespace timesheet::forms
