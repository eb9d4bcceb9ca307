// What the plot tests do as a user: hover for a tooltip, read pixels back,
// answer the popup menu and the message boxes a command opens.
#pragma once

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include <QApplication>
#include <QColor>
#include <QHelpEvent>
#include <QImage>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <opencv2/core.hpp>

#include "QtTestSupport.h"

namespace plottest {

// exp(-r^2 / (2 s^2)) on an n x n grid covering [-size, size]^2 with row 0
// on top and the peak in the middle: a density whose lines are circles.
inline cv::Mat gaussianDensity(int n, double size, double s) {
  cv::Mat m(n, n, CV_64FC1);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double x = (c + 0.5 - n / 2.0) * size / (n / 2.0);
      const double y = -(r + 0.5 - n / 2.0) * size / (n / 2.0);
      m.at<double>(r, c) = std::exp(-(x * x + y * y) / (2 * s * s));
    }
  }
  return m;
}

// The tooltip a hover at pos shows; empty when the widget shows none. The
// label of an earlier tooltip is removed first, since a hidden tooltip keeps
// its text until its fade-out timer ends.
inline QString toolTipAt(QWidget* widget, const QPoint& pos) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->inherits("QTipLabel")) delete top;
  QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
  QApplication::sendEvent(widget, &event);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The widget as the user sees it (its background included).
inline QImage screen(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The widget's own drawing over transparency, to read the alpha it paints.
inline QImage drawingOnly(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Calls `act` with the first active popup (a context menu) or modal widget
// (a dialog) that appears, from inside its event loop. The watch ends when
// the returned timer is destroyed.
inline std::unique_ptr<QTimer> whenOpened(bool popup, std::function<void(QWidget*)> act) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, popup, act] {
    QWidget* w = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
    if (!w) return;
    t->stop();
    act(w);
  });
  t->start(10);
  return timer;
}

using quorvel::test::whenModalOpened;

}  // namespace plottest
