// The residuals of one camera, either as a scatter of labelled points (blue
// where the label matches every selection string, red elsewhere; a press on
// a point emits its label) or as the residual density picture with its
// iso-density lines. Radio buttons in the corner switch between the two.
#pragma once

#include <utility>
#include <vector>

#include <QList>
#include <QString>

#include <opencv2/core.hpp>

#include "gui/plots/DensityOverlay.h"
#include "gui/plots/Plot.h"
#include "gui/plots/ScatterFrame.h"
#include "model/Types.h"

class QGroupBox;

class PlotScatterDensity : public Plot {
  Q_OBJECT

 public:
  enum DrawMode : int { Scatter = 0, Density = 1 };
  Q_ENUM(DrawMode)

  explicit PlotScatterDensity(QWidget* parent = nullptr);

  DrawMode drawMode() const { return drawMode_; }
  const ScatterFrame& frame() const { return frame_; }
  const DensityOverlay& density() const { return overlay_; }
  QString toolTipText(const QPointF& pos) const;

 signals:
  void selectionChange(QString label);

 public slots:
  void setData(QString name, std::vector<std::pair<libQuorvel::Point2, QString>> points,
               cv::Mat density, double densitySize);
  void setDrawMode(PlotScatterDensity::DrawMode drawMode);
  void clear();
  void setSelection(QList<QString> selectionStrings);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Label of the point within 10 px of pos; empty when none.
  QString nearestLabel(const QPointF& pos) const;
  // Which points match the selection, found once per change of data or
  // selection instead of on every paint.
  void matchSelection();

  ScatterFrame frame_;
  QString name_;
  std::vector<std::pair<libQuorvel::Point2, QString>> points_;
  cv::Mat density_;
  double densitySize_ = 0.0;
  DensityOverlay overlay_;
  DrawMode drawMode_ = Scatter;
  QList<QString> selection_;
  std::vector<char> selected_;
  QGroupBox* modeButtons_ = nullptr;
};
