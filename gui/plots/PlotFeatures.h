// The reprojection residuals of one target at the places of its features:
// every residual observed for a feature is a short red line from the
// feature's position in the target plane, enlarged by the error scale.
#pragma once

#include <limits>
#include <vector>

#include "gui/plots/Plot.h"
#include "gui/plots/PlotGeometry.h"
#include "model/Types.h"

class PlotFeatures : public Plot {
  Q_OBJECT

 public:
  explicit PlotFeatures(QWidget* parent = nullptr);

  // Widget position of a target point (x, y) under the current layout.
  QPointF toWidget(const libQuorvel::Point3& p) const;
  QString toolTipText(const QPointF& pos) const;

 public slots:
  // One residual list per point, in the same order.
  void setData(std::vector<libQuorvel::Point3> points,
               std::vector<std::vector<libQuorvel::Point2>> residuals);
  void setErrorScale(double scale);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateLayout();

  int margin_ = 5;
  PlotGeometry::FitLayout layout_;
  std::vector<libQuorvel::Point3> points_;
  std::vector<std::vector<libQuorvel::Point2>> residuals_;
  double minX_ = std::numeric_limits<double>::max(), maxX_ = -std::numeric_limits<double>::max();
  double minY_ = std::numeric_limits<double>::max(), maxY_ = -std::numeric_limits<double>::max();
  double minZ_ = std::numeric_limits<double>::max(), maxZ_ = -std::numeric_limits<double>::max();
  double errorScale_ = 1.0;
};
