/*
 * Draws round antialiased dots by copying small images rendered in advance, one for each sub-pixel
 * position of the centre. The constructor and draw must use the same index, sy * kSteps + sx.
 */
#include "gui/plots/DotStamps.h"

#include <cmath>

#include <QPainter>
#include <QPen>

namespace {
// Where the stamp's pixel (0, 0) lies relative to the pixel holding the centre.
constexpr int kOrigin = 2;
}  // namespace

DotStamps::DotStamps(const QColor& colour) {
  for (int sy = 0; sy < kSteps; ++sy) {
    for (int sx = 0; sx < kSteps; ++sx) {
      QImage stamp(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
      stamp.fill(Qt::transparent);
      QPainter painter(&stamp);
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
      // The centre of each sub-pixel bin, inside the pixel at kOrigin.
      painter.drawPoint(QPointF(kOrigin + (sx + 0.5) / kSteps, kOrigin + (sy + 0.5) / kSteps));
      stamps_[sy * kSteps + sx] = stamp;
    }
  }
}

void DotStamps::draw(QPainter& painter, const QPointF& p, const QSize& bounds) const {
  // Written as a negated condition so that NaN coordinates, which fail every comparison, also
  // return before the casts to int.
  if (!(p.x() > -kSide && p.x() < bounds.width() + kSide && p.y() > -kSide &&
        p.y() < bounds.height() + kSide))
    return;
  // floor keeps the fraction non-negative left of the origin: -0.25 gives pixel -1 and fraction
  // 0.75.
  const double fx = std::floor(p.x()), fy = std::floor(p.y());
  // For a tiny negative coordinate such as -1e-20 the difference rounds to 1.0, and min keeps the
  // index in range.
  const int sx = std::min(kSteps - 1, static_cast<int>((p.x() - fx) * kSteps));
  const int sy = std::min(kSteps - 1, static_cast<int>((p.y() - fy) * kSteps));
  painter.drawImage(QPointF(fx - kOrigin, fy - kOrigin), stamps_[sy * kSteps + sx]);
}

const DotStamps& DotStamps::red() {
  static const DotStamps stamps(QColor(255, 0, 0));
  return stamps;
}

const DotStamps& DotStamps::blue() {
  static const DotStamps stamps(QColor(0, 0, 255));
  return stamps;
}
