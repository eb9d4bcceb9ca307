#include "gui/plots/PlotFeatures.h"

#include <algorithm>
#include <cmath>

#include <QHelpEvent>
#include <QPainter>

#include "model/Numerics.h"

namespace {

constexpr double kBoxPadding = 1.1;        // the box is 10 % larger than the points' extent
constexpr double kNearSquaredPixels = 10;  // about 3.2 px around a feature
constexpr double kFlatExtent = 0.01;       // metres, for a box without width and height

void widen(double& lo, double& hi) {
  const double c = (lo + hi) / 2.0;
  lo = c - (c - lo) * kBoxPadding;
  hi = c + (hi - c) * kBoxPadding;
}

}  // namespace

PlotFeatures::PlotFeatures(QWidget* parent) : Plot(parent) { setMouseTracking(true); }

void PlotFeatures::setData(std::vector<libQuorvel::Point3> points,
                           std::vector<std::vector<libQuorvel::Point2>> residuals) {
  points_ = std::move(points);
  residuals_ = std::move(residuals);
  // One residual list per point; a shorter list leaves the last points bare.
  residuals_.resize(points_.size());
  minX_ = minY_ = minZ_ = std::numeric_limits<double>::max();
  maxX_ = maxY_ = maxZ_ = -std::numeric_limits<double>::max();
  for (const libQuorvel::Point3& p : points_) {
    minX_ = std::min(minX_, p.x), maxX_ = std::max(maxX_, p.x);
    minY_ = std::min(minY_, p.y), maxY_ = std::max(maxY_, p.y);
    minZ_ = std::min(minZ_, p.z), maxZ_ = std::max(maxZ_, p.z);
  }
  widen(minX_, maxX_);
  widen(minY_, maxY_);
  widen(minZ_, maxZ_);
  // Features on one line (or one feature) span no area: give the flat side
  // the other side's extent, or a centimetre, so the points still show.
  const double bw = maxX_ - minX_, bh = maxY_ - minY_;
  const double fallback = bw > 0.0 ? bw : (bh > 0.0 ? bh : kFlatExtent);
  if (!points_.empty() && !(bw > 0.0)) minX_ -= fallback / 2.0, maxX_ += fallback / 2.0;
  if (!points_.empty() && !(bh > 0.0)) minY_ -= fallback / 2.0, maxY_ += fallback / 2.0;
  // The layout follows the new box at once, so data arriving after the
  // first show is not drawn in the frame of the old data.
  updateLayout();
  repaint();
}

void PlotFeatures::setErrorScale(double scale) {
  errorScale_ = scale;
  repaint();
}

void PlotFeatures::updateLayout() {
  layout_ = PlotGeometry::fitLayout(width(), height(), maxX_ - minX_, maxY_ - minY_, margin_);
}

void PlotFeatures::resizeEvent(QResizeEvent* event) {
  updateLayout();
  Plot::resizeEvent(event);
}

QPointF PlotFeatures::toWidget(const libQuorvel::Point3& p) const {
  return {(p.x - minX_) * layout_.scale + layout_.offsetX,
          (p.y - minY_) * layout_.scale + layout_.offsetY};
}

void PlotFeatures::paintEvent(QPaintEvent*) {
  if (!layout_.valid || points_.empty()) return;
  QPainter painter(this);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(toWidget({minX_, minY_, 0.0}), toWidget({maxX_, maxY_, 0.0})));
  painter.setPen(QPen(QColor(255, 0, 0), 1, Qt::SolidLine, Qt::RoundCap));
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const QPointF from = toWidget(points_[i]);
    if (!PlotGeometry::isFinite(from)) continue;
    for (const libQuorvel::Point2& r : residuals_[i]) {
      const QPointF to = from + errorScale_ * QPointF(r.x, r.y);
      if (PlotGeometry::isFinite(to)) painter.drawLine(from, to);
    }
  }
}

QString PlotFeatures::toolTipText(const QPointF& pos) const {
  if (!layout_.valid || points_.empty()) return {};
  std::size_t nearest = 0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const QPointF d = toWidget(points_[i]) - pos;
    const double squared = d.x() * d.x() + d.y() * d.y();
    if (squared < best) best = squared, nearest = i;
  }
  if (!(best < kNearSquaredPixels)) return {};
  std::vector<double> lengths;
  double sum = 0.0, squares = 0.0;
  for (const libQuorvel::Point2& r : residuals_[nearest]) {
    const double length = std::sqrt(r.x * r.x + r.y * r.y);
    lengths.push_back(length);
    sum += length;
    squares += length * length;
  }
  const double n = static_cast<double>(lengths.size());
  const libQuorvel::Point3& p = points_[nearest];
  const auto fixed = [](double v) { return QString::number(v, 'f', 3); };
  return QStringLiteral(
             "Id: %1\no: [%2; %3; %4]mm\nMean RPE:\t%5px\nMedian RPE:\t%6px\nRMS RPE:\t%7px")
      .arg(QString::number(nearest), fixed(p.x * 1000.0), fixed(p.y * 1000.0), fixed(p.z * 1000.0),
           fixed(sum / n), fixed(libQuorvel::median(lengths)), fixed(std::sqrt(squares / n)));
}

bool PlotFeatures::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return Plot::event(event);
  const QString text = toolTipText(QPointF(static_cast<QHelpEvent*>(event)->pos()));
  answerToolTip(event, text);
  return !text.isEmpty();
}
