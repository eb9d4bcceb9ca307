// The parameter covariance matrix of a calibration as a square grid of cells
// in the cool-warm colours, as correlation coefficients or as covariances
// scaled to their largest magnitude; radio buttons in the corner switch.
#pragma once

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>

#include "gui/plots/Plot.h"
#include "model/Types.h"

class QGroupBox;
class QRadioButton;

class PlotCorrelation : public Plot {
  Q_OBJECT

 public:
  enum DrawMode : int { Correlations = 0, Covariances = 1 };
  Q_ENUM(DrawMode)

  explicit PlotCorrelation(QWidget* parent = nullptr);

  DrawMode drawMode() const { return drawMode_; }
  const libQuorvel::Image<double>& correlations() const { return correlations_; }
  // The square the cells fill at the current size: left, top and cell size.
  double cellsLeft() const;
  double cellsTop() const;
  double cellSize() const;
  // Table entry of a value scaled to [-1, 1]: +1 gives 2, 0 gives 128, -1 gives 254.
  static int colourIndex(double scaled);
  QString toolTipText(const QPointF& pos) const;

 public slots:
  void setData(libQuorvel::Image<double> entries,
               std::vector<std::tuple<int, std::string, int>> labels);
  void setDrawMode(PlotCorrelation::DrawMode drawMode);
  void clear();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int cellCount() const;
  // The cells of the current mode, one pixel each, made again when the data
  // or the mode changes rather than on every paint.
  const QImage& cellPicture();

  libQuorvel::Image<double> entries_;
  double smallestEntry_ = std::numeric_limits<double>::max();
  double largestEntry_ = std::numeric_limits<double>::lowest();
  std::vector<std::tuple<int, std::string, int>> labels_;
  libQuorvel::Image<double> correlations_;
  QGroupBox* modeButtons_ = nullptr;
  DrawMode drawMode_ = Correlations;
  double margin_ = 5.0;
  QImage cellPicture_;
  int pictureMode_ = -1;  // mode cellPicture_ was made for; -1 when stale
};
