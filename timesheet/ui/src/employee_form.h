// frmEmployee: the first-run name choice.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class frmEmployee;
}
class QComboBox;
class QPushButton;

namespace timesheet::forms {

class EmployeeForm : public QDialog {
  Q_OBJECT
 public:
  /// `on_ok` gets the text that cmbEmployee shows (picked, typed or empty); `on_cancel`
  /// runs for Cancel, Escape and the window's close box alike.
  EmployeeForm(std::function<void(const std::string&)> on_ok, std::function<void()> on_cancel,
               QWidget* parent = nullptr);
  ~EmployeeForm() override;

  void SetNames(const std::vector<std::string>& names);

  QComboBox* cmbEmployee() const;
  QPushButton* cmdOK() const;
  QPushButton* cmdCancel() const;

 public Q_SLOTS:
  void reject() override;

 private:
  std::unique_ptr<Ui::frmEmployee> ui_;
  std::function<void(const std::string&)> on_ok_;
  std::function<void()> on_cancel_;
};

}  // namespace timesheet::forms
