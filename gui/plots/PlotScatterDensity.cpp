/*
 * Shows residuals in one of two modes, and drawMode_ decides what is painted, what the tool tip
 * says and whether a mouse press does anything. The selection is kept apart from the points as
 * search strings; matchSelection turns it into one flag per point, which painting reads by index.
 * Pressing on a point does not change the selection here: it emits the label, and the colours
 * follow once setSelection is called.
 */
#include "gui/plots/PlotScatterDensity.h"

#include <cmath>
#include <limits>

#include <QGroupBox>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QtDebug>

#include "gui/plots/DotStamps.h"
#include "gui/plots/ModeButtons.h"

PlotScatterDensity::PlotScatterDensity(QWidget* parent) : Plot(parent) {
  // Registered under both spellings, so a lookup finds the enum with or without its class name.
  qRegisterMetaType<PlotScatterDensity::DrawMode>("PlotScatterDensity::DrawMode");
  qRegisterMetaType<PlotScatterDensity::DrawMode>("DrawMode");
  setMouseTracking(true);

  // The button index is cast straight to DrawMode, so the labels must stay in the order of the
  // enum values.
  modeButtons_ = addModeButtons(this, {tr("Scatter"), tr("Density")}, [this](int mode) {
    drawMode_ = static_cast<DrawMode>(mode);
    repaint();
  });

  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
}

void PlotScatterDensity::setData(QString name,
                                 std::vector<std::pair<libQuorvel::Point2, QString>> points,
                                 cv::Mat density, double densitySize) {
  name_ = std::move(name);
  points_ = std::move(points);
  density_ = density;
  densitySize_ = densitySize;
  for (const auto& [p, label] : points_) frame_.include(p.x, p.y);
  // Has to run before the returns below: paintEvent indexes selected_ by point, so its length must
  // follow points_ even when no density comes along.
  matchSelection();
  if (density.empty() || densitySize == 0.0) return;
  DensityOverlay overlay;
  QString error;
  if (!makeDensityOverlay(density, densitySize, overlay, &error)) {
    qWarning().noquote() << "Residual density:" << error;
    return;
  }
  overlay_ = std::move(overlay);
  update();
}

void PlotScatterDensity::setDrawMode(PlotScatterDensity::DrawMode drawMode) {
  drawMode_ = drawMode;
  update();
}

void PlotScatterDensity::clear() {
  name_.clear();
  points_.clear();
  // Goes together with points_ to keep the lengths equal. selection_ itself stays, so points set
  // later are matched against it.
  selected_.clear();
  density_.release();
  densitySize_ = 0.0;
  frame_.maximumX = frame_.maximumY = 0.0;
  update();
}

void PlotScatterDensity::setSelection(QList<QString> selectionStrings) {
  selection_ = std::move(selectionStrings);
  matchSelection();
  repaint();
}

void PlotScatterDensity::matchSelection() {
  selected_.assign(points_.size(), 0);
  // Without this return an empty selection would match every point, since the test below starts
  // from true.
  if (selection_.isEmpty()) return;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    bool all = true;
    // A case-sensitive substring test, with every string required: "cam 1" and "id 7" select "cam
    // 1 id 7" but not "cam 2 id 7". "cam 1" also matches "cam 12".
    for (const QString& s : selection_) all = all && points_[i].second.contains(s);
    selected_[i] = all;
  }
}

void PlotScatterDensity::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QSize widget = size();
  // Drawn before the axes, which would otherwise be covered by the picture.
  if (drawMode_ == Density && !overlay_.picture.isNull())
    painter.drawImage(densitySquare(widget, frame_.margin), overlay_.picture);
  frame_.drawAxes(painter, widget);
  const double s = frame_.scale(widget);
  if (!std::isfinite(s)) return;
  const QPointF centre(widget.width() / 2.0, widget.height() / 2.0);
  if (drawMode_ == Density) {
    drawDensityContours(painter, overlay_.contours, centre, s);
    return;
  }
  for (std::size_t i = 0; i < points_.size(); ++i) {
    // Widget y grows downwards, hence the minus: with centre (100, 100) and s = 20, the point
    // (1.5, 2) lands at (130, 60).
    const QPointF q(centre.x() + s * points_[i].first.x, centre.y() - s * points_[i].first.y);
    (selected_[i] ? DotStamps::blue() : DotStamps::red()).draw(painter, q, widget);
  }
}

QString PlotScatterDensity::nearestLabel(const QPointF& pos) const {
  ScatterFrame::Nearest nearest(frame_, size(), pos);
  for (const auto& [p, label] : points_) nearest.offer(p, label);
  return nearest.text();
}

QString PlotScatterDensity::toolTipText(const QPointF& pos) const {
  // Scatter mode can return an empty text, which event reports as unhandled; density mode gives
  // coordinates at any position.
  if (drawMode_ == Scatter) return nearestLabel(pos);
  const QPointF m = frame_.toPoint(size(), pos);
  return QStringLiteral("x: %1px\ny: %2px")
      .arg(QString::number(m.x(), 'g', 3), QString::number(m.y(), 'g', 3));
}

bool PlotScatterDensity::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const QString text = toolTipText(QPointF(static_cast<QHelpEvent*>(event)->pos()));
    answerToolTip(event, text);
    return !text.isEmpty();
  }
  if (event->type() == QEvent::MouseButtonPress && drawMode_ == Scatter) {
    const QString label = nearestLabel(static_cast<QMouseEvent*>(event)->position());
    if (!label.isEmpty()) emit selectionChange(label);
  }
  // The press is passed on even after a label was emitted, so the base class still handles it.
  return Plot::event(event);
}
