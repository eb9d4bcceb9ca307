// The target geometry view: the Delaunay step against the properties of a
// Delaunay triangulation (empty circumcircles, Euler's count, the hull's area
// from OpenCV), and the drawn deviations against the point lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <QRadioButton>
#include <Qt3DCore/QBuffer>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QDiffuseSpecularMaterial>
#include <Qt3DExtras/QSphereMesh>
#include <Qt3DRender/QObjectPicker>

#include <opencv2/imgproc.hpp>

#include "QtTestSupport.h"
#include "gui/views3d/RendererLine.h"
#include "gui/views3d/Widget3DTargetGeometry.h"

namespace {

using libQuorvel::Point3;
using Qt3DCore::QEntity;

std::vector<Point3> grid(int rows, int cols, double spacing, double x0 = 0, double y0 = 0) {
  std::vector<Point3> points;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) points.push_back({x0 + c * spacing, y0 + r * spacing, 0});
  return points;
}

double signedArea(const Point3& a, const Point3& b, const Point3& c) {
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// Checks that the triangles tile the grid's rectangle: two per cell, their
// areas adding up to the hull's area (from OpenCV), every triangle a
// Delaunay one (no point inside its circumcircle).
void expectGridTiling(const std::vector<Point3>& points, int rows, int cols,
                      const QList<MeshTriangle>& triangles) {
  std::vector<cv::Point2f> planar;
  for (const Point3& p : points) planar.emplace_back(float(p.x), float(p.y));
  std::vector<cv::Point2f> hull;
  cv::convexHull(planar, hull);
  const double hullArea = cv::contourArea(hull);
  EXPECT_EQ(triangles.size(), 2 * (rows - 1) * (cols - 1));
  double area = 0;
  for (const MeshTriangle& t : triangles) {
    for (int i : t) ASSERT_TRUE(i >= 0 && i < int(points.size()));
    const Point3 &a = points[t[0]], &b = points[t[1]], &c = points[t[2]];
    area += std::abs(signedArea(a, b, c));
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    ASSERT_GT(std::abs(d), 0.0);
    const double ux =
        ((a.x * a.x + a.y * a.y) * (b.y - c.y) + (b.x * b.x + b.y * b.y) * (c.y - a.y) +
         (c.x * c.x + c.y * c.y) * (a.y - b.y)) /
        d;
    const double uy =
        ((a.x * a.x + a.y * a.y) * (c.x - b.x) + (b.x * b.x + b.y * b.y) * (a.x - c.x) +
         (c.x * c.x + c.y * c.y) * (b.x - a.x)) /
        d;
    const double r = std::hypot(a.x - ux, a.y - uy);
    for (const Point3& p : points) EXPECT_GE(std::hypot(p.x - ux, p.y - uy), r * (1 - 1e-5));
  }
  EXPECT_NEAR(area, hullArea, 1e-5 * hullArea);
}

struct Drawn {
  std::vector<QVector3D> vertices;
  QList<QEntity*> points;
  QList<QVector3D> axisEnds;
};

Drawn drawnGeometry(const Widget3DTargetGeometry& view) {
  Drawn drawn;
  QEntity* geometry = view.geometryEntity();
  auto* mesh = geometry->componentsOfType<RendererTriangleMesh>().front();
  const QByteArray bytes =
      static_cast<TriangleMeshGeometry*>(mesh->geometry())->vertexBuffer()->data();
  const auto* v = reinterpret_cast<const float*>(bytes.constData());
  for (int i = 0; i + 5 < bytes.size() / 4; i += 6)
    drawn.vertices.emplace_back(v[i], v[i + 1], v[i + 2]);
  for (QEntity* child : geometry->findChildren<QEntity*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->componentsOfType<Qt3DRender::QObjectPicker>().isEmpty()) drawn.points.append(child);
    for (auto* line : child->componentsOfType<RendererLine>()) {
      const QByteArray end = static_cast<LineGeometry*>(line->geometry())->vertexBuffer()->data();
      const auto* e = reinterpret_cast<const float*>(end.constData());
      drawn.axisEnds.append(QVector3D(e[3], e[4], e[5]));
    }
  }
  return drawn;
}

class TargetGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::test::clearSettings(); }
};

}  // namespace

TEST(TargetDelaunay, GridsAreTiledTwoTrianglesPerCell) {
  const QList<MeshTriangle> fourByFour =
      Widget3DTargetGeometry::computeDelaunayTriangles(grid(4, 4, 0.03));
  EXPECT_EQ(fourByFour.size(), 18);
  for (const MeshTriangle& t : fourByFour)
    for (int i : t) EXPECT_LT(i, 16);

  const struct {
    const char* name;
    int rows, cols;
    double spacing, x0, y0;
  } cases[] = {
      {"4 x 4", 4, 4, 0.03, 0, 0},
      {"checkerboard 6 x 9", 6, 9, 0.025, 0, 0},
      {"large board 17 x 24", 17, 24, 0.015, 0, 0},
      {"negative corner", 5, 4, 0.05, -0.1, -0.1},
      // Far from the origin, where a rectangle truncated toward zero would
      // not hold the points.
      {"far from the origin", 3, 5, 0.4875, 1.9, -3.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Point3> points = grid(c.rows, c.cols, c.spacing, c.x0, c.y0);
    expectGridTiling(points, c.rows, c.cols,
                     Widget3DTargetGeometry::computeDelaunayTriangles(points));
  }
  EXPECT_TRUE(Widget3DTargetGeometry::computeDelaunayTriangles({}).isEmpty());
}

TEST_F(TargetGeometryTest, DeviationsBecomeHeightsOverTheEstimate) {
  // A 300 mm x 200 mm grid; the definition lies above the estimate by a
  // bowl-shaped z and shifted in x.
  const std::vector<Point3> nominal = grid(5, 7, 0.05);
  std::vector<Point3> defined = nominal;
  for (Point3& p : defined) {
    p.z += 1e-4 * ((p.x - 0.15) * (p.x - 0.15) + (p.y - 0.1) * (p.y - 0.1)) / 0.0325;
    p.x += 2e-5 * p.y / 0.2;
  }
  Widget3DTargetGeometry view;
  view.setTarget(defined, nominal);
  ASSERT_NE(view.geometryEntity(), nullptr);
  EXPECT_EQ(view.displayMode(), Widget3DTargetGeometry::DeltaZ);
  Drawn drawn = drawnGeometry(view);
  ASSERT_EQ(drawn.vertices.size(), nominal.size());
  double dMin = 1e9, dMax = -1e9;
  for (std::size_t i = 0; i < nominal.size(); ++i) {
    dMin = std::min(dMin, defined[i].z - nominal[i].z);
    dMax = std::max(dMax, defined[i].z - nominal[i].z);
  }
  for (std::size_t i = 0; i < nominal.size(); ++i) {
    EXPECT_NEAR(drawn.vertices[i].x(), nominal[i].x / 0.3, 1e-6);
    EXPECT_NEAR(drawn.vertices[i].y(), nominal[i].y / 0.3, 1e-6);
    EXPECT_NEAR(drawn.vertices[i].z(), 0.5 * (defined[i].z - nominal[i].z) / (dMax - dMin), 1e-6);
  }
  ASSERT_EQ(drawn.axisEnds.size(), 3);
  EXPECT_NEAR(drawn.axisEnds[0].x(), 1.0, 1e-6);
  EXPECT_NEAR(drawn.axisEnds[1].y(), 0.2 / 0.3, 1e-6);
  EXPECT_NEAR(drawn.axisEnds[2].z(), 0.5, 1e-6);
  ASSERT_EQ(drawn.points.size(), qsizetype(nominal.size()));
  for (QEntity* point : drawn.points) {
    auto* picker = point->componentsOfType<Qt3DRender::QObjectPicker>().front();
    EXPECT_TRUE(picker->isHoverEnabled());
    EXPECT_TRUE(picker->isDragEnabled());
    EXPECT_FLOAT_EQ(point->componentsOfType<Qt3DExtras::QSphereMesh>().front()->radius(), 0.01f);
  }
  auto* surface =
      view.geometryEntity()->componentsOfType<Qt3DExtras::QDiffuseSpecularMaterial>().front();
  EXPECT_EQ(surface->diffuse().value<QColor>(), QColor(200, 200, 200, 128));
  EXPECT_TRUE(surface->isAlphaBlendingEnabled());

  // The ΔX button redraws the same layout with the x deviations as heights.
  auto buttons = view.findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 3);
  EXPECT_EQ(buttons[0]->text(), "ΔX");
  EXPECT_TRUE(buttons[2]->isChecked());
  buttons[0]->click();
  EXPECT_EQ(view.displayMode(), Widget3DTargetGeometry::DeltaX);
  drawn = drawnGeometry(view);
  for (std::size_t i = 0; i < nominal.size(); ++i) {
    EXPECT_NEAR(drawn.vertices[i].x(), nominal[i].x / 0.3, 1e-6);
    EXPECT_NEAR(drawn.vertices[i].z(), 0.5 * (defined[i].x - nominal[i].x) / 2e-5, 1e-4);
  }
}

TEST_F(TargetGeometryTest, EqualListsGiveAFlatSurface) {
  const std::vector<Point3> points = grid(4, 4, 0.02);
  Widget3DTargetGeometry view;
  view.setTarget(points, points);
  const Drawn drawn = drawnGeometry(view);
  for (const QVector3D& v : drawn.vertices) EXPECT_EQ(v.z(), 0.0f);
  EXPECT_NEAR(drawn.axisEnds[2].z(), 0.5, 1e-6);

  // Lists of different lengths draw the points both have.
  std::vector<Point3> fewer(points.begin(), points.begin() + 9);
  view.setTarget(fewer, points);
  EXPECT_EQ(drawnGeometry(view).vertices.size(), 9u);
  view.clear();
  EXPECT_EQ(view.geometryEntity(), nullptr);
}

// A target point that no integer rectangle or float vertex can hold (an
// estimate gone to 1e300, not-a-number, infinity) is left out of the surface
// and the drawing; the rest of the target is drawn as without it.
const double kFarOut[] = {1e300, -3e9, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};

TEST(TargetDelaunay, PointsItCannotPlaceAreLeftOut) {
  for (const double far : kFarOut) {
    for (const bool inX : {true, false}) {
      SCOPED_TRACE(std::to_string(far) + (inX ? " in x" : " in y"));
      std::vector<Point3> points = grid(4, 4, 0.03);
      // Among the others, not only at the end.
      points.insert(points.begin() + 5, inX ? Point3{far, 0.01, 0} : Point3{0.01, far, 0});
      const QList<MeshTriangle> triangles =
          Widget3DTargetGeometry::computeDelaunayTriangles(points);
      std::vector<Point3> kept = points;
      kept.erase(kept.begin() + 5);
      // The triangles of the others, numbered as in the list without it.
      QList<MeshTriangle> renumbered;
      for (MeshTriangle t : triangles) {
        for (int& i : t) {
          ASSERT_NE(i, 5);
          if (i > 5) --i;
        }
        renumbered.append(t);
      }
      expectGridTiling(kept, 4, 4, renumbered);
    }
  }
}

TEST_F(TargetGeometryTest, PointsItCannotDrawAreLeftOut) {
  const std::vector<Point3> nominal = grid(4, 4, 0.1);
  for (const double far : kFarOut) {
    SCOPED_TRACE(far);
    // Far out in the estimate's plane, or in the deviation.
    for (const bool inEstimate : {true, false}) {
      std::vector<Point3> estimate = nominal, defined = nominal;
      defined[15].z += 0.001;
      (inEstimate ? estimate[3].x : defined[3].z) = far;
      Widget3DTargetGeometry view;
      view.setTarget(defined, estimate);
      const Drawn drawn = drawnGeometry(view);
      ASSERT_EQ(drawn.vertices.size(), 15u);
      EXPECT_EQ(drawn.points.size(), 15);
      for (const QVector3D& v : drawn.vertices) {
        EXPECT_TRUE(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()));
        EXPECT_LE(std::abs(v.x()), 1.0f);
        EXPECT_LE(std::abs(v.y()), 1.0f);
        EXPECT_LE(std::abs(v.z()), 0.5f);
      }
      // The others keep the layout of the 300 mm grid.
      EXPECT_NEAR(drawn.vertices.back().x(), 1.0, 1e-6);
      ASSERT_EQ(drawn.axisEnds.size(), 3);
      EXPECT_NEAR(drawn.axisEnds[0].x(), 1.0, 1e-6);
    }
  }
}

TEST(TargetGeometryTooltip, MillimetresWithThreeDecimals) {
  EXPECT_EQ(Widget3DTargetGeometry::pointTooltip(0.25, 0.0105, "ΔZ", -0.00012),
            "x: 250.000mm\ny: 10.500mm\nΔZ: -0.120mm");
  EXPECT_EQ(Widget3DTargetGeometry::pointTooltip(
                0, -0.03, Widget3DTargetGeometry::label(Widget3DTargetGeometry::DeltaY), 1e-6),
            "x: 0.000mm\ny: -30.000mm\nΔY: 0.001mm");
}
