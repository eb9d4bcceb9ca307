/*
 * Turns two point lists into a scaled height map with hover tooltips. setTarget stores the lists
 * and setDisplayMode the component to show; both then call rebuildEntities, which throws away the
 * old geometry entity and builds a new one from the stored state. There the points are filtered,
 * scaled, triangulated and drawn as a surface, spheres and axis lines, all below that one entity,
 * so deleting it removes the whole drawing. Buttons, lights and view camera are made once in the
 * constructor and outlive each rebuild.
 */
#include "gui/views3d/Widget3DTargetGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QDiffuseSpecularMaterial>
#include <Qt3DExtras/QSphereMesh>
#include <Qt3DRender/QObjectPicker>
#include <Qt3DRender/QPickEvent>
#include <Qt3DRender/QPointLight>
#include <QtDebug>

#include <opencv2/imgproc.hpp>

#include "gui/views3d/SceneParts.h"

using libQuorvel::Point3;

namespace {

const QString kGroup = QStringLiteral("targetView");
const QColor kBackground = QColor::fromRgb(0x4D4D4F);
constexpr float kPointRadius = 0.01f;
constexpr double kDeviationHeight = 0.5;        // the spread of the deviations, drawn
constexpr int kSubdivisionVirtualVertices = 4;  // OpenCV's dummy and three outer vertices
// Points farther out (metres; far beyond any target) are not drawn: the
// subdivision's integer rectangle and the view's float vertices cannot hold
// them, and one of them would squash every other point into the origin.
constexpr double kLargestDrawnCoordinate = 1.0e6;

// Also rejects not-a-number, for which the comparison is false, and both infinities.
bool drawable(double v) { return std::abs(v) <= kLargestDrawnCoordinate; }

// Starts out inverted, with min above max, so the first value sets both ends and a range without
// values has extent 0. After 0.2 and 0.8 the extent is 0.6.
struct Range {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  void add(double v) {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  double extent() const { return max >= min ? max - min : 0.0; }
};

double deviation(const Point3& e, const Point3& n, Widget3DTargetGeometry::DisplayMode mode) {
  switch (mode) {
    case Widget3DTargetGeometry::DeltaX:
      return e.x - n.x;
    case Widget3DTargetGeometry::DeltaY:
      return e.y - n.y;
    case Widget3DTargetGeometry::DeltaZ:
      break;
  }
  return e.z - n.z;
}

// The subdivision's rectangle: one unit around the points, truncated to
// integers. Truncation can cut off the far edge of points away from the
// origin, which OpenCV refuses, so the rectangle then grows to hold them.
cv::Rect subdivisionRect(const Range& x, const Range& y) {
  // Points from 5.5 to 6.0 give a start of 4 and a width of 2, truncated from 4.5 and 2.5. The
  // end, 6, does not lie beyond 6.0, so the width grows to 6 + 1 - 4 = 3. The casts need drawable
  // coordinates, since larger ones might not fit an int.
  cv::Rect rect(static_cast<int>(x.min - 1.0), static_cast<int>(y.min - 1.0),
                static_cast<int>(x.max - x.min + 2.0), static_cast<int>(y.max - y.min + 2.0));
  if (rect.x + rect.width <= x.max) rect.width = static_cast<int>(std::floor(x.max)) + 1 - rect.x;
  if (rect.y + rect.height <= y.max) rect.height = static_cast<int>(std::floor(y.max)) + 1 - rect.y;
  return rect;
}

}  // namespace

Widget3DTargetGeometry::Widget3DTargetGeometry(QWidget* parent) : Widget3D(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox(this);
  auto* boxLayout = new QHBoxLayout(box);
  for (DisplayMode mode : {DeltaX, DeltaY, DeltaZ}) {
    auto* button = new QRadioButton(label(mode), box);
    button->setChecked(mode == displayMode_);
    // setChecked does not emit clicked, so when setDisplayMode checks a button it is not called
    // again. The buttons are appended in enum order, which lets it use the mode as an index into
    // modeButtons_.
    connect(button, &QRadioButton::clicked, this, [this, mode]() { setDisplayMode(mode); });
    boxLayout->addWidget(button);
    modeButtons_.append(button);
  }
  boxLayout->addStretch();
  layout->addWidget(box);
  layout->addWidget(container(), 1);

  setBackgroundColor(kBackground);
  setUpViewCamera(kGroup, {QVector3D(0.5f, -0.5f, 0.5f), QVector3D(0.0f, 1.0f, 0.0f),
                           QVector3D(0.5f, 0.5f, 0.0f)});

  auto* lights = new Qt3DCore::QEntity(rootEntity());
  auto* lightEntity = new Qt3DCore::QEntity(lights);
  auto* light = new Qt3DRender::QPointLight(lightEntity);
  light->setColor(QColor(QStringLiteral("white")));
  light->setIntensity(1.0f);
  auto* lightPlacement = new Qt3DCore::QTransform(lightEntity);
  lightPlacement->setTranslation(QVector3D(0.5f, 0.5f, 1.0f));
  lightEntity->addComponent(light);
  lightEntity->addComponent(lightPlacement);
}

Widget3DTargetGeometry::~Widget3DTargetGeometry() { saveViewCamera(kGroup); }

QString Widget3DTargetGeometry::label(DisplayMode mode) {
  switch (mode) {
    case DeltaX:
      return QStringLiteral("ΔX");
    case DeltaY:
      return QStringLiteral("ΔY");
    case DeltaZ:
      break;
  }
  return QStringLiteral("ΔZ");
}

// Turns metres into millimetres with three decimals: x = 0.0123456 reads 12.346mm.
QString Widget3DTargetGeometry::pointTooltip(double x, double y, const QString& label, double d) {
  return QStringLiteral("x: %1mm\ny: %2mm\n%3: %4mm")
      .arg(x * 1000.0, 0, 'f', 3)
      .arg(y * 1000.0, 0, 'f', 3)
      .arg(label)
      .arg(d * 1000.0, 0, 'f', 3);
}

// Runs OpenCV's incremental subdivision and reads one edge per triangle from it. One or two points
// yield no triangle, since at least one corner is then a virtual vertex.
QList<MeshTriangle> Widget3DTargetGeometry::computeDelaunayTriangles(
    const std::vector<Point3>& points) {
  QList<MeshTriangle> triangles;
  // Points that cannot be placed (not finite, or far out) are left out; the
  // triangles still index the whole list.
  std::vector<int> placed;
  Range x, y;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!drawable(points[i].x) || !drawable(points[i].y)) continue;
    placed.push_back(static_cast<int>(i));
    x.add(points[i].x);
    y.add(points[i].y);
  }
  if (placed.empty()) return triangles;
  try {
    cv::Subdiv2D subdivision(subdivisionRect(x, y));
    for (int i : placed)
      subdivision.insert(
          cv::Point2f(static_cast<float>(points[i].x), static_cast<float>(points[i].y)));
    std::vector<int> leadingEdges;
    subdivision.getLeadingEdgeList(leadingEdges);
    for (int edge : leadingEdges) {
      // A leading edge runs from a to b with its triangle on the left; the next edge around that
      // left side starts at b and ends at the third corner, c.
      const int a = subdivision.edgeOrg(edge);
      const int b = subdivision.edgeDst(edge);
      const int c = subdivision.edgeDst(subdivision.getEdge(edge, cv::Subdiv2D::NEXT_AROUND_LEFT));
      // Triangles at the outer rim of the subdivision have a virtual corner and are not part of
      // the surface.
      if (std::min({a, b, c}) < kSubdivisionVirtualVertices) continue;
      triangles.append({placed[a - kSubdivisionVirtualVertices],
                        placed[b - kSubdivisionVirtualVertices],
                        placed[c - kSubdivisionVirtualVertices]});
    }
  } catch (const cv::Exception& e) {
    // Points OpenCV cannot place (not-a-number coordinates) leave no surface.
    qWarning().noquote() << "Target geometry surface could not be triangulated:" << e.what();
    triangles.clear();
  }
  return triangles;
}

void Widget3DTargetGeometry::clear() {
  // Deletion waits for the event loop, while the pointer is reset at once, so geometryEntity()
  // returns null right after the call and the next rebuild starts from nothing.
  if (geometryEntity_ != nullptr) geometryEntity_->deleteLater();
  geometryEntity_ = nullptr;
}

void Widget3DTargetGeometry::setTarget(std::vector<Point3> objectPoints,
                                       std::vector<Point3> nominalObjectPoints) {
  objectPoints_ = std::move(objectPoints);
  nominalObjectPoints_ = std::move(nominalObjectPoints);
  rebuildEntities();
}

void Widget3DTargetGeometry::setDisplayMode(DisplayMode displayMode) {
  displayMode_ = displayMode;
  for (int i = 0; i < modeButtons_.size(); ++i) {
    if (i == displayMode_ && !modeButtons_[i]->isChecked()) modeButtons_[i]->setChecked(true);
  }
  rebuildEntities();
}

void Widget3DTargetGeometry::resizeEvent(QResizeEvent*) {}

void Widget3DTargetGeometry::rebuildEntities() {
  // Takes the previous surface, spheres and pickers with it, as they are children of this entity.
  // On the first call the pointer is null and the delete does nothing.
  delete geometryEntity_;
  geometryEntity_ = new Qt3DCore::QEntity(rootEntity());

  // Only the points both lists have are drawn.
  const std::size_t count = std::min(objectPoints_.size(), nominalObjectPoints_.size());
  struct Row {
    double x, y, d;
  };
  std::vector<Row> rows;
  rows.reserve(count);
  Range xRange, yRange, dRange;
  std::vector<Point3> drawnNominal;
  drawnNominal.reserve(count);
  std::size_t leftOut = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Point3& n = nominalObjectPoints_[i];
    const Row row{n.x, n.y, deviation(objectPoints_[i], n, displayMode_)};
    // A point is dropped as a whole if one of its three values cannot be drawn, so rows,
    // drawnNominal and later vertices hold one entry per drawn point in the same order. The
    // triangle indices and the tooltips depend on that.
    if (!drawable(row.x) || !drawable(row.y) || !drawable(row.d)) {
      ++leftOut;
      continue;
    }
    rows.push_back(row);
    drawnNominal.push_back(n);
    xRange.add(row.x);
    yRange.add(row.y);
    dRange.add(row.d);
  }
  if (leftOut > 0) {
    qWarning().noquote() << QString(
                                "Target geometry: %1 of %2 points lie too far out to be drawn "
                                "and are left out.")
                                .arg(leftOut)
                                .arg(count);
  }
  const double xr = xRange.extent();
  const double yr = yRange.extent();
  // One scale serves x and y, so the layout keeps its proportions: 0.8 by 0.6 gives s = 1.25 and a
  // drawn size of 1.0 by 0.75.
  const double extent = std::max(xr, yr);
  // Points without an extent in the plane are drawn unscaled.
  const double s = extent > 0.0 && std::isfinite(extent) ? 1.0 / extent : 1.0;
  // Heights get their own scale. Deviations from 0.001 to 0.003 have a spread of 0.002, so h is
  // 250 and they are drawn at 0.25 to 0.75; a deviation of zero stays on the plane. If every
  // deviation is zero, the epsilon avoids a division by zero and the heights are 0.
  const double h =
      kDeviationHeight / std::max(dRange.extent(), std::numeric_limits<double>::epsilon());

  QList<QVector3D> vertices;
  vertices.reserve(static_cast<qsizetype>(rows.size()));
  for (const Row& row : rows)
    vertices.append(QVector3D(static_cast<float>(s * row.x), static_cast<float>(s * row.y),
                              static_cast<float>(h * row.d)));

  // The triangles come from unscaled coordinates, but a common scale for x and y does not change
  // which points form a Delaunay triangle.
  auto* surface =
      new RendererTriangleMesh(vertices, computeDelaunayTriangles(drawnNominal), geometryEntity_);
  auto* surfaceMaterial = new Qt3DExtras::QDiffuseSpecularMaterial(geometryEntity_);
  surfaceMaterial->setAmbient(QColor(0, 0, 0));
  surfaceMaterial->setDiffuse(QColor(200, 200, 200, 128));
  surfaceMaterial->setSpecular(QColor(255, 255, 255));
  surfaceMaterial->setShininess(2.0f);
  surfaceMaterial->setAlphaBlendingEnabled(true);
  geometryEntity_->addComponent(surface);
  geometryEntity_->addComponent(surfaceMaterial);

  const QString modeLabel = label(displayMode_);
  // Every point sphere looks alike: one mesh and one material serve them all.
  auto* pointMesh = new Qt3DExtras::QSphereMesh(geometryEntity_);
  pointMesh->setRadius(kPointRadius);
  auto* pointMaterial = new Qt3DExtras::QDiffuseSpecularMaterial(geometryEntity_);
  pointMaterial->setAmbient(QColor(0, 0, 0));
  for (qsizetype i = 0; i < vertices.size(); ++i) {
    auto* point = new Qt3DCore::QEntity(geometryEntity_);
    auto* placement = new Qt3DCore::QTransform(point);
    placement->setTranslation(vertices[i]);
    auto* picker = new Qt3DRender::QObjectPicker(point);
    picker->setHoverEnabled(true);
    picker->setDragEnabled(true);
    const QString text = pointTooltip(rows[i].x, rows[i].y, modeLabel, rows[i].d);
    // The text is captured as a copy made from the unscaled values, so the tooltip shows
    // millimetres and not scene units.
    connect(picker, &Qt3DRender::QObjectPicker::moved, this,
            [this, text](Qt3DRender::QPickEvent* pick) { showTooltipAt(pick->position(), text); });
    point->addComponent(pointMesh);
    point->addComponent(pointMaterial);
    point->addComponent(placement);
    point->addComponent(picker);
  }

  const QVector3D origin(0.0f, 0.0f, 0.0f);
  SceneParts::addLine(origin, QVector3D(static_cast<float>(s * xr), 0.0f, 0.0f), QColor(255, 0, 0),
                      geometryEntity_);
  SceneParts::addLine(origin, QVector3D(0.0f, static_cast<float>(s * yr), 0.0f), QColor(0, 255, 0),
                      geometryEntity_);
  SceneParts::addLine(origin, QVector3D(0.0f, 0.0f, static_cast<float>(kDeviationHeight)),
                      QColor(0, 0, 255), geometryEntity_);
}
