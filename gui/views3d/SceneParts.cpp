/*
 * Assembles small Qt 3D entity trees for lines, axes and cameras, and converts calibration values
 * into the types the scene needs. Positions pass through sceneFloat and rotations through
 * rotationQuaternion before addCamera inverts the pose to place the camera. The lens material is
 * later found again by its object name, which is how the selection functions recolour a camera
 * without keeping a pointer to its material. Entities hang under the parent passed in and are
 * deleted with it.
 */
#include "gui/views3d/SceneParts.h"

#include <algorithm>
#include <cmath>

#include <QSettings>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QConeMesh>
#include <Qt3DExtras/QCuboidMesh>
#include <Qt3DExtras/QPhongMaterial>

#include "gui/views3d/RendererLine.h"

namespace SceneParts {
namespace {

const QColor kBodyDiffuse(200, 200, 200);
const QColor kBodyAmbient(128, 128, 128);
const QColor kSelectedLensDiffuse(0, 0, 255);
const QColor kSelectedLensAmbient(0, 0, 128);
const QColor kLensDiffuse(255, 0, 0);
const QColor kLensAmbient(128, 0, 0);

constexpr float kBodyWidth = 0.08f;
constexpr float kBodyHeight = 0.05f;
constexpr float kBodyDepth = 0.1f;
constexpr float kLensLength = 0.1f;
constexpr float kLensBottomRadius = 0.04f;
constexpr float kLensTopRadius = 0.01f;

// Ties addCamera, which sets the name, to lensMaterial, which searches for it.
const QString kLensMaterialName = QStringLiteral("lensMaterial");

Qt3DExtras::QPhongMaterial* phong(const QColor& diffuse, const QColor& ambient,
                                  Qt3DCore::QNode* parent) {
  auto* material = new Qt3DExtras::QPhongMaterial(parent);
  material->setDiffuse(diffuse);
  material->setAmbient(ambient);
  return material;
}

void colourLens(Qt3DExtras::QPhongMaterial* material, bool selected) {
  material->setDiffuse(selected ? kSelectedLensDiffuse : kLensDiffuse);
  material->setAmbient(selected ? kSelectedLensAmbient : kLensAmbient);
}

}  // namespace

float sceneFloat(double value) {
  // The clamp must come before the cast, because converting a double beyond float's range is
  // undefined. NaN fails both comparisons in std::clamp and so passes through.
  return static_cast<float>(std::clamp(value, -kLargestSceneCoordinate, kLargestSceneCoordinate));
}

QQuaternion rotationQuaternion(const libQuorvel::RotoTranslation& pose) {
  const libQuorvel::Rotation& r = pose.rotation;
  // The rotation vector's direction is the axis and its length the angle in radians. For (0, 0,
  // pi/2) theta is 1.5708 and s is 0.7071 / 1.5708 = 0.4502, which gives the quaternion (0.7071,
  // 0, 0, 0.7071).
  const double thetaSquared = r.rx * r.rx + r.ry * r.ry + r.rz * r.rz;
  if (thetaSquared > 0.0) {
    const double theta = std::sqrt(thetaSquared);
    const double s = std::sin(0.5 * theta) / theta;
    return QQuaternion(static_cast<float>(std::cos(0.5 * theta)), static_cast<float>(r.rx * s),
                       static_cast<float>(r.ry * s), static_cast<float>(r.rz * s));
  }
  // As theta goes to 0, sin(theta / 2) / theta goes to 1/2, so this form avoids 0 / 0. It also
  // covers angles so small that their squares underflow to 0.
  return QQuaternion(1.0f, static_cast<float>(0.5 * r.rx), static_cast<float>(0.5 * r.ry),
                     static_cast<float>(0.5 * r.rz));
}

QColor colorSetting(const QString& key, unsigned defaultRgb) {
  // A stored value that cannot be read as a number becomes 0, which is black; the default applies
  // only when the key is absent.
  return QColor::fromRgb(QSettings().value(key, defaultRgb).toUInt());
}

Qt3DCore::QEntity* addLine(const QVector3D& start, const QVector3D& end, const QColor& color,
                           Qt3DCore::QEntity* parent) {
  auto* line = new Qt3DCore::QEntity(parent);
  auto* material = new Qt3DExtras::QPhongMaterial(line);
  // The line geometry has no normals, so the colour is put in the ambient term, which depends on
  // neither normals nor lights.
  material->setAmbient(color);
  auto* renderer = new RendererLine(start, end, line);
  line->addComponent(renderer);
  line->addComponent(material);
  return line;
}

UnitAxes::UnitAxes(Qt3DCore::QNode* owner) {
  const QVector3D origin(0.0f, 0.0f, 0.0f);
  const QVector3D ends[] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
  for (int axis = 0; axis < 3; ++axis) {
    // The owner is the parent of the shared parts, so it must live as long as the frames that use
    // them; addComponent takes over only components that have no parent.
    lines_[axis] = new RendererLine(origin, ends[axis], owner);
    auto* material = new Qt3DExtras::QPhongMaterial(owner);
    material->setAmbient(colours[axis]);
    materials_[axis] = material;
  }
}

void UnitAxes::addTo(Qt3DCore::QEntity* parent) const {
  for (int axis = 0; axis < 3; ++axis) {
    // An entity is drawn with one geometry and one material, so each axis needs its own.
    auto* line = new Qt3DCore::QEntity(parent);
    line->addComponent(lines_[axis]);
    line->addComponent(materials_[axis]);
  }
}

Qt3DCore::QEntity* addCamera(const libQuorvel::RotoTranslation& transform, bool selected,
                             Qt3DCore::QEntity* root) {
  auto* camera = new Qt3DCore::QEntity(root);
  camera->setObjectName(QStringLiteral("camera"));
  // The camera's transform maps the reference frame into the camera frame;
  // drawing needs the inverse, which places the camera frame in the scene.
  const QQuaternion inverse = rotationQuaternion(transform).inverted();
  const libQuorvel::Translation& t = transform.translation;
  auto* placement = new Qt3DCore::QTransform(camera);
  placement->setRotation(inverse);
  // If a point maps as R x + t, the centre is the x that maps to zero, -R^-1 t. With no rotation
  // and t = (0, 0, 2) the camera stands at (0, 0, -2).
  placement->setTranslation(
      -inverse.rotatedVector(QVector3D(sceneFloat(t.x), sceneFloat(t.y), sceneFloat(t.z))));
  camera->addComponent(placement);

  auto* body = new Qt3DCore::QEntity(camera);
  auto* box = new Qt3DExtras::QCuboidMesh(body);
  box->setXExtent(kBodyWidth);
  box->setYExtent(kBodyHeight);
  box->setZExtent(kBodyDepth);
  auto* bodyPlacement = new Qt3DCore::QTransform(body);
  // The box is centred on its origin, so it reaches from z = -0.15 to -0.05 and encloses the
  // narrow half of the lens, which spans -0.1 to 0.
  bodyPlacement->setTranslation(QVector3D(0.0f, 0.0f, -kBodyDepth));
  body->addComponent(box);
  body->addComponent(bodyPlacement);
  body->addComponent(phong(kBodyDiffuse, kBodyAmbient, body));

  // Qt's cone stands along y with its top up; turned about x, its wide end
  // lies at the projection centre and its narrow end at the box.
  auto* lens = new Qt3DCore::QEntity(camera);
  auto* cone = new Qt3DExtras::QConeMesh(lens);
  cone->setLength(kLensLength);
  cone->setBottomRadius(kLensBottomRadius);
  cone->setTopRadius(kLensTopRadius);
  auto* lensPlacement = new Qt3DCore::QTransform(lens);
  // Turning by -90 degrees about x takes +y to -z, so the narrow top points backwards, away from
  // the viewing direction.
  lensPlacement->setRotation(QQuaternion::fromAxisAndAngle(1.0f, 0.0f, 0.0f, -90.0f));
  lensPlacement->setTranslation(QVector3D(0.0f, 0.0f, -0.5f * kLensLength));
  Qt3DExtras::QPhongMaterial* material = phong(kLensDiffuse, kLensAmbient, lens);
  material->setObjectName(kLensMaterialName);
  colourLens(material, selected);
  lens->addComponent(cone);
  lens->addComponent(lensPlacement);
  lens->addComponent(material);
  return camera;
}

Qt3DExtras::QPhongMaterial* lensMaterial(Qt3DCore::QEntity* camera) {
  // The search descends through all children, as the material sits below the lens entity. It
  // yields null when there is none, and setLensSelected then does nothing.
  return camera->findChild<Qt3DExtras::QPhongMaterial*>(kLensMaterialName);
}

void setLensSelected(Qt3DCore::QEntity* camera, bool selected) {
  if (Qt3DExtras::QPhongMaterial* material = lensMaterial(camera)) colourLens(material, selected);
}

void moveLensSelection(const QList<Qt3DCore::QEntity*>& cameras, int previous, int current) {
  for (int i = 0; i < cameras.size(); ++i) {
    // The current camera is tested first, so it stays highlighted when previous and current are
    // equal. An index of -1 matches no camera.
    if (i == current)
      setLensSelected(cameras[i], true);
    else if (i == previous)
      setLensSelected(cameras[i], false);
  }
}

}  // namespace SceneParts
