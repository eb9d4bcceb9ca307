/*
 * Turns a density grid into an overlay once, when data is set, and redraws that overlay at
 * whatever size the widget has. Painting and tool tips share pixelsPerUnit, which divides by
 * size_, so size_ and overlay_ are replaced together. A size_ of zero means there is no data to
 * scale.
 */
#include "gui/plots/PlotDensity.h"

#include <algorithm>
#include <cmath>

#include <QHelpEvent>
#include <QPainter>
#include <QtDebug>

PlotDensity::PlotDensity(QWidget* parent) : Plot(parent) { setMouseTracking(true); }

void PlotDensity::setData(cv::Mat density, double size) {
  DensityOverlay overlay;
  QString error;
  // Built into a local first: a refused grid leaves the previous picture, contours and size_ as
  // they were.
  if (!makeDensityOverlay(density, size, overlay, &error)) {
    qWarning().noquote() << "Density plot:" << error;
    return;
  }
  density_ = density;
  overlay_ = std::move(overlay);
  size_ = size;
}

void PlotDensity::clear() {
  size_ = 0.0;
  overlay_.picture = QImage();
  repaint();
}

double PlotDensity::pixelsPerUnit() const {
  // The tighter side decides: in a 210 x 110 widget with size_ 2, the height gives 100 / 4 = 25
  // and the width 200 / 4 = 50, so 25 is used.
  return std::min((height() - 2.0 * margin_) / (2.0 * size_),
                  (width() - 2.0 * margin_) / (2.0 * size_));
}

void PlotDensity::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF square = densitySquare(size(), margin_);
  if (!overlay_.picture.isNull()) painter.drawImage(square, overlay_.picture);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(square);

  painter.setPen(QColor(0, 0, 0, 75));
  const int cx = width() / 2, cy = height() / 2;
  painter.drawLine(QPointF(square.left(), cy), QPointF(square.right(), cy));
  painter.drawLine(QPointF(cx, square.bottom()), QPointF(cx, square.top()));

  // After clear the old lines have no scale to be drawn at.
  if (size_ > 0.0) {
    drawDensityContours(painter, overlay_.contours, QPointF(width() / 2.0, height() / 2.0),
                        pixelsPerUnit());
  }
}

QString PlotDensity::toolTipText(const QPointF& pos) const {
  const double d = pixelsPerUnit();
  return QStringLiteral("x: %1px\ny: %2px")
      .arg(QString::number((pos.x() - width() / 2) / d, 'g', 3),
           QString::number(-(pos.y() - height() / 2) / d, 'g', 3));
}

bool PlotDensity::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return Plot::event(event);
  answerToolTip(event, toolTipText(QPointF(static_cast<QHelpEvent*>(event)->pos())));
  return true;
}
