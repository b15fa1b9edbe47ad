// Windows open in the middle of the screen, as the program's users know them.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QSize>
#include <QWidget>

namespace timesheet::forms {

inline void CenterOnScreen(QWidget* window, QSize wanted = QSize()) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The native window exists from here on, so platforms that know their window frames
  // before the window is shown count them in the frame geometry below.
  (void)window->winId();
  // The size the form was designed with, grown to what its layout needs (or to `wanted`),
  // but never beyond the area that the screen's panels leave free: a form that does not
  // fit there scrolls instead of losing its lower part off the screen.
  const QSize decoration = window->frameGeometry().size() - window->size();
  const QSize size = window->size().expandedTo(window->minimumSizeHint()).expandedTo(wanted);
  window->resize(size.boundedTo(area.size() - decoration));
  QRect frame = window->frameGeometry();
  frame.moveCenter(area.center());
  window->move(frame.topLeft().x() < area.left() ? area.left() : frame.topLeft().x(),
               frame.topLeft().y() < area.top() ? area.top() : frame.topLeft().y());
}

}  // namespace timesheet::forms
