// Pieces the rig scene and the triangulation error view draw alike: camera
// bodies with their lens cones, axis lines, placements from calibration poses
// and colours from the settings.
#pragma once

#include <QColor>
#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include "model/Types.h"

namespace Qt3DCore {
class QEntity;
}
namespace Qt3DExtras {
class QPhongMaterial;
}

namespace SceneParts {

// The unit quaternion of a pose's axis-angle rotation.
QQuaternion rotationQuaternion(const libQuorvel::RotoTranslation& pose);

// An RGB colour stored as the integer 0xRRGGBB under key, opaque.
QColor colorSetting(const QString& key, unsigned defaultRgb);

// A line entity under parent: a Phong material with the colour as ambient
// colour, and the segment start-end.
Qt3DCore::QEntity* addLine(const QVector3D& start, const QVector3D& end, const QColor& color,
                           Qt3DCore::QEntity* parent);

// Red x, green y and blue z lines of unit length from the origin of parent.
void addAxes(Qt3DCore::QEntity* parent);

// A camera entity named "camera" under root, placed at the projection centre
// of a camera whose transform maps reference-frame points into the camera
// frame: a grey box behind the centre and a lens cone with the material
// "lensMaterial", blue when selected, else red.
Qt3DCore::QEntity* addCamera(const libQuorvel::RotoTranslation& transform, bool selected,
                             Qt3DCore::QEntity* root);

// The lens material of a camera entity.
Qt3DExtras::QPhongMaterial* lensMaterial(Qt3DCore::QEntity* camera);
void setLensSelected(Qt3DCore::QEntity* camera, bool selected);

}  // namespace SceneParts
