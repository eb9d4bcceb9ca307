/*
 * Collects named point series and draws them in one shared frame, which supplies the scale and the
 * axes for them together. Each added series is included in the frame's extents, and painting and
 * the nearest-point search both go through that frame.
 */
#include "gui/plots/PlotScatter2D.h"

#include <cmath>
#include <limits>

#include <QHelpEvent>
#include <QPainter>

#include "gui/plots/DotStamps.h"

PlotScatter2D::PlotScatter2D(QWidget* parent) : Plot(parent) { setMouseTracking(true); }

void PlotScatter2D::addScatterSeries(std::vector<libQuorvel::Point2> points, QString name) {
  // Must come before the move below, which empties points.
  for (const libQuorvel::Point2& p : points) frame_.include(p.x, p.y);
  series_.emplace_back(std::move(points), std::move(name));
}

void PlotScatter2D::clear() {
  series_.clear();
  // Later series start from zero extents instead of being scaled by the removed ones.
  frame_.maximumX = frame_.maximumY = 0.0;
  repaint();
}

void PlotScatter2D::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  frame_.drawAxes(painter, size());
  // Without a finite scale a point has no widget position, so the axes stand alone.
  if (!std::isfinite(frame_.scale(size()))) return;
  for (const auto& [points, name] : series_)
    for (const libQuorvel::Point2& p : points)
      DotStamps::red().draw(painter, frame_.toWidget(size(), p.x, p.y), size());
}

QString PlotScatter2D::toolTipText(const QPointF& pos) const {
  ScatterFrame::Nearest nearest(frame_, size(), pos);
  for (const auto& [points, name] : series_)
    for (const libQuorvel::Point2& p : points) nearest.offer(p, name);
  return nearest.text();
}

bool PlotScatter2D::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return Plot::event(event);
  const QString text = toolTipText(QPointF(static_cast<QHelpEvent*>(event)->pos()));
  answerToolTip(event, text);
  return !text.isEmpty();
}
