// Pieces the rig scene and the triangulation error view draw alike: camera
// bodies with their lens cones, axis lines, placements from calibration poses
// and colours from the settings.
#pragma once

#include <array>

#include <QColor>
#include <QList>
#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include "model/Types.h"

namespace Qt3DCore {
class QComponent;
class QEntity;
class QNode;
}  // namespace Qt3DCore
namespace Qt3DExtras {
class QPhongMaterial;
}

namespace SceneParts {

// Farthest a scene draws anything from its origin, in metres.
inline constexpr double kLargestSceneCoordinate = 1.0e6;

// A length or coordinate as the scene's float: values beyond what a scene
// can show (a pose gone to 1e300, which no float holds) are drawn at its
// edge; not-a-number stays.
float sceneFloat(double value);

// The unit quaternion of a pose's axis-angle rotation.
QQuaternion rotationQuaternion(const libQuorvel::RotoTranslation& pose);

// An RGB colour stored as the integer 0xRRGGBB under key, opaque.
QColor colorSetting(const QString& key, unsigned defaultRgb);

// A line entity under parent: a Phong material with the colour as ambient
// colour, and the segment start-end.
Qt3DCore::QEntity* addLine(const QVector3D& start, const QVector3D& end, const QColor& color,
                           Qt3DCore::QEntity* parent);

// The red x, green y and blue z lines of unit length that mark the frames of
// cameras and targets. Every frame draws the same three lines, so one set of
// renderers and materials, owned by `owner`, serves all of them: a scene of
// hundreds of frames then costs a few nodes per line instead of dozens.
class UnitAxes {
 public:
  explicit UnitAxes(Qt3DCore::QNode* owner);
  // Three line entities under parent, one per axis.
  void addTo(Qt3DCore::QEntity* parent) const;

 private:
  std::array<Qt3DCore::QComponent*, 3> lines_;
  std::array<Qt3DCore::QComponent*, 3> materials_;
};

// A camera entity named "camera" under root, placed at the projection centre
// of a camera whose transform maps reference-frame points into the camera
// frame: a grey box behind the centre and a lens cone with the material
// "lensMaterial", blue when selected, else red.
Qt3DCore::QEntity* addCamera(const libQuorvel::RotoTranslation& transform, bool selected,
                             Qt3DCore::QEntity* root);

// The lens material of a camera entity.
Qt3DExtras::QPhongMaterial* lensMaterial(Qt3DCore::QEntity* camera);
void setLensSelected(Qt3DCore::QEntity* camera, bool selected);
// Moves the lens highlight from camera `previous` to camera `current` (either
// may be outside the list: nothing is highlighted there).
void moveLensSelection(const QList<Qt3DCore::QEntity*>& cameras, int previous, int current);

}  // namespace SceneParts
