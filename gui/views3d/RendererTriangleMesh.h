// An indexed triangle mesh with per-vertex normals as a Qt 3D geometry: the
// deviation surface of the target geometry view.
#pragma once

#include <array>

#include <QList>
#include <QVector3D>
#include <Qt3DCore/QGeometry>
#include <Qt3DRender/QGeometryRenderer>

namespace Qt3DCore {
class QAttribute;
class QBuffer;
}  // namespace Qt3DCore

// Three vertex indices, counter-clockwise seen from the side the normal faces.
using MeshTriangle = std::array<int, 3>;

// Interleaved float positions and normals (24 bytes per vertex) and 16-bit
// indices, so a mesh addresses at most 65,536 vertices. A triangle naming a
// vertex that is not in the list is left out.
class TriangleMeshGeometry : public Qt3DCore::QGeometry {
 public:
  TriangleMeshGeometry(const QList<QVector3D>& vertices, const QList<MeshTriangle>& triangles,
                       Qt3DCore::QNode* parent = nullptr);

  // The mean of the unit normals of the triangles around each vertex, every
  // triangle weighted alike whatever its area; zero where only degenerate
  // triangles meet.
  static QList<QVector3D> computeVertexNormals(const QList<QVector3D>& vertices,
                                               const QList<MeshTriangle>& triangles);

  Qt3DCore::QAttribute* positionAttribute() const { return positionAttribute_; }
  Qt3DCore::QAttribute* normalAttribute() const { return normalAttribute_; }
  Qt3DCore::QAttribute* indexAttribute() const { return indexAttribute_; }
  Qt3DCore::QBuffer* vertexBuffer() const { return vertexBuffer_; }
  Qt3DCore::QBuffer* indexBuffer() const { return indexBuffer_; }

 private:
  Qt3DCore::QAttribute* positionAttribute_;
  Qt3DCore::QAttribute* normalAttribute_;
  Qt3DCore::QAttribute* indexAttribute_;
  Qt3DCore::QBuffer* vertexBuffer_;
  Qt3DCore::QBuffer* indexBuffer_;
};

class RendererTriangleMesh : public Qt3DRender::QGeometryRenderer {
  Q_OBJECT

 public:
  RendererTriangleMesh(QList<QVector3D> vertices, QList<MeshTriangle> triangles,
                       Qt3DCore::QNode* parent = nullptr);
};
