/*
 * Fills the base view with cameras and target plates and recolours them as the selection moves.
 * The caller adds objects one at a time through addTarget and addCamera, which colour each by the
 * current selection indices; setSelection later repaints what changes. clear empties both lists
 * but hands the entities on: targets wait in a pool that addTarget draws from before it builds a
 * new one, while cameras queue for a timer that deletes them in batches.
 */
#include "gui/views3d/Widget3DScene.h"

#include <algorithm>

#include <QResizeEvent>
#include <QTimer>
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
  // addTarget therefore has to create the plate before any other child entity. The target's
  // transform is an earlier child, but it is a component and not an entity, so the search passes
  // it by.
  auto* plate = target->findChild<Qt3DCore::QEntity*>(QString(), Qt::FindDirectChildrenOnly);
  if (plate == nullptr) return nullptr;
  const auto materials = plate->componentsOfType<Qt3DExtras::QPhongMaterial>();
  return materials.isEmpty() ? nullptr : materials.front();
}

}  // namespace

Widget3DScene::Widget3DScene(QWidget* parent) : Widget3D(parent), axes_(rootEntity()) {
  setBackgroundColor(
      SceneParts::colorSetting(kGroup + QStringLiteral("/backgroundColor"), kDefaultBackground));
  // Seen from z = -1 towards the origin with -y up, x runs to the right, y down and z away from
  // the viewer.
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

// The view camera can still be read here, because the base class is destroyed after this body.
Widget3DScene::~Widget3DScene() { saveViewCamera(kGroup); }

void Widget3DScene::clear() {
  for (const TargetEntry& entry : targetEntries_) {
    entry.first->setEnabled(false);
    entry.first->setObjectName(QStringLiteral("spare"));
    spareTargets_.append(entry.first);
  }
  targetEntries_.clear();
  for (Qt3DCore::QEntity* camera : cameraEntities_) {
    camera->setEnabled(false);
    camera->setObjectName(QStringLiteral("retired"));
    retired_.append(camera);
  }
  cameraEntities_.clear();
  if (retired_.isEmpty()) return;
  if (!retireTimer_) {
    retireTimer_ = new QTimer(this);
    // An interval of zero lets the timer fire once per pass of the event loop, so input and
    // painting get their turn between batches.
    retireTimer_->setInterval(0);
    connect(retireTimer_, &QTimer::timeout, this, &Widget3DScene::destroyRetiredBatch);
  }
  retireTimer_->start();
}

// Works off up to 16 retired cameras per timeout: 40 of them take three calls, of 16, 16 and 8,
// and the last one stops the timer. A clear in between merely lengthens the queue.
void Widget3DScene::destroyRetiredBatch() {
  constexpr qsizetype kBatch = 16;
  const qsizetype n = std::min(kBatch, retired_.size());
  for (qsizetype i = 0; i < n; ++i) delete retired_[i];
  retired_.remove(0, n);
  if (retired_.isEmpty()) retireTimer_->stop();
}

void Widget3DScene::addLine(QVector3D start, QVector3D end, QColor color,
                            Qt3DCore::QEntity* parent) {
  SceneParts::addLine(start, end, color, parent);
}

void Widget3DScene::addTarget(libQuorvel::RotoTranslation T, double width, double height, int idx) {
  const bool reused = !spareTargets_.isEmpty();
  Qt3DCore::QEntity* target =
      reused ? spareTargets_.takeLast() : new Qt3DCore::QEntity(rootEntity());
  target->setObjectName(QStringLiteral("target"));
  targetEntries_.append({target, idx});

  Qt3DCore::QTransform* placement = nullptr;
  Qt3DCore::QTransform* platePlacement = nullptr;
  Qt3DExtras::QCuboidMesh* box = nullptr;
  Qt3DExtras::QPhongMaterial* material = nullptr;
  // A spare keeps its plate, components and axes, so only its values are set again. front() is
  // called unchecked: it relies on the branch below having attached one component of each kind.
  if (reused) {
    placement = target->componentsOfType<Qt3DCore::QTransform>().front();
    auto* plate = target->findChild<Qt3DCore::QEntity*>(QString(), Qt::FindDirectChildrenOnly);
    platePlacement = plate->componentsOfType<Qt3DCore::QTransform>().front();
    box = plate->componentsOfType<Qt3DExtras::QCuboidMesh>().front();
    material = plate->componentsOfType<Qt3DExtras::QPhongMaterial>().front();
  } else {
    placement = new Qt3DCore::QTransform(target);
    target->addComponent(placement);
    auto* plate = new Qt3DCore::QEntity(target);
    box = new Qt3DExtras::QCuboidMesh(plate);
    box->setZExtent(kPlateThickness);
    platePlacement = new Qt3DCore::QTransform(plate);
    material = new Qt3DExtras::QPhongMaterial(plate);
    plate->addComponent(box);
    plate->addComponent(platePlacement);
    plate->addComponent(material);
    axes_.addTo(target);
  }

  const libQuorvel::Translation& t = T.translation;
  placement->setTranslation(QVector3D(SceneParts::sceneFloat(t.x), SceneParts::sceneFloat(t.y),
                                      SceneParts::sceneFloat(t.z)));
  placement->setRotation(SceneParts::rotationQuaternion(T));
  const float w = SceneParts::sceneFloat(width);
  const float h = SceneParts::sceneFloat(height);
  box->setXExtent(w);
  box->setYExtent(h);
  // A cuboid is centred on its own origin; the shift by half its size puts a corner there instead.
  // With 0.8 by 0.6 the centre goes to (0.4, 0.3).
  platePlacement->setTranslation(QVector3D(0.5f * w, 0.5f * h, 0.0f));
  colourPlate(material, idx == selectedPose_);
  // Switched on last, so a spare reappears with its new pose, size and colour in place.
  target->setEnabled(true);
}

void Widget3DScene::addCamera(libQuorvel::RotoTranslation T, int idx) {
  Qt3DCore::QEntity* camera = SceneParts::addCamera(T, idx == selectedCamera_, rootEntity());
  cameraEntities_.append(camera);
  axes_.addTo(camera);
}

void Widget3DScene::setSelection(int poseIdx, int cameraIdx) {
  for (const TargetEntry& entry : targetEntries_) {
    // Just the old and the new selection change colour: going from pose 3 to pose 5 repaints
    // entries 3 and 5. selectedPose_ must keep the old index until the loop is done.
    if (entry.second != poseIdx && entry.second != selectedPose_) continue;
    if (Qt3DExtras::QPhongMaterial* material = plateMaterial(entry.first))
      colourPlate(material, entry.second == poseIdx);
  }
  selectedPose_ = poseIdx;

  // A lone camera is not highlighted: there is nothing to tell it apart from.
  if (cameraEntities_.size() < 2) return;
  SceneParts::moveLensSelection(cameraEntities_, selectedCamera_, cameraIdx);
  selectedCamera_ = cameraIdx;
}

// No layout manages the container in this view, so it follows the widget's size by hand.
void Widget3DScene::resizeEvent(QResizeEvent* event) { container()->resize(event->size()); }
