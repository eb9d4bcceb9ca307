// Named series of 2D points about a centred origin, all in red; hovering
// names the series of the nearest point.
#pragma once

#include <utility>
#include <vector>

#include <QString>

#include "gui/plots/Plot.h"
#include "gui/plots/ScatterFrame.h"
#include "model/Types.h"

class PlotScatter2D : public Plot {
  Q_OBJECT

 public:
  explicit PlotScatter2D(QWidget* parent = nullptr);

  const ScatterFrame& frame() const { return frame_; }
  QString toolTipText(const QPointF& pos) const;

 public slots:
  void addScatterSeries(std::vector<libQuorvel::Point2> points, QString name);
  void clear();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ScatterFrame frame_;
  std::vector<std::pair<std::vector<libQuorvel::Point2>, QString>> series_;
};
