// The program's pictures, drawn rather than shipped: a plain clock face for the window
// icons, the splash logo and the about box.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace timesheet::forms {

QPixmap ClockPicture(int size);
QIcon ProgramIcon();

}  // namespace timesheet::forms
