// The coordinate frame of the scatter plots: the origin in the middle of the
// widget, y upwards, one scale for both axes so that the largest |x| and |y|
// seen fit, axes through the origin and ticks along them.
#pragma once

#include <QPointF>
#include <QSize>
#include <QString>

#include "model/Types.h"

class QPainter;

struct ScatterFrame {
  double maximumX = 0.0;  // largest |x| of all points given
  double maximumY = 0.0;  // largest |y|
  double margin = 5.0;

  // Raises the maxima by a point's coordinates (a NaN or infinity does not).
  void include(double x, double y);
  // Pixels per point unit at a widget size; not finite while both maxima are 0.
  double scale(const QSize& widget) const;
  QPointF toWidget(const QSize& widget, double x, double y) const;
  QPointF toPoint(const QSize& widget, const QPointF& pixel) const;
  // Axes across the whole widget and 5-px ticks every floor(10 max x) / 100
  // units; without a finite scale or a tick step only the axes.
  void drawAxes(QPainter& painter, const QSize& widget) const;

  // The text of the point nearest a widget position, when it lies within
  // 10 widget pixels; of equally near points the first offered wins.
  class Nearest {
   public:
    Nearest(const ScatterFrame& frame, const QSize& widget, const QPointF& pixel);
    void offer(const libQuorvel::Point2& p, const QString& text);
    QString text() const;

   private:
    double scale_;
    QPointF point_;
    double best_;
    const QString* text_ = nullptr;
  };
};
