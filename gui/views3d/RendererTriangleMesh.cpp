/*
 * Prepares a triangle list for the graphics card: triangles with bad indices are dropped, normals
 * are computed from the rest, and positions and normals are written alternately into one vertex
 * buffer beside a separate index buffer. The filtering has to come first, because the normal
 * computation and the index buffer both use the indices unchecked. The attributes added at the end
 * tell Qt 3D how to read those bytes, so their types, strides and offsets must agree with the
 * writing loops.
 */
#include "gui/views3d/RendererTriangleMesh.h"

#include <cstdint>
#include <cstring>

#include <Qt3DCore/QAttribute>
#include <Qt3DCore/QBuffer>

namespace {

constexpr int kFloatsPerVertex = 6;  // position, then normal
constexpr int kVertexStride = kFloatsPerVertex * sizeof(float);

// Keeps the order of the remaining triangles. With 4 vertices, {0, 1, 3} stays and {0, 1, 4} goes.
QList<MeshTriangle> validTriangles(const QList<MeshTriangle>& triangles, qsizetype vertexCount) {
  QList<MeshTriangle> valid;
  valid.reserve(triangles.size());
  for (const MeshTriangle& t : triangles) {
    bool inside = true;
    for (int index : t) inside = inside && index >= 0 && index < vertexCount;
    if (inside) valid.append(t);
  }
  return valid;
}

}  // namespace

// Indices are not checked here, so a caller must pass only triangles whose corners are all in the
// vertex list.
QList<QVector3D> TriangleMeshGeometry::computeVertexNormals(const QList<QVector3D>& vertices,
                                                            const QList<MeshTriangle>& triangles) {
  QList<QVector3D> normals(vertices.size(), QVector3D(0.0f, 0.0f, 0.0f));
  for (const MeshTriangle& t : triangles) {
    const QVector3D& a = vertices[t[0]];
    // The corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1); swapping the last two flips the sign. A
    // triangle without area yields a zero vector, since normalized() returns zero for a null
    // vector, and so adds nothing.
    const QVector3D n =
        QVector3D::crossProduct(vertices[t[1]] - a, vertices[t[2]] - a).normalized();
    for (int index : t) normals[index] += n;
  }
  // Normalizing the sum gives the averaged direction without counting triangles: (0,0,1) + (1,0,0)
  // becomes about (0.71, 0, 0.71). A vertex that no triangle uses keeps a zero normal.
  for (QVector3D& n : normals) n = n.normalized();
  return normals;
}

TriangleMeshGeometry::TriangleMeshGeometry(const QList<QVector3D>& vertices,
                                           const QList<MeshTriangle>& triangles,
                                           Qt3DCore::QNode* parent)
    : Qt3DCore::QGeometry(parent),
      positionAttribute_(new Qt3DCore::QAttribute(this)),
      normalAttribute_(new Qt3DCore::QAttribute(this)),
      indexAttribute_(new Qt3DCore::QAttribute(this)),
      vertexBuffer_(new Qt3DCore::QBuffer(this)),
      indexBuffer_(new Qt3DCore::QBuffer(this)) {
  const QList<MeshTriangle> drawn = validTriangles(triangles, vertices.size());
  const QList<QVector3D> normals = computeVertexNormals(vertices, drawn);

  // Can stay uninitialized because the loop below writes exactly six floats for each vertex.
  QByteArray vertexBytes(static_cast<int>(vertices.size() * kVertexStride), Qt::Uninitialized);
  float* v = reinterpret_cast<float*>(vertexBytes.data());
  for (qsizetype i = 0; i < vertices.size(); ++i) {
    const QVector3D& p = vertices[i];
    const QVector3D& n = normals[i];
    *v++ = p.x();
    *v++ = p.y();
    *v++ = p.z();
    *v++ = n.x();
    *v++ = n.y();
    *v++ = n.z();
  }
  QByteArray indexBytes(static_cast<int>(drawn.size() * 3 * sizeof(std::uint16_t)),
                        Qt::Uninitialized);
  // This element type, the size computed above and UnsignedShort on the index attribute belong
  // together and must change together.
  std::uint16_t* index = reinterpret_cast<std::uint16_t*>(indexBytes.data());
  for (const MeshTriangle& t : drawn) {
    for (int corner : t) *index++ = static_cast<std::uint16_t>(corner);
  }
  vertexBuffer_->setData(vertexBytes);
  indexBuffer_->setData(indexBytes);

  const auto count = static_cast<uint>(vertices.size());
  positionAttribute_->setName(Qt3DCore::QAttribute::defaultPositionAttributeName());
  positionAttribute_->setAttributeType(Qt3DCore::QAttribute::VertexAttribute);
  positionAttribute_->setVertexBaseType(Qt3DCore::QAttribute::Float);
  positionAttribute_->setVertexSize(3);
  positionAttribute_->setByteStride(kVertexStride);
  positionAttribute_->setByteOffset(0);
  positionAttribute_->setCount(count);
  positionAttribute_->setBuffer(vertexBuffer_);

  normalAttribute_->setName(Qt3DCore::QAttribute::defaultNormalAttributeName());
  normalAttribute_->setAttributeType(Qt3DCore::QAttribute::VertexAttribute);
  normalAttribute_->setVertexBaseType(Qt3DCore::QAttribute::Float);
  normalAttribute_->setVertexSize(3);
  normalAttribute_->setByteStride(kVertexStride);
  // The normal follows the three position floats of the same vertex: for vertex 2 the position
  // starts at byte 48 and the normal at byte 60.
  normalAttribute_->setByteOffset(3 * sizeof(float));
  normalAttribute_->setCount(count);
  normalAttribute_->setBuffer(vertexBuffer_);

  indexAttribute_->setAttributeType(Qt3DCore::QAttribute::IndexAttribute);
  indexAttribute_->setVertexBaseType(Qt3DCore::QAttribute::UnsignedShort);
  // Counts indices, not triangles: two triangles make 6.
  indexAttribute_->setCount(static_cast<uint>(drawn.size() * 3));
  indexAttribute_->setBuffer(indexBuffer_);

  addAttribute(positionAttribute_);
  addAttribute(normalAttribute_);
  addAttribute(indexAttribute_);
}

RendererTriangleMesh::RendererTriangleMesh(QList<QVector3D> vertices, QList<MeshTriangle> triangles,
                                           Qt3DCore::QNode* parent)
    : Qt3DRender::QGeometryRenderer(parent) {
  setPrimitiveType(Qt3DRender::QGeometryRenderer::Triangles);
  setGeometry(new TriangleMeshGeometry(vertices, triangles, this));
}
