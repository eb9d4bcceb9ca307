// Line and triangle-mesh geometry: the bytes Qt 3D receives, against the
// segment's end points and the closed-form face normals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <Qt3DCore/QAttribute>
#include <Qt3DCore/QBuffer>

#include "gui/views3d/RendererLine.h"
#include "gui/views3d/RendererTriangleMesh.h"

namespace {

// Reads a buffer's raw bytes back as values of T. The integer division drops bytes that do not
// fill a whole T, so a wrong total length can go unnoticed here; the tests therefore check the
// byte size on its own where it matters. Copying with memcpy avoids reading the byte array through
// a pointer of another type.
template <typename T>
std::vector<T> valuesOf(const Qt3DCore::QBuffer* buffer) {
  const QByteArray bytes = buffer->data();
  std::vector<T> values(static_cast<std::size_t>(bytes.size()) / sizeof(T));
  std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(T));
  return values;
}

// The two lists run in parallel: entry i of both belongs to vertex i.
struct MeshNormals {
  std::vector<QVector3D> positions;
  std::vector<QVector3D> normals;
};

// Splits the interleaved buffer into records of six floats, position first and normal after it. An
// incomplete record at the end is skipped by the i + 5 test, and an empty buffer gives two empty
// lists. For 72 bytes there are 18 floats, so i takes 0, 6 and 12 and three vertices come out.
MeshNormals readVertices(const TriangleMeshGeometry& geometry) {
  const std::vector<float> v = valuesOf<float>(geometry.vertexBuffer());
  MeshNormals mesh;
  for (std::size_t i = 0; i + 5 < v.size(); i += 6) {
    mesh.positions.emplace_back(v[i], v[i + 1], v[i + 2]);
    mesh.normals.emplace_back(v[i + 3], v[i + 4], v[i + 5]);
  }
  return mesh;
}

// The tolerance is absolute. It suits unit normals, and positions pass because they should come
// back as the very floats that were put in.
void expectNear(const QVector3D& actual, const QVector3D& expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-6f);
  EXPECT_NEAR(actual.y(), expected.y(), 1e-6f);
  EXPECT_NEAR(actual.z(), expected.z(), 1e-6f);
}

}  // namespace

TEST(LineGeometry, BuffersHoldTheSegmentAndTwoIndices) {
  const struct {
    QVector3D start, end;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}},
      {{-0.5f, 2.25f, 1e-3f}, {3, -4, 1e6f}},
  };
  for (const auto& c : cases) {
    RendererLine line(c.start, c.end);
    EXPECT_EQ(line.primitiveType(), Qt3DRender::QGeometryRenderer::Lines);
    // The cast also proves which geometry class the renderer installed; the assertion stops the
    // test before a null pointer is used.
    auto* geometry = dynamic_cast<LineGeometry*>(line.geometry());
    ASSERT_NE(geometry, nullptr);
    // Two end points of three 4-byte floats: 2 * 3 * 4 = 24 bytes.
    EXPECT_EQ(geometry->vertexBuffer()->data().size(), 24);
    // Compared without a tolerance, since the end points are floats already and need no arithmetic
    // on the way. The second case mixes 1e-3 with 1e6 so that a loss of digits would show.
    EXPECT_EQ(valuesOf<float>(geometry->vertexBuffer()),
              (std::vector<float>{c.start.x(), c.start.y(), c.start.z(), c.end.x(), c.end.y(),
                                  c.end.z()}));
    // Two 32-bit indices, unlike the triangle mesh, whose indices have 16 bits.
    EXPECT_EQ(geometry->indexBuffer()->data().size(), 8);
    EXPECT_EQ(valuesOf<std::uint32_t>(geometry->indexBuffer()), (std::vector<std::uint32_t>{0, 1}));

    const Qt3DCore::QAttribute* position = geometry->positionAttribute();
    EXPECT_EQ(position->name(), Qt3DCore::QAttribute::defaultPositionAttributeName());
    EXPECT_EQ(position->vertexBaseType(), Qt3DCore::QAttribute::Float);
    EXPECT_EQ(position->vertexSize(), 3u);
    EXPECT_EQ(position->byteStride(), 12u);
    EXPECT_EQ(position->count(), 2u);
    EXPECT_EQ(position->buffer(), geometry->vertexBuffer());
    const Qt3DCore::QAttribute* index = geometry->indexAttribute();
    EXPECT_EQ(index->attributeType(), Qt3DCore::QAttribute::IndexAttribute);
    EXPECT_EQ(index->vertexBaseType(), Qt3DCore::QAttribute::UnsignedInt);
    EXPECT_EQ(index->count(), 2u);
    EXPECT_EQ(index->buffer(), geometry->indexBuffer());
  }
}

TEST(TriangleMeshGeometry, LayoutIsInterleavedWithSixteenBitIndices) {
  RendererTriangleMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  EXPECT_EQ(mesh.primitiveType(), Qt3DRender::QGeometryRenderer::Triangles);
  auto* geometry = dynamic_cast<TriangleMeshGeometry*>(mesh.geometry());
  ASSERT_NE(geometry, nullptr);
  const QList<Qt3DCore::QAttribute*> attributes = geometry->attributes();
  // Must hold before the entries are read by position below.
  ASSERT_EQ(attributes.size(), 3);
  EXPECT_EQ(attributes[0], geometry->positionAttribute());
  EXPECT_EQ(attributes[1], geometry->normalAttribute());
  EXPECT_EQ(attributes[2], geometry->indexAttribute());

  const Qt3DCore::QAttribute* normal = geometry->normalAttribute();
  EXPECT_EQ(normal->name(), Qt3DCore::QAttribute::defaultNormalAttributeName());
  EXPECT_EQ(normal->byteStride(), 24u);
  // The normal follows the three position floats, so it starts at byte 12 of each 24-byte vertex
  // record.
  EXPECT_EQ(normal->byteOffset(), 12u);
  EXPECT_EQ(normal->count(), 3u);
  EXPECT_EQ(geometry->positionAttribute()->byteStride(), 24u);
  EXPECT_EQ(geometry->positionAttribute()->byteOffset(), 0u);
  EXPECT_EQ(geometry->indexAttribute()->vertexBaseType(), Qt3DCore::QAttribute::UnsignedShort);
  EXPECT_EQ(geometry->indexAttribute()->count(), 3u);
  EXPECT_EQ(valuesOf<std::uint16_t>(geometry->indexBuffer()),
            (std::vector<std::uint16_t>{0, 1, 2}));
  // Three vertices of 24 bytes each.
  EXPECT_EQ(geometry->vertexBuffer()->data().size(), 72);
}

// Each case lists the vertices, the triangles and the expected normal per
// vertex, worked out by hand from the face normals.
TEST(TriangleMeshGeometry, VertexNormalsAverageUnitFaceNormals) {
  // A vertex shared by faces with normals (0, 0, 1) and (0, 1, 0) gets their sum (0, 1, 1) divided
  // by its length, sqrt(2), hence (0, h, h).
  const float h = 1.0f / std::sqrt(2.0f);
  const struct {
    const char* name;
    QList<QVector3D> vertices;
    QList<MeshTriangle> triangles;
    std::vector<QVector3D> normals;
  } cases[] = {
      {"one triangle",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 1, 2}},
       {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
      {"clockwise faces down",
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
       {{0, 1, 2}},
       {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}}},
      // A floor (normal +z) and a wall (normal +y) share the edge 0-1.
      {"right angle",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {{0, 1, 2}, {0, 3, 1}},
       {{0, h, h}, {0, h, h}, {0, 0, 1}, {0, 1, 0}}},
      // A large and a tiny triangle count alike, whatever their areas.
      {"area ignored",
       {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 0.01f}},
       {{0, 1, 2}, {0, 3, 1}},
       {{0, h, h}, {0, h, h}, {0, 0, 1}, {0, 1, 0}}},
      {"degenerate",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
       {{0, 1, 2}},
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"unused vertex",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}},
       {{0, 1, 2}},
       {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleMeshGeometry geometry(c.vertices, c.triangles);
    const MeshNormals mesh = readVertices(geometry);
    // Guards the indexing below: normals and positions have equal length, so one check covers
    // both. It also shows that vertices no triangle uses are kept in the buffer.
    ASSERT_EQ(mesh.normals.size(), c.normals.size());
    for (std::size_t i = 0; i < c.normals.size(); ++i) {
      SCOPED_TRACE(i);
      expectNear(mesh.positions[i], c.vertices[static_cast<qsizetype>(i)]);
      expectNear(mesh.normals[i], c.normals[i]);
    }
  }
}

// Empty lists must still give a usable geometry with zero counts, and a bad triangle must not take
// the good ones with it.
TEST(TriangleMeshGeometry, EmptyAndInvalidInputDrawNothingWrong) {
  TriangleMeshGeometry empty({}, {});
  EXPECT_EQ(empty.vertexBuffer()->data().size(), 0);
  EXPECT_EQ(empty.indexBuffer()->data().size(), 0);
  EXPECT_EQ(empty.positionAttribute()->count(), 0u);
  EXPECT_EQ(empty.indexAttribute()->count(), 0u);

  // A triangle naming a missing vertex is left out; the valid one stays.
  TriangleMeshGeometry partly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                              {{0, 1, 7}, {0, 1, 2}, {-1, 0, 1}});
  // With three vertices the valid indices are 0 to 2, so 7 is too large and -1 too small. Only the
  // middle triangle's indices remain, closed up without a gap.
  EXPECT_EQ(valuesOf<std::uint16_t>(partly.indexBuffer()), (std::vector<std::uint16_t>{0, 1, 2}));
  // Vertex 0 is named by all three triangles, so its normal would be the first to show a
  // contribution from a rejected one.
  expectNear(readVertices(partly).normals[0], {0, 0, 1});
}
