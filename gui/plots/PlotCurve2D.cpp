/*
 * Plots named point lists as lines with dots, on axes that start at zero and grow with the data.
 * Sampled polynomials and single points end up in the same curves_ map, and both routes pass
 * through grow, which updates the extents and repaints. xScale and yScale turn these extents into
 * pixels per unit; toPixel applies them for painting, and toolTipText inverts them to find the
 * point under the mouse.
 */
#include "gui/plots/PlotCurve2D.h"

#include <algorithm>
#include <cmath>

#include <QHelpEvent>
#include <QPainter>

#include "gui/plots/PlotGeometry.h"

namespace {

// The extents start above zero because the scales divide by them.
constexpr double kInitialExtent = 0.01;
constexpr int kSamples = 100;  // abscissae of a sampled polynomial over [0, 1]
constexpr double kTickLength = 5.0;
// Squared distance, in data units, within which the tooltip names a point.
constexpr double kNearSquared = 0.1 * 0.1;

}  // namespace

PlotCurve2D::PlotCurve2D(QWidget* parent) : Plot(parent) { setMouseTracking(true); }

// Extents are absolute values and only grow: a point at x = -3 widens the axis to 3, although the
// drawn axis runs from 0 to the right.
void PlotCurve2D::grow(const std::vector<libQuorvel::Point2>& points) {
  // Only finite coordinates widen the axes: one infinite point would squash
  // every other point onto the origin.
  for (const libQuorvel::Point2& p : points) {
    if (std::isfinite(p.x)) largestAbsX_ = std::max(largestAbsX_, std::abs(p.x));
    if (std::isfinite(p.y)) largestAbsY_ = std::max(largestAbsY_, std::abs(p.y));
  }
  // The step is a tenth of the rounded extent: 7.3 gives 0.7 and so ten steps. An extent below 0.5
  // rounds to 0, and paintEvent then leaves the y ticks out.
  yTickStep_ = std::round(largestAbsY_) / 10.0;
  repaint();
}

void PlotCurve2D::addCurve(std::vector<libQuorvel::Point2> points, QString name) {
  // A curve added under an existing name replaces the old one, while addDataPoint appends to it or
  // starts a new curve.
  curves_[name] = points;
  grow(points);
}

void PlotCurve2D::addDataPoint(libQuorvel::Point2 point, QString name) {
  curves_[name].push_back(point);
  grow({point});
}

void PlotCurve2D::addPolynomium(std::vector<double> coeffs, QString name) {
  std::vector<libQuorvel::Point2> points;
  points.reserve(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    // Dividing by kSamples - 1 makes the last sample fall exactly on x = 1.
    const double x = i / static_cast<double>(kSamples - 1);
    double y = 0.0;  // Horner: the first coefficient belongs to the highest power
    // Coefficients {2, 3, 1} stand for 2x² + 3x + 1: y runs through 2, then 2x + 3, then (2x + 3)x
    // + 1. An empty list gives the zero line.
    for (double c : coeffs) y = y * x + c;
    points.push_back({x, y});
  }
  addCurve(std::move(points), std::move(name));
}

// The value is an abscissa: paintEvent draws it as a dashed vertical line there. It does not widen
// the x axis, and it appears with the next repaint.
void PlotCurve2D::addHorizontalLine(double x) { markers_.push_back(x); }

void PlotCurve2D::clear() {
  curves_.clear();
  markers_.clear();
  largestAbsX_ = kInitialExtent;
  largestAbsY_ = kInitialExtent;
  repaint();
}

// A width of 210 with margins of 5 and an extent of 4 gives 50 pixels per unit.
double PlotCurve2D::xScale() const { return (width() - 2.0 * margin_) / largestAbsX_; }
double PlotCurve2D::yScale() const { return (height() - 2.0 * margin_) / largestAbsY_; }

QPointF PlotCurve2D::toPixel(const libQuorvel::Point2& p) const {
  // Data y grows upwards and pixel y downwards, hence the subtraction from the bottom margin.
  return {p.x * xScale() + margin_, height() - margin_ - p.y * yScale()};
}

void PlotCurve2D::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double y0 = height() - margin_;
  const double sx = xScale(), sy = yScale();
  painter.drawLine(QPointF(margin_, y0), QPointF(width() - margin_, y0));
  painter.drawLine(QPointF(margin_, y0), QPointF(margin_, margin_));

  int xTicks = 0;
  if (xTickStep_ > 0.0 && PlotGeometry::floorToInt(largestAbsX_ / xTickStep_, xTicks)) {
    // The cap keeps a tiny step against a large extent from drawing an enormous number of ticks.
    xTicks = std::min(xTicks, PlotGeometry::kMaxTicks);
    for (int i = 0; i <= xTicks; ++i) {
      const double x = i * xTickStep_ * sx + margin_;
      painter.drawLine(QPointF(x, y0), QPointF(x, y0 - kTickLength));
    }
  }
  int yTicks = 0;
  if (yTickStep_ > 0.0 && PlotGeometry::floorToInt(largestAbsY_ / yTickStep_, yTicks)) {
    yTicks = std::min(yTicks, PlotGeometry::kMaxTicks);
    for (int i = 0; i <= yTicks; ++i) {
      const double y = y0 - i * yTickStep_ * sy;
      painter.drawLine(QPointF(margin_, y), QPointF(margin_ + kTickLength, y));
    }
  }

  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::blue, 1));
  for (const auto& [name, points] : curves_) {
    for (std::size_t i = 1; i < points.size(); ++i) {
      const QPointF a = toPixel(points[i - 1]), b = toPixel(points[i]);
      // A point that is not finite breaks the line: the segments on both sides of it are left out
      // and the rest of the curve is drawn.
      if (PlotGeometry::isFinite(a) && PlotGeometry::isFinite(b)) painter.drawLine(a, b);
    }
  }
  // With a round cap, a 3 pixel pen turns drawPoint into a round dot. The dots come in a second
  // pass, so they lie on top of all the lines.
  painter.setPen(QPen(Qt::blue, 3, Qt::SolidLine, Qt::RoundCap));
  for (const auto& [name, points] : curves_) {
    for (const libQuorvel::Point2& p : points) {
      const QPointF q = toPixel(p);
      if (PlotGeometry::isFinite(q)) painter.drawPoint(q);
    }
  }
  painter.setPen(QPen(Qt::red, 1, Qt::DashLine));
  for (double marker : markers_) {
    const double x = marker * sx + margin_;
    if (std::isfinite(x)) painter.drawLine(QPointF(x, y0), QPointF(x, y0 - largestAbsY_ * sy));
  }
}

QString PlotCurve2D::toolTipText(const QPointF& pos) const {
  const double mx = (pos.x() - margin_) / xScale();
  const double my = (height() - margin_ - pos.y()) / yScale();
  for (const auto& [name, points] : curves_) {
    for (const libQuorvel::Point2& p : points) {
      // The distance is measured in data units, so its reach on screen varies with the scale: at
      // 50 pixels per unit, 0.1 is 5 pixels. The first point within reach is named, which need not
      // be the nearest.
      if ((p.x - mx) * (p.x - mx) + (p.y - my) * (p.y - my) < kNearSquared) {
        return QStringLiteral("%1: %2\n%3: %4%5")
            .arg(xLabel_, QString::number(p.x, 'g', 6), yLabel_, QString::number(p.y, 'g', 4),
                 unit_);
      }
    }
  }
  return {};
}

bool PlotCurve2D::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return Plot::event(event);
  answerToolTip(event, toolTipText(QPointF(static_cast<QHelpEvent*>(event)->pos())));
  return true;
}
