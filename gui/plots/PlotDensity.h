// A square grid of densities over [-size, size]^2 as a grey picture, dark
// where the density is high, with the iso-density lines in red on top, a
// frame and a faint cross through the centre.
#pragma once

#include <vector>

#include <QImage>

#include <opencv2/core.hpp>

#include "gui/plots/DensityOverlay.h"
#include "gui/plots/Plot.h"

class PlotDensity : public Plot {
  Q_OBJECT

 public:
  explicit PlotDensity(QWidget* parent = nullptr);

  const std::vector<double>& levels() const { return overlay_.levels; }
  const std::vector<IsolineLevel>& contours() const { return overlay_.contours; }
  const QImage& picture() const { return overlay_.picture; }
  double halfWidth() const { return size_; }
  // Pixels per data unit at the current widget size.
  double pixelsPerUnit() const;
  QString toolTipText(const QPointF& pos) const;

 public slots:
  // A one-channel grid of any depth, row 0 at the top; shown at the next
  // paint. A grid of several channels is refused with a warning.
  void setData(cv::Mat density, double size);
  void clear();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  cv::Mat density_;
  DensityOverlay overlay_;
  double size_ = 0.0;
  double margin_ = 5.0;
};
