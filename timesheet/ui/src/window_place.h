// Windows open in the middle of the screen, as the program's users know them.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace timesheet::forms {

inline void CenterOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The size the form was designed with, grown to what its layout needs.
  window->resize(window->size().expandedTo(window->minimumSizeHint()));
  const QRect area = screen->availableGeometry();
  QRect frame = window->frameGeometry();
  frame.moveCenter(area.center());
  window->move(frame.topLeft().x() < area.left() ? area.left() : frame.topLeft().x(),
               frame.topLeft().y() < area.top() ? area.top() : frame.topLeft().y());
}

}  // namespace timesheet::forms
