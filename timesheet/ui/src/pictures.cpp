/*
 * Paints a clock face with its lengths as fractions of the asked size, and puts five separately
 * drawn sizes into the icon. A QPixmap needs the application object, so that must exist before
 * either function is called.
 */
#include "pictures.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPointF>

namespace timesheet::forms {

QPixmap ClockPicture(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  const QPointF centre(s / 2, s / 2);
  // The margin leaves room for the rim, half of which lies outside the radius: at size 32 the
  // radius is 14 and the pen 2 wide, so the outer edge is at 15 of 16.
  const qreal radius = s / 2 - s / 16;
  p.setPen(QPen(QColor(40, 70, 110), s / 16));
  p.setBrush(QColor(240, 244, 248));
  p.drawEllipse(centre, radius, radius);
  // Hour marks at 12, 3, 6 and 9.
  p.setPen(QPen(QColor(40, 70, 110), s / 24, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 4; ++i) {
    p.save();
    p.translate(centre);
    p.rotate(90.0 * i);
    p.drawLine(QPointF(0, -radius * 0.85), QPointF(0, -radius * 0.68));
    p.restore();
  }
  // Hands at ten past ten.
  p.setPen(QPen(QColor(30, 30, 30), s / 14, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre, centre + QPointF(-radius * 0.35, -radius * 0.25));
  p.setPen(QPen(QColor(30, 30, 30), s / 20, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre, centre + QPointF(radius * 0.45, -radius * 0.45));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(180, 40, 40));
  p.drawEllipse(centre, s / 18, s / 18);
  return pixmap;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(ClockPicture(size));
  return icon;
}

}  // namespace timesheet::forms
