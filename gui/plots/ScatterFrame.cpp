/*
 * Converts between point coordinates and widget pixels, draws the axes and finds the point nearest
 * a position. The maxima collected by include fix the scale, and it is computed anew from them on
 * each call, so all points must be included before the first one is mapped.
 */
#include "gui/plots/ScatterFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QPainter>

#include "gui/plots/PlotGeometry.h"

namespace {
constexpr double kTickLength = 5.0;
constexpr double kNearPixels = 10.0;
}  // namespace

void ScatterFrame::include(double x, double y) {
  if (std::isfinite(x)) maximumX = std::max(maximumX, std::abs(x));
  if (std::isfinite(y)) maximumY = std::max(maximumY, std::abs(y));
}

// The tighter direction decides: for a 405 x 205 widget, margin 5 and maxima 2 and 1, both give
// 100 pixels per unit.
double ScatterFrame::scale(const QSize& widget) const {
  return std::min((widget.height() - margin) / (2.0 * maximumY),
                  (widget.width() - margin) / (2.0 * maximumX));
}

QPointF ScatterFrame::toWidget(const QSize& widget, double x, double y) const {
  const double s = scale(widget);
  return {widget.width() / 2.0 + s * x, widget.height() / 2.0 - s * y};
}

QPointF ScatterFrame::toPoint(const QSize& widget, const QPointF& pixel) const {
  const double s = scale(widget);
  return {(pixel.x() - widget.width() / 2.0) / s, -(pixel.y() - widget.height() / 2.0) / s};
}

void ScatterFrame::drawAxes(QPainter& painter, const QSize& widget) const {
  const double w = widget.width(), h = widget.height();
  painter.drawLine(QPointF(0.0, h / 2.0), QPointF(w, h / 2.0));
  painter.drawLine(QPointF(w / 2.0, 0.0), QPointF(w / 2.0, h));
  const double s = scale(widget);
  // A largest |x| of 2.57 gives floor(25.7) / 100 = 0.25; below 0.1 the step is 0 and no ticks
  // follow.
  const double step = std::floor(10.0 * maximumX) * 0.01;
  if (!std::isfinite(s) || !(s > 0.0) || !(step > 0.0)) return;
  int n = 0, m = 0;
  if (!PlotGeometry::floorToInt(w / (s * step), n) || !PlotGeometry::floorToInt(h / (s * step), m))
    return;
  n = std::min(n, PlotGeometry::kMaxTicks);
  m = std::min(m, PlotGeometry::kMaxTicks);
  // Runs a full widget's worth of steps to either side of the origin, so the outer ticks fall
  // outside and are clipped.
  for (int i = -n; i <= n; ++i) {
    const QPointF p = toWidget(widget, i * step, 0.0);
    painter.drawLine(p, p - QPointF(0.0, kTickLength));
  }
  for (int i = -m; i <= m; ++i) {
    const QPointF p = toWidget(widget, 0.0, i * step);
    painter.drawLine(p, p + QPointF(kTickLength, 0.0));
  }
}

ScatterFrame::Nearest::Nearest(const ScatterFrame& frame, const QSize& widget, const QPointF& pixel)
    : scale_(frame.scale(widget)),
      point_(frame.toPoint(widget, pixel)),
      best_(std::numeric_limits<double>::infinity()) {}

// Keeps only the address of the text, so the string must live until text() is called.
void ScatterFrame::Nearest::offer(const libQuorvel::Point2& p, const QString& text) {
  const double dx = p.x - point_.x(), dy = p.y - point_.y();
  if (dx * dx + dy * dy < best_) best_ = dx * dx + dy * dy, text_ = &text;
}

QString ScatterFrame::Nearest::text() const {
  if (!text_ || !std::isfinite(scale_)) return {};
  // The pixel radius in point units: at 100 pixels per unit it is 0.1, compared as 0.01 against
  // the squared distance.
  const double within = kNearPixels / scale_;
  return best_ < within * within ? *text_ : QString();
}
