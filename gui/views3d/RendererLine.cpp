/*
 * Packs a segment's end points and indices into buffers, describes their layout with attributes
 * and hands the geometry to a renderer that draws it as a line. Buffers and attributes are
 * children of the geometry, and the geometry is a child of the renderer, so deleting the renderer
 * frees them all.
 */
#include "gui/views3d/RendererLine.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <Qt3DCore/QAttribute>
#include <Qt3DCore/QBuffer>

namespace {

// Copies the raw memory of the array, so T must be a plain value type without pointers of its own.
template <typename T, std::size_t N>
QByteArray bytesOf(const std::array<T, N>& values) {
  QByteArray bytes(static_cast<int>(sizeof(T) * N), Qt::Uninitialized);
  std::memcpy(bytes.data(), values.data(), sizeof(T) * N);
  return bytes;
}

}  // namespace

LineGeometry::LineGeometry(const QVector3D& start, const QVector3D& end, Qt3DCore::QNode* parent)
    : Qt3DCore::QGeometry(parent),
      positionAttribute_(new Qt3DCore::QAttribute(this)),
      indexAttribute_(new Qt3DCore::QAttribute(this)),
      vertexBuffer_(new Qt3DCore::QBuffer(this)),
      indexBuffer_(new Qt3DCore::QBuffer(this)) {
  const std::array<float, 6> vertices{start.x(), start.y(), start.z(), end.x(), end.y(), end.z()};
  const std::array<std::uint32_t, 2> indices{0, 1};
  vertexBuffer_->setData(bytesOf(vertices));
  indexBuffer_->setData(bytesOf(indices));

  positionAttribute_->setName(Qt3DCore::QAttribute::defaultPositionAttributeName());
  positionAttribute_->setAttributeType(Qt3DCore::QAttribute::VertexAttribute);
  positionAttribute_->setVertexBaseType(Qt3DCore::QAttribute::Float);
  positionAttribute_->setVertexSize(3);
  // Positions are packed without gaps, 12 bytes apart; the count below is in vertices, not floats.
  positionAttribute_->setByteStride(3 * sizeof(float));
  positionAttribute_->setCount(2);
  positionAttribute_->setBuffer(vertexBuffer_);

  indexAttribute_->setAttributeType(Qt3DCore::QAttribute::IndexAttribute);
  // Must match the 32-bit element type of the index array above.
  indexAttribute_->setVertexBaseType(Qt3DCore::QAttribute::UnsignedInt);
  indexAttribute_->setCount(2);
  indexAttribute_->setBuffer(indexBuffer_);

  addAttribute(positionAttribute_);
  addAttribute(indexAttribute_);
}

RendererLine::RendererLine(const QVector3D& start, const QVector3D& end, Qt3DCore::QNode* parent)
    : Qt3DRender::QGeometryRenderer(parent) {
  // This primitive type takes the indices in pairs, so 0 and 1 make one segment.
  setPrimitiveType(Qt3DRender::QGeometryRenderer::Lines);
  setGeometry(new LineGeometry(start, end, this));
}
