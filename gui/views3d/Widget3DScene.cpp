#include "gui/views3d/Widget3DScene.h"

#include <QResizeEvent>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QCuboidMesh>
#include <Qt3DExtras/QPhongMaterial>
#include <Qt3DRender/QDirectionalLight>
#include <Qt3DRender/QPointLight>

#include "gui/views3d/SceneParts.h"

namespace {

const QString kGroup = QStringLiteral("sceneView");
constexpr unsigned kDefaultBackground = 0x4D4D4F;
constexpr float kPlateThickness = 0.006f;

const QColor kPlateDiffuse(200, 200, 200);
const QColor kPlateAmbient(128, 128, 128);
const QColor kSelectedPlateDiffuse(0, 0, 200);
const QColor kSelectedPlateAmbient(0, 0, 128);

void colourPlate(Qt3DExtras::QPhongMaterial* material, bool selected) {
  material->setDiffuse(selected ? kSelectedPlateDiffuse : kPlateDiffuse);
  material->setAmbient(selected ? kSelectedPlateAmbient : kPlateAmbient);
}

// The plate is the first child entity of a target; its material is the
// only Phong material among its components.
Qt3DExtras::QPhongMaterial* plateMaterial(Qt3DCore::QEntity* target) {
  auto* plate = target->findChild<Qt3DCore::QEntity*>(QString(), Qt::FindDirectChildrenOnly);
  if (plate == nullptr) return nullptr;
  const auto materials = plate->componentsOfType<Qt3DExtras::QPhongMaterial>();
  return materials.isEmpty() ? nullptr : materials.front();
}

}  // namespace

Widget3DScene::Widget3DScene(QWidget* parent) : Widget3D(parent), axes_(rootEntity()) {
  setBackgroundColor(
      SceneParts::colorSetting(kGroup + QStringLiteral("/backgroundColor"), kDefaultBackground));
  setUpViewCamera(kGroup, {QVector3D(0.0f, 0.0f, -1.0f), QVector3D(0.0f, -1.0f, 0.0f),
                           QVector3D(0.0f, 0.0f, 0.0f)});

  auto* lights = new Qt3DCore::QEntity(rootEntity());
  auto* pointLight = new Qt3DRender::QPointLight(lights);
  auto* directionalLight = new Qt3DRender::QDirectionalLight(lights);
  directionalLight->setWorldDirection(QVector3D(0.1f, 0.1f, 1.0f));
  directionalLight->setColor(QColor(QStringLiteral("white")));
  directionalLight->setIntensity(1.0f);
  auto* lightPlacement = new Qt3DCore::QTransform(lights);
  lightPlacement->setTranslation(QVector3D(0.0f, -1.0f, 0.0f));
  lights->addComponent(pointLight);
  lights->addComponent(directionalLight);
  lights->addComponent(lightPlacement);
}

Widget3DScene::~Widget3DScene() { saveViewCamera(kGroup); }

void Widget3DScene::clear() {
  for (const TargetEntry& entry : targetEntries_) delete entry.first;
  targetEntries_.clear();
  qDeleteAll(cameraEntities_);
  cameraEntities_.clear();
}

void Widget3DScene::addLine(QVector3D start, QVector3D end, QColor color,
                            Qt3DCore::QEntity* parent) {
  SceneParts::addLine(start, end, color, parent);
}

void Widget3DScene::addTarget(libQuorvel::RotoTranslation T, double width, double height, int idx) {
  auto* target = new Qt3DCore::QEntity(rootEntity());
  target->setObjectName(QStringLiteral("target"));
  targetEntries_.append({target, idx});
  const libQuorvel::Translation& t = T.translation;
  auto* placement = new Qt3DCore::QTransform(target);
  placement->setTranslation(
      QVector3D(static_cast<float>(t.x), static_cast<float>(t.y), static_cast<float>(t.z)));
  placement->setRotation(SceneParts::rotationQuaternion(T));
  target->addComponent(placement);

  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  auto* plate = new Qt3DCore::QEntity(target);
  auto* box = new Qt3DExtras::QCuboidMesh(plate);
  box->setXExtent(w);
  box->setYExtent(h);
  box->setZExtent(kPlateThickness);
  auto* platePlacement = new Qt3DCore::QTransform(plate);
  platePlacement->setTranslation(QVector3D(0.5f * w, 0.5f * h, 0.0f));
  auto* material = new Qt3DExtras::QPhongMaterial(plate);
  colourPlate(material, idx == selectedPose_);
  plate->addComponent(box);
  plate->addComponent(platePlacement);
  plate->addComponent(material);

  axes_.addTo(target);
}

void Widget3DScene::addCamera(libQuorvel::RotoTranslation T, int idx) {
  Qt3DCore::QEntity* camera = SceneParts::addCamera(T, idx == selectedCamera_, rootEntity());
  cameraEntities_.append(camera);
  axes_.addTo(camera);
}

void Widget3DScene::setSelection(int poseIdx, int cameraIdx) {
  for (const TargetEntry& entry : targetEntries_) {
    if (entry.second != poseIdx && entry.second != selectedPose_) continue;
    if (Qt3DExtras::QPhongMaterial* material = plateMaterial(entry.first))
      colourPlate(material, entry.second == poseIdx);
  }
  selectedPose_ = poseIdx;

  // A lone camera is not highlighted: there is nothing to tell it apart from.
  if (cameraEntities_.size() < 2) return;
  for (int i = 0; i < cameraEntities_.size(); ++i) {
    if (i == cameraIdx)
      SceneParts::setLensSelected(cameraEntities_[i], true);
    else if (i == selectedCamera_)
      SceneParts::setLensSelected(cameraEntities_[i], false);
  }
  selectedCamera_ = cameraIdx;
}

void Widget3DScene::resizeEvent(QResizeEvent* event) { container()->resize(event->size()); }
