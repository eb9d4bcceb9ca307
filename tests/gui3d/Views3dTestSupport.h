// Shared pieces of the 3D view tests under the X server: waiting for a
// finished frame, and where a scene point lands in the picture.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QMatrix4x4>
#include <QPoint>
#include <QTest>
#include <Qt3DRender/QCamera>

#include "gui/views3d/Widget3D.h"

namespace quorvel::test {

// Shows the view at size and captures frames until two in a row agree:
// meshes load a few frames after the first one. Null when no frame comes.
inline QImage settledFrame(Widget3D& view, QSize size = QSize(960, 540)) {
  if (!view.isVisible()) {
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return {};
  }
  QImage previous = view.renderImage();
  for (int attempt = 0; attempt < 40 && !previous.isNull(); ++attempt) {
    QTest::qWait(100);
    QImage next = view.renderImage();
    if (next == previous) return next;
    previous = next;
  }
  return previous;
}

// The pixel a scene point is drawn at, from the view camera's placement
// and a 45 degree, 16:9 lens (the picture must be 16:9 as well).
inline QPoint pixelOf(const Qt3DRender::QCamera& camera, const QVector3D& point, QSize picture) {
  QMatrix4x4 projection;
  projection.perspective(45.0f, 16.0f / 9.0f, 0.01f, 1000.0f);
  QMatrix4x4 view;
  view.lookAt(camera.position(), camera.viewCenter(), camera.upVector());
  const QVector3D ndc = (projection * view).map(point);
  return QPoint(int((ndc.x() + 1) / 2 * picture.width()),
                int((1 - ndc.y()) / 2 * picture.height()));
}

// The whole view as the user sees it: its controls from the widget and the
// 3D area from a captured frame (the window container itself grabs grey).
inline QImage viewScreenshot(Widget3D& view, QSize size) {
  const QImage frame = settledFrame(view, size);
  if (frame.isNull()) return {};
  QImage shot = view.grab().toImage();
  QPainter painter(&shot);
  painter.drawImage(view.container()->geometry().topLeft(), frame);
  return shot;
}

}  // namespace quorvel::test
