// The program's modal message boxes: one OK button, plain text (a job name with "<" in it is
// shown as typed), modal for the whole program.
#pragma once

#include <string_view>

#include "timesheet/ui.h"

class QWidget;

namespace timesheet::forms {

void ShowMessageBox(std::string_view text, std::string_view title, MessageIcon icon, QWidget* parent = nullptr);

}  // namespace timesheet::forms
