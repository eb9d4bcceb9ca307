// The unprojection of one camera model as a vector field: the image sampled
// every 10 pixels, each sample unprojected to a viewing ray by the model, the
// ray's x and y drawn as a red line from the sample, scaled by the vector scale.
#pragma once

#include <QLineF>
#include <QVector>

#include <opencv2/core.hpp>

#include "gui/plots/Plot.h"
#include "gui/plots/PlotGeometry.h"
#include "model/Types.h"

class PlotUnprojectionMap : public Plot {
  Q_OBJECT

 public:
  explicit PlotUnprojectionMap(QWidget* parent = nullptr);

  // Rows x columns of (x, y, z) rays; NaN where the model could not unproject.
  const cv::Mat& rays() const { return rays_; }
  libQuorvel::ImageSize imageSize() const { return size_; }
  QPointF toWidget(double u, double v) const;
  // Samples drawn (those the model could unproject).
  int drawnVectors() const { return static_cast<int>(lines_.size()); }

 public slots:
  void setCamera(libQuorvel::Camera camera);
  void setScale(double scale);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The layout and the lines to draw, made when the size, the rays or the
  // scale change rather than on every paint.
  void updateLayout();

  int gridStep_ = 10;
  int margin_ = 5;
  PlotGeometry::FitLayout layout_;
  double vectorScale_ = 1.0;
  cv::Mat rays_;
  libQuorvel::ImageSize size_;
  QVector<QLineF> lines_;
};
