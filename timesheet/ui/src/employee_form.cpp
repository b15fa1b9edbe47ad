#include "employee_form.h"

#include <QComboBox>
#include <QPushButton>
#include <QString>

#include "pictures.h"
#include "ui_frmEmployee.h"
#include "window_place.h"

namespace timesheet::forms {

EmployeeForm::EmployeeForm(std::function<void(const std::string&)> on_ok, std::function<void()> on_cancel,
                           QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::frmEmployee>()),
      on_ok_(std::move(on_ok)),
      on_cancel_(std::move(on_cancel)) {
  ui_->setupUi(this);
  setWindowIcon(ProgramIcon());
  // A typed name stays exactly as typed: no completion from the list.
  ui_->cmbEmployee->setCompleter(nullptr);
  connect(ui_->cmdOK, &QPushButton::clicked, this, [this] {
    if (on_ok_) on_ok_(ui_->cmbEmployee->currentText().toStdString());
  });
  connect(ui_->cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
  CenterOnScreen(this);
}

EmployeeForm::~EmployeeForm() = default;

void EmployeeForm::SetNames(const std::vector<std::string>& names) {
  for (const auto& name : names) ui_->cmbEmployee->addItem(QString::fromStdString(name));
  // The list is filled; the box itself starts empty.
  ui_->cmbEmployee->setCurrentIndex(-1);
  ui_->cmbEmployee->setEditText(QString());
}

void EmployeeForm::reject() {
  // The program ends; the window is not merely hidden (the splash would be left alone).
  if (on_cancel_) on_cancel_();
}

QComboBox* EmployeeForm::cmbEmployee() const { return ui_->cmbEmployee; }
QPushButton* EmployeeForm::cmdOK() const { return ui_->cmdOK; }
QPushButton* EmployeeForm::cmdCancel() const { return ui_->cmdCancel; }

}  // namespace timesheet::forms
