// How uncertain the projection of a calibrated camera is across its image:
// the 95 % confidence ellipse of the projected position at a set of image
// points, from each point's pixel covariance, enlarged by the ellipse scale.
#pragma once

#include <utility>
#include <vector>

#include "gui/plots/Plot.h"
#include "gui/plots/PlotGeometry.h"
#include "model/Types.h"

class PlotProjectionError : public Plot {
  Q_OBJECT

 public:
  explicit PlotProjectionError(QWidget* parent = nullptr);

  // Widget position of image point (x, y) under the current layout.
  QPointF toWidget(const libQuorvel::Point2& p) const;
  double pixelScale() const { return layout_.scale; }
  QString toolTipText(const QPointF& pos) const;

 public slots:
  void setData(libQuorvel::ImageSize size,
               std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>> points);
  void setEllipseScale(double scale);
  void clear();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateLayout();

  int margin_ = 5;
  PlotGeometry::FitLayout layout_;
  double ellipseScale_ = 1.0;
  libQuorvel::ImageSize size_;
  std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>> points_;
};
