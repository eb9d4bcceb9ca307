// How far the estimated target geometry differs from the target's definition:
// one deviation component (x, y or z) of every feature point drawn as a height
// above the target plane, as a translucent surface with a pickable sphere at
// each point.
#pragma once

#include <vector>

#include <QList>
#include <QString>

#include "gui/views3d/RendererTriangleMesh.h"
#include "gui/views3d/Widget3D.h"
#include "model/Types.h"

class QRadioButton;
class QResizeEvent;

class Widget3DTargetGeometry : public Widget3D {
  Q_OBJECT

 public:
  enum DisplayMode { DeltaX = 0, DeltaY = 1, DeltaZ = 2 };

  explicit Widget3DTargetGeometry(QWidget* parent = nullptr);
  ~Widget3DTargetGeometry() override;

  // "ΔX", "ΔY" or "ΔZ".
  static QString label(DisplayMode mode);
  // Delaunay triangles of the points' (x, y), as indices into the list.
  static QList<MeshTriangle> computeDelaunayTriangles(
      const std::vector<libQuorvel::Point3>& points);
  // The tooltip of a point at (x, y) deviating by d (all metres).
  static QString pointTooltip(double x, double y, const QString& label, double d);

  Qt3DCore::QEntity* geometryEntity() const { return geometryEntity_; }
  DisplayMode displayMode() const { return displayMode_; }

 public slots:
  void clear();
  // objectPoints minus nominalObjectPoints is drawn at the (x, y) of
  // nominalObjectPoints, which also gives the triangulation.
  void setTarget(std::vector<libQuorvel::Point3> objectPoints,
                 std::vector<libQuorvel::Point3> nominalObjectPoints);
  void setDisplayMode(Widget3DTargetGeometry::DisplayMode displayMode);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildEntities();

  Qt3DCore::QEntity* geometryEntity_ = nullptr;
  DisplayMode displayMode_ = DeltaZ;
  std::vector<libQuorvel::Point3> objectPoints_;
  std::vector<libQuorvel::Point3> nominalObjectPoints_;
  QList<QRadioButton*> modeButtons_;
};
