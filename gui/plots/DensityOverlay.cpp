/*
 * Turns a grid of densities into a grey picture with contour lines, and supplies the placement and
 * painting to show them. makeDensityOverlay converts contour points from sample indices to data
 * units with y upwards; drawDensityContours turns y round again, since pixel rows grow downwards.
 */
#include "gui/plots/DensityOverlay.h"

#include <cfloat>
#include <cmath>

#include <QPainter>
#include <QPolygonF>

#include <opencv2/imgproc.hpp>

bool makeDensityOverlay(const cv::Mat& density, double size, DensityOverlay& overlay,
                        QString* error) {
  if (density.empty()) {
    if (error) *error = QStringLiteral("The density has no samples");
    return false;
  }
  if (density.channels() != 1) {
    if (error)
      *error = QStringLiteral("A density needs one value per sample; got %1 channels")
                   .arg(density.channels());
    return false;
  }
  cv::Mat values;
  density.convertTo(values, CV_64F);
  const cv::Mat finite = cv::abs(values) <= DBL_MAX;  // false for NaN and infinities

  // White is the initial fill because the mask below leaves samples that are not finite untouched.
  // Negating the values makes high densities dark: 0, 1 and 4 become 255, 191 and 0.
  cv::Mat grey(values.size(), CV_8UC1, cv::Scalar(255));
  if (cv::countNonZero(finite) > 0)
    cv::normalize(-values, grey, 0, 255, cv::NORM_MINMAX, CV_8U, finite);
  cv::Mat rgb;
  cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
  // The QImage only wraps the buffer of rgb, so the copy is needed to outlive this function.
  overlay.picture =
      QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888)
          .copy();

  // Cleared before the early return, so a reused overlay keeps no old lines when no sample is
  // finite.
  overlay.levels.clear();
  overlay.contours.clear();
  if (cv::countNonZero(finite) == 0) return true;
  double largest = 0.0;
  cv::minMaxLoc(values, nullptr, &largest, nullptr, nullptr, finite);
  for (int i = 1; i <= 9; ++i) overlay.levels.push_back(i * largest / 10.0);
  overlay.contours = traceIsoline(values, overlay.levels);

  // Half the row count serves both axes, so the grid is taken as square. The 0.5 addresses sample
  // centres: with 100 rows and size 2, column 0 lies at -1.98 and column 99 at 1.98.
  const double t = values.rows / 2.0;
  for (IsolineLevel& level : overlay.contours) {
    for (auto& line : level.polylines) {
      for (cv::Point2f& p : line) {
        p = cv::Point2f(static_cast<float>((p.x + 0.5 - t) * size / t),
                        static_cast<float>(-(p.y + 0.5 - t) * size / t));
      }
    }
  }
  return true;
}

QRectF densitySquare(const QSize& widgetSize, double margin) {
  const double w = widgetSize.width(), h = widgetSize.height();
  const double side = std::min(w, h) - 2.0 * margin;
  // A 400 x 300 widget with margin 10 gives a side of 280, with its left edge at 60 and its top at
  // 10.
  if (h < w) return QRectF(margin + (w - h) / 2.0, margin, side, side);
  return QRectF(margin, margin + (h - w) / 2.0, side, side);
}

void drawDensityContours(QPainter& painter, const std::vector<IsolineLevel>& contours,
                         const QPointF& centre, double scale) {
  if (!std::isfinite(scale)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(255, 0, 0), 1, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  QPolygonF polygon;
  for (const IsolineLevel& level : contours) {
    for (const auto& line : level.polylines) {
      polygon.clear();
      for (const cv::Point2f& p : line) {
        if (std::isfinite(p.x) && std::isfinite(p.y))
          polygon << QPointF(centre.x() + scale * p.x, centre.y() - scale * p.y);
      }
      if (!polygon.isEmpty()) painter.drawPolygon(polygon);
    }
  }
  painter.restore();
}
