/*
 * Turns a camera model into a set of drawable line segments ahead of painting. setCamera samples
 * the model into a matrix of rays, and updateLayout then fits the image into the widget and
 * converts the rays into lines in widget pixels. A new camera, a new scale and a resize all go
 * through updateLayout, because the paint handler reads only the cached layout and lines.
 */
#include "gui/plots/PlotUnprojectionMap.h"

#include <cmath>
#include <limits>

#include <QPainter>
#include <QEvent>

#include <opencv2/core/utility.hpp>

#include "model/CameraModelBase.h"

PlotUnprojectionMap::PlotUnprojectionMap(QWidget* parent) : Plot(parent) { setMouseTracking(true); }

void PlotUnprojectionMap::setCamera(libQuorvel::Camera camera) {
  // Cleared first, so a camera without a model leaves an empty matrix and a default size instead
  // of the previous camera's rays.
  rays_.release();
  size_ = {};
  if (camera.model) {
    const libQuorvel::CameraModelBase& model = *camera.model;
    size_ = model.imageSize;
    // Integer division drops a partial cell at the right and bottom: a width of 1284 gives 128
    // columns, the last sampled at u = 1275.
    const int columns = std::max(size_.width, 0) / gridStep_;
    const int rows = std::max(size_.height, 0) / gridStep_;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    rays_ = cv::Mat(rows, columns, CV_32FC3, cv::Scalar::all(nan));
    // Every sample is its own unprojection, so columns go to threads freely;
    // the models unproject from several threads at once.
    cv::parallel_for_(cv::Range(0, columns), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) {
        for (int j = 0; j < rows; ++j) {
          const double u = gridStep_ * i + gridStep_ / 2, v = gridStep_ * j + gridStep_ / 2;
          double x = 0.0, y = 0.0, z = 0.0;
          // A pixel the model cannot unproject keeps no ray, rather than
          // whatever the model left in the outputs.
          if (!model.unproject(u, v, x, y, z)) continue;
          // All three components stay NaN together, which is why updateLayout need test only the
          // first.
          if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
          rays_.at<cv::Vec3f>(j, i) =
              cv::Vec3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        }
      }
    });
  }
  updateLayout();
}

void PlotUnprojectionMap::setScale(double scale) {
  vectorScale_ = scale;
  updateLayout();
  repaint();
}

QPointF PlotUnprojectionMap::toWidget(double u, double v) const {
  return {u * layout_.scale + layout_.offsetX, v * layout_.scale + layout_.offsetY};
}

void PlotUnprojectionMap::updateLayout() {
  layout_ = PlotGeometry::fitLayout(width(), height(), size_.width, size_.height, margin_);
  lines_.clear();
  if (!layout_.valid) return;
  lines_.reserve(rays_.rows * rays_.cols);
  for (int i = 0; i < rays_.cols; ++i) {
    for (int j = 0; j < rays_.rows; ++j) {
      const cv::Vec3f& ray = rays_.at<cv::Vec3f>(j, i);
      if (std::isnan(ray[0])) continue;
      const QPointF from = toWidget(gridStep_ * i + gridStep_ / 2, gridStep_ * j + gridStep_ / 2);
      // The ray is multiplied by the vector scale alone, not by the layout's scale, so its length
      // is in widget pixels: at scale 100 the ray (0.3, -0.2, 1) runs 30 px right and 20 px up.
      const QPointF to = from + vectorScale_ * QPointF(ray[0], ray[1]);
      if (PlotGeometry::isFinite(to)) lines_.push_back(QLineF(from, to));
    }
  }
}

void PlotUnprojectionMap::resizeEvent(QResizeEvent* event) {
  updateLayout();
  Plot::resizeEvent(event);
}

void PlotUnprojectionMap::paintEvent(QPaintEvent*) {
  if (!layout_.valid) return;
  QPainter painter(this);
  painter.setBrush(Qt::NoBrush);
  // Whole-number coordinates are pixel centres, so the image's border lies half a pixel outside
  // the first and last ones.
  painter.drawRect(QRectF(toWidget(-0.5, -0.5), toWidget(size_.width - 0.5, size_.height - 0.5)));
  painter.setPen(QPen(QColor(255, 0, 0), 1, Qt::SolidLine, Qt::RoundCap));
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.drawLines(lines_);
}

bool PlotUnprojectionMap::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return Plot::event(event);
  answerToolTip(event, QString());  // the map has no tooltip text
  return false;
}
