// One straight line segment as a Qt 3D geometry: the axis lines of cameras,
// targets and the target geometry view.
#pragma once

#include <Qt3DCore/QGeometry>
#include <Qt3DRender/QGeometryRenderer>
#include <QVector3D>

namespace Qt3DCore {
class QAttribute;
class QBuffer;
}  // namespace Qt3DCore

// Two float positions (start, end) and the indices 0 and 1.
class LineGeometry : public Qt3DCore::QGeometry {
 public:
  LineGeometry(const QVector3D& start, const QVector3D& end, Qt3DCore::QNode* parent = nullptr);

  Qt3DCore::QAttribute* positionAttribute() const { return positionAttribute_; }
  Qt3DCore::QAttribute* indexAttribute() const { return indexAttribute_; }
  Qt3DCore::QBuffer* vertexBuffer() const { return vertexBuffer_; }
  Qt3DCore::QBuffer* indexBuffer() const { return indexBuffer_; }

 private:
  Qt3DCore::QAttribute* positionAttribute_;
  Qt3DCore::QAttribute* indexAttribute_;
  Qt3DCore::QBuffer* vertexBuffer_;
  Qt3DCore::QBuffer* indexBuffer_;
};

// Draws the segment start-end; the entity it is added to brings the material.
class RendererLine : public Qt3DRender::QGeometryRenderer {
  Q_OBJECT

 public:
  RendererLine(const QVector3D& start, const QVector3D& end, Qt3DCore::QNode* parent = nullptr);
};
