/*
 * Draws one confidence ellipse per image point and describes the nearest one in a tool tip. A
 * cached layout maps image pixels to widget pixels; it is recomputed whenever the image size or
 * the widget size changes, and painting and hit testing both read it. The ellipse scale affects
 * the drawing alone, so the tool tip reports unenlarged figures.
 */
#include "gui/plots/PlotProjectionError.h"

#include <cmath>
#include <limits>

#include <QHelpEvent>
#include <QPainter>

namespace {

// sqrt of the 95 % quantile of chi-square with two degrees of freedom (5.991).
constexpr double kChi2Root95 = 2.4476519360399265;
// pi * 5.991 to two decimals: the 95 % ellipse's area over sigma_min sigma_max.
constexpr double kAreaFactor = 18.82;
// Measured in widget pixels, so the catch area looks the same at any image scale.
constexpr double kNearPixels = 10.0;

}  // namespace

PlotProjectionError::PlotProjectionError(QWidget* parent) : Plot(parent) { setMouseTracking(true); }

void PlotProjectionError::setData(
    libQuorvel::ImageSize size,
    std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>> points) {
  size_ = size;
  points_ = std::move(points);
  // Follow a new image size at once rather than at the next resize.
  updateLayout();
  repaint();
}

void PlotProjectionError::setEllipseScale(double scale) {
  ellipseScale_ = scale;
  repaint();
}

void PlotProjectionError::clear() { points_.clear(); }

void PlotProjectionError::updateLayout() {
  // An 800 x 600 image in a 410 x 310 widget gets scale 400 / 800 = 0.5 and offsets (5, 5), which
  // puts image point (400, 300) at (205, 155). size_ must be assigned before this runs.
  layout_ = PlotGeometry::fitLayout(width(), height(), size_.width, size_.height, margin_);
}

void PlotProjectionError::resizeEvent(QResizeEvent* event) {
  updateLayout();
  Plot::resizeEvent(event);
}

QPointF PlotProjectionError::toWidget(const libQuorvel::Point2& p) const {
  return {p.x * layout_.scale + layout_.offsetX, p.y * layout_.scale + layout_.offsetY};
}

void PlotProjectionError::paintEvent(QPaintEvent*) {
  if (!layout_.valid) return;
  QPainter painter(this);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(toWidget({0.0, 0.0}), toWidget({static_cast<double>(size_.width),
                                                          static_cast<double>(size_.height)})));
  QPen pen(QColor(255, 0, 0), 4);
  pen.setCosmetic(true);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double radius = kChi2Root95 * ellipseScale_ * layout_.scale;
  for (const auto& [point, cov] : points_) {
    // Cholesky factor L of the covariance: the unit circle through L is the
    // set of offsets d with d^T cov^-1 d = 1.
    const double l11 = std::sqrt(cov.xx);
    // For xx = 4, xy = 2, yy = 5 the factor is l11 = 2, l21 = 1, l22 = sqrt(5 - 1) = 2.
    const double l21 = cov.xy / l11;
    // Rounding can push the difference slightly below zero for a nearly degenerate covariance; the
    // clamp then gives a flat ellipse instead of a NaN.
    const double l22 = std::sqrt(std::max(cov.yy - l21 * l21, 0.0));
    const QPointF m = toWidget(point);
    // A zero xx makes l21 infinite or NaN, which turns the product into NaN, so that point is
    // skipped.
    if (!std::isfinite(l11 * l21 * l22 * radius) || !PlotGeometry::isFinite(m)) continue;
    // Maps a circle point (x, y) to (l11 x, l21 x + l22 y) around m. Each call replaces the
    // previous transform, so nothing accumulates from point to point; the cosmetic pen keeps its
    // width despite the stretching.
    painter.setTransform(QTransform(l11, l21, 0.0, l22, m.x(), m.y()));
    painter.setPen(pen);
    painter.drawEllipse(QPointF(0.0, 0.0), radius, radius);
  }
}

QString PlotProjectionError::toolTipText(const QPointF& pos) const {
  if (!layout_.valid || points_.empty()) return {};
  const double x = (pos.x() - layout_.offsetX) / layout_.scale;
  const double y = (pos.y() - layout_.offsetY) / layout_.scale;
  std::size_t nearest = 0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const double dx = points_[i].first.x - x, dy = points_[i].first.y - y;
    if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, nearest = i;
  }
  // The search runs in image pixels, so the radius is converted too: at scale 0.5 it is 20 image
  // pixels.
  const double within = kNearPixels / layout_.scale;
  if (!(best < within * within)) return {};
  const auto& [point, cov] = points_[nearest];
  const double c = (cov.xx + cov.yy) / 2.0;
  // c + d and c - d are the eigenvalues of the covariance, from half its trace and its
  // determinant. For xx = 4, xy = 2, yy = 5: c = 4.5, d = sqrt(20.25 - 16) = 2.06, so the sigmas
  // are about 2.56 and 1.56 and the area is 18.82 * 4 = 75.28.
  const double d = std::sqrt(c * c - (cov.xx * cov.yy - cov.xy * cov.xy));
  const double sigmaMax = std::sqrt(c + d), sigmaMin = std::sqrt(c - d);
  return QStringLiteral(
             "Point:\n(%1, %2)px\n\nσₘᵢₙ: %3px\n\nσₘₐₓ: %4px\n\nArea. 95% ellipse: "
             "%5px\n\nCovariance:\n%6 %7\n%8 %9")
      .arg(QStringLiteral("%1").arg(point.x, 5, 'f', 2),
           QStringLiteral("%1").arg(point.y, 5, 'f', 2),
           QStringLiteral("%1").arg(sigmaMin, 6, 'f', 3),
           QStringLiteral("%1").arg(sigmaMax, 6, 'f', 3),
           QStringLiteral("%1").arg(sigmaMin * kAreaFactor * sigmaMax, 6, 'f', 6),
           QStringLiteral("%1").arg(cov.xx, 4, 'e', 3), QStringLiteral("%1").arg(cov.xy, 4, 'e', 3),
           QStringLiteral("%1").arg(cov.xy, 4, 'e', 3),
           QStringLiteral("%1").arg(cov.yy, 4, 'e', 3));
}

bool PlotProjectionError::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return Plot::event(event);
  const QString text = toolTipText(QPointF(static_cast<QHelpEvent*>(event)->pos()));
  answerToolTip(event, text);
  return !text.isEmpty();
}
