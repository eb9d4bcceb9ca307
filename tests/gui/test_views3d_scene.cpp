// The rig scene's entity tree, without drawing it: names, placements against
// the model library's own pose arithmetic, and the selection colours.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <Qt3DExtras/QForwardRenderer>
#include <Qt3DExtras/Qt3DWindow>
#include <Qt3DRender/QCamera>
#include <Qt3DRender/QRenderCapture>
#include <Qt3DRender/QRenderSettings>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QConeMesh>
#include <Qt3DExtras/QCuboidMesh>
#include <Qt3DExtras/QPhongMaterial>

#include "QtTestSupport.h"
#include "gui/views3d/CameraController.h"
#include "gui/views3d/RendererLine.h"
#include "gui/views3d/Widget3DScene.h"
#include "model/Geometry.h"

namespace {

using libQuorvel::Point3;
using libQuorvel::RotoTranslation;
using Qt3DCore::QEntity;
using Qt3DExtras::QPhongMaterial;

// The expected diffuse colours: plates are grey, or blue when selected; lenses are red, or the
// brighter blue when selected.
const QColor kGrey(200, 200, 200), kBlue(0, 0, 200), kRed(255, 0, 0), kLensBlue(0, 0, 255);

// Gives the entity's first component of type T, or null if it has none. Many callers use the
// result directly, so a missing component ends the test program there rather than in a failed
// expectation.
template <typename T>
T* component(QEntity* entity) {
  const auto found = entity->componentsOfType<T>();
  return found.isEmpty() ? nullptr : found.front();
}

// The transform from an entity's frame into the scene.
QMatrix4x4 worldMatrix(QEntity* entity) {
  QMatrix4x4 m;
  for (QEntity* e = entity; e != nullptr; e = e->parentEntity()) {
    // Each parent's matrix goes on the left, so a point passes through the innermost transform
    // first and the outermost last. Entities without a transform leave the product unchanged.
    if (auto* t = component<Qt3DCore::QTransform>(e)) m = t->matrix() * m;
  }
  return m;
}

// Direct children only, in the order they were added. The tests rely on that order when they pick
// the body, lens, plate or axes by position.
QList<QEntity*> childEntities(QEntity* entity) {
  return entity->findChildren<QEntity*>(QString(), Qt::FindDirectChildrenOnly);
}

QVector3D toVector(const Point3& p) { return QVector3D(float(p.x), float(p.y), float(p.z)); }

// The default tolerance leaves room for the rounding from the library's doubles to Qt's floats.
void expectNear(const QVector3D& a, const QVector3D& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x(), b.x(), tolerance);
  EXPECT_NEAR(a.y(), b.y(), tolerance);
  EXPECT_NEAR(a.z(), b.z(), tolerance);
}

RotoTranslation pose(Point3 r, Point3 t) {
  return {libQuorvel::toRotation(r), libQuorvel::toTranslation(t)};
}

// Relies on the plate being the target's first child, ahead of its axes.
QColor plateColour(QEntity* target) {
  return component<QPhongMaterial>(childEntities(target).front())->diffuse();
}
// Found by object name at any depth below the camera, so it does not depend on the order of the
// parts, but renaming the material breaks it.
QColor lensColour(QEntity* camera) {
  return camera->findChild<QPhongMaterial*>("lensMaterial")->diffuse();
}

// Scenes read their start values from the settings, so each test begins with them cleared and
// cannot see what another one stored.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::test::clearSettings(); }
};

}  // namespace

// A camera's pose maps scene points into the camera frame, so the entity has to be placed with the
// inverse. For the translation (-0.2, 0, 0) without rotation the centre lies at (0.2, 0, 0), which
// the last line checks as plain numbers.
TEST_F(SceneTest, CamerasSitAtTheirProjectionCentres) {
  const RotoTranslation cases[] = {
      {},
      pose({0, 0, 0}, {-0.2, 0, 0}),
      pose({0.3, -0.5, 0.2}, {0.1, -0.05, 0.4}),
  };
  Widget3DScene scene;
  for (int i = 0; i < 3; ++i) scene.addCamera(cases[i], i);
  ASSERT_EQ(scene.cameraEntities().size(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QEntity* camera = scene.cameraEntities()[i];
    EXPECT_EQ(camera->objectName(), "camera");
    EXPECT_EQ(camera->parentEntity(), scene.rootEntity());
    // The camera frame's origin and axes, as the model library places them.
    const RotoTranslation toScene = libQuorvel::inverse(cases[i]);
    // The origin, one point on z and one on x fix both the position and the orientation of the
    // frame; a pose applied without inverting it would miss them in the second and third case.
    const QMatrix4x4 frame = worldMatrix(camera);
    const QVector3D centre = toVector(libQuorvel::transformPoint(toScene, {0, 0, 0}));
    expectNear(frame.map(QVector3D(0, 0, 0)), centre);
    expectNear(frame.map(QVector3D(0, 0, 1)),
               toVector(libQuorvel::transformPoint(toScene, {0, 0, 1})));
    expectNear(frame.map(QVector3D(1, 0, 0)),
               toVector(libQuorvel::transformPoint(toScene, {1, 0, 0})));

    const QList<QEntity*> parts = childEntities(camera);
    // Asserted because the parts are picked by index from here on.
    ASSERT_EQ(parts.size(), 5);  // body, lens, three axes
    auto* box = component<Qt3DExtras::QCuboidMesh>(parts[0]);
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->xExtent(), 0.08f);
    EXPECT_FLOAT_EQ(box->yExtent(), 0.05f);
    EXPECT_FLOAT_EQ(box->zExtent(), 0.1f);
    // The body is 0.1 deep and centred at z = -0.1, so it reaches from -0.15 to -0.05 and lies
    // wholly behind the projection centre.
    expectNear(worldMatrix(parts[0]).map(QVector3D(0, 0, 0)),
               toVector(libQuorvel::transformPoint(toScene, {0, 0, -0.1})));
    EXPECT_EQ(component<QPhongMaterial>(parts[0])->ambient(), QColor(128, 128, 128));
    // The cone runs along its own y; its wide end is at the centre.
    auto* cone = component<Qt3DExtras::QConeMesh>(parts[1]);
    ASSERT_NE(cone, nullptr);
    EXPECT_FLOAT_EQ(cone->bottomRadius(), 0.04f);
    const QMatrix4x4 lens = worldMatrix(parts[1]);
    // Local y = -0.05 must land on the centre and y = +0.05 on z = -0.1. Checking both points
    // fixes the direction of the cone, which a rotation with the wrong sign would reverse.
    expectNear(lens.map(QVector3D(0, -0.05f, 0)), centre);
    expectNear(lens.map(QVector3D(0, 0.05f, 0)),
               toVector(libQuorvel::transformPoint(toScene, {0, 0, -0.1})));
    const QColor axisColours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    for (int a = 0; a < 3; ++a) {
      EXPECT_NE(component<RendererLine>(parts[2 + a]), nullptr);
      EXPECT_EQ(component<QPhongMaterial>(parts[2 + a])->ambient(), axisColours[a]);
    }
  }
  EXPECT_EQ(childEntities(scene.cameraEntities()[1]).size(), 5);
  // The same placement once more with a number worked out by hand, independent of the library's
  // inverse.
  expectNear(worldMatrix(scene.cameraEntities()[1]).map(QVector3D(0, 0, 0)), {0.2f, 0, 0});
}

TEST_F(SceneTest, TargetPlatesCoverTheTargetPlane) {
  const struct {
    RotoTranslation T;
    double width, height;
  } cases[] = {
      {pose({0, 0, 0}, {0, 0, 1}), 0.3, 0.2},
      {pose({0.4, 0.1, -0.7}, {-0.1, 0.2, 0.8}), 0.5, 0.25},
  };
  // Drawn on new entities, and on the spares of a cleared scene.
  for (const bool reused : {false, true}) {
    Widget3DScene scene;
    if (reused) {
      // The spares get another pose, size and index than the targets below, so anything not
      // overwritten on reuse shows up. There are three of them for two new targets, so one stays
      // spare.
      for (int p = 0; p < 3; ++p) scene.addTarget(pose({0.3, -0.2, 0.1}, {1, 2, 3}), 0.9, 0.7, p);
      scene.clear();
    }
    // Both targets carry the same index 7: the index is a label, and a repeated one must not merge
    // or replace entries.
    for (const auto& c : cases) scene.addTarget(c.T, c.width, c.height, 7);
    ASSERT_EQ(scene.targetEntries().size(), 2);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << i << (reused ? " reused" : " new"));
      const auto& c = cases[i];
      QEntity* target = scene.targetEntries()[i].first;
      EXPECT_EQ(target->objectName(), "target");
      EXPECT_EQ(scene.targetEntries()[i].second, 7);
      QEntity* plate = childEntities(target).front();
      auto* box = component<Qt3DExtras::QCuboidMesh>(plate);
      EXPECT_FLOAT_EQ(box->zExtent(), 0.006f);
      // The box's corners on the target plane are the target's corners.
      const QMatrix4x4 m = worldMatrix(plate);
      const float w = float(c.width), h = float(c.height);
      for (const auto& [x, y] :
           {std::pair{0.0, 0.0}, {c.width, 0.0}, {0.0, c.height}, {c.width, c.height}}) {
        // A cuboid is centred on its own origin while the target's origin is a corner, hence the
        // shift by half the size. For 0.3 x 0.2 the target corner (0, 0) is the box point (-0.15,
        // -0.1) and (0.3, 0.2) is (0.15, 0.1). With local z = 0 on the target plane, the 0.006
        // thickness lies half on either side.
        expectNear(m.map(QVector3D(float(x) - w / 2, float(y) - h / 2, 0)),
                   toVector(libQuorvel::transformPoint(c.T, {x, y, 0})));
      }
      EXPECT_FLOAT_EQ(box->xExtent(), w);
      EXPECT_FLOAT_EQ(box->yExtent(), h);
      // Also on reuse, so the axes are not added a second time.
      EXPECT_EQ(childEntities(target).size(), 4);  // plate and three axes
      // Clearing switches spares off, so reuse has to switch them on again.
      EXPECT_TRUE(target->isEnabled());
    }
  }
}

// A pose or target size beyond what a float holds (an estimate gone to
// 1e300) is drawn at the scene's edge, never as a value no float can take.
TEST_F(SceneTest, FarOutPosesAreDrawnAtTheSceneEdge) {
  Widget3DScene scene;
  // A float ends near 3.4e38, and converting a larger double to it is undefined in C++. The values
  // are therefore limited to 1e6 in size with their sign kept, each coordinate by itself: z = 1
  // comes through unchanged.
  scene.addTarget(pose({0, 0, 0}, {1e300, -1e300, 1}), 1e300, 0.2, 0);
  scene.addCamera(pose({0, 0, 0}, {0, 1e300, 0}), 0);
  QEntity* target = scene.targetEntries().front().first;
  const QVector3D at = component<Qt3DCore::QTransform>(target)->translation();
  EXPECT_FLOAT_EQ(at.x(), 1e6f);
  EXPECT_FLOAT_EQ(at.y(), -1e6f);
  EXPECT_FLOAT_EQ(at.z(), 1.0f);
  auto* box = component<Qt3DExtras::QCuboidMesh>(childEntities(target).front());
  EXPECT_FLOAT_EQ(box->xExtent(), 1e6f);
  EXPECT_FLOAT_EQ(box->yExtent(), 0.2f);
  ASSERT_EQ(scene.cameraEntities().size(), 1);
  QEntity* camera = scene.cameraEntities().front();
  // The sign is turned because the camera sits at the inverse of its pose: the translation 1e300
  // gives a centre at -1e300, limited to -1e6.
  EXPECT_FLOAT_EQ(component<Qt3DCore::QTransform>(camera)->translation().y(), -1e6f);
}

TEST_F(SceneTest, SelectionRecoloursPlatesAndLenses) {
  Widget3DScene scene;
  // The loop variable hides the helper function pose only inside this loop; the call two lines
  // below reaches the function again.
  for (int pose = 0; pose < 6; ++pose) scene.addTarget({}, 0.3, 0.2, pose);
  scene.addCamera({}, 0);
  scene.addCamera(pose({0, 0, 0}, {-0.2, 0, 0}), 1);
  const auto plates = [&]() {
    QList<QColor> colours;
    for (const auto& entry : scene.targetEntries()) colours.append(plateColour(entry.first));
    return colours;
  };
  const auto lenses = [&]() {
    QList<QColor> colours;
    for (QEntity* camera : scene.cameraEntities()) colours.append(lensColour(camera));
    return colours;
  };
  EXPECT_EQ(plates(), QList<QColor>(6, kGrey));
  EXPECT_EQ(lenses(), (QList<QColor>{kRed, kRed}));

  // The first number selects targets by the index given to addTarget, the second selects the
  // camera.
  scene.setSelection(3, 1);
  EXPECT_EQ(plates(), (QList<QColor>{kGrey, kGrey, kGrey, kBlue, kGrey, kGrey}));
  EXPECT_EQ(lenses(), (QList<QColor>{kRed, kLensBlue}));
  EXPECT_EQ(
      component<QPhongMaterial>(childEntities(scene.targetEntries()[3].first).front())->ambient(),
      QColor(0, 0, 128));
  // Moving the selection must also give the former plate and lens their plain colours back.
  scene.setSelection(5, 0);
  EXPECT_EQ(plates(), (QList<QColor>{kGrey, kGrey, kGrey, kGrey, kGrey, kBlue}));
  EXPECT_EQ(lenses(), (QList<QColor>{kLensBlue, kRed}));
  EXPECT_EQ(lensColour(scene.cameraEntities()[1]), kRed);
  // The ambient colour has to change along with the diffuse one, or a deselected lens would keep a
  // blue tint.
  EXPECT_EQ(scene.cameraEntities()[1]->findChild<QPhongMaterial*>("lensMaterial")->ambient(),
            QColor(128, 0, 0));

  // After clear the selection stays and colours what is added later.
  scene.clear();
  EXPECT_TRUE(scene.targetEntries().isEmpty());
  EXPECT_TRUE(scene.cameraEntities().isEmpty());
  EXPECT_TRUE(scene.rootEntity()->findChildren<QEntity*>("target").isEmpty());
  // Index 5 is now at list position 0 and is still blue, so the match goes by the stored index and
  // not by the position.
  scene.addTarget({}, 0.3, 0.2, 5);
  scene.addTarget({}, 0.3, 0.2, 2);
  EXPECT_EQ(plateColour(scene.targetEntries()[0].first), kBlue);
  scene.setSelection(2, 0);
  EXPECT_EQ(plateColour(scene.targetEntries()[0].first), kGrey);
  EXPECT_EQ(plateColour(scene.targetEntries()[1].first), kBlue);
}

// With a single camera there is nothing to tell apart, so its lens stays red and the selected
// camera reads -1 even though 0 was asked for. The target's selection works as usual.
TEST_F(SceneTest, ALoneCameraIsNeverHighlighted) {
  Widget3DScene scene;
  scene.addTarget({}, 0.3, 0.2, 0);
  scene.addCamera({}, 0);
  scene.setSelection(0, 0);
  EXPECT_EQ(plateColour(scene.targetEntries()[0].first), kBlue);
  EXPECT_EQ(lensColour(scene.cameraEntities()[0]), kRed);
  EXPECT_EQ(scene.selectedCamera(), -1);
  scene.clear();
  scene.addCamera({}, 0);
  // A selection made before the clear must not colour a lone camera added afterwards either.
  EXPECT_EQ(lensColour(scene.cameraEntities()[0]), kRed);
}

TEST_F(SceneTest, AddTargetByNameWithoutArguments) {
  Widget3DScene scene;
  // The call goes by name through Qt's meta-object system, so it only succeeds while addTarget
  // stays invokable with no arguments. The defaults are index -1 and a size of 0.8 x 0.6, which
  // puts the plate's centre at (0.4, 0.3, 0).
  ASSERT_TRUE(QMetaObject::invokeMethod(&scene, "addTarget"));
  ASSERT_EQ(scene.targetEntries().size(), 1);
  EXPECT_EQ(scene.targetEntries()[0].second, -1);
  QEntity* plate = childEntities(scene.targetEntries()[0].first).front();
  auto* box = component<Qt3DExtras::QCuboidMesh>(plate);
  EXPECT_FLOAT_EQ(box->xExtent(), 0.8f);
  EXPECT_FLOAT_EQ(box->yExtent(), 0.6f);
  expectNear(worldMatrix(plate).map(QVector3D(0, 0, 0)), {0.4f, 0.3f, 0});
  // Nothing is selected yet, and -1 is "nothing": the plate is blue.
  EXPECT_EQ(plateColour(scene.targetEntries()[0].first), kBlue);
}

// The line hangs under the given parent and has just two components, geometry before material.
// Having no transform of its own, its end points count in the parent's frame.
TEST_F(SceneTest, AddLineUnderAnyParent) {
  Widget3DScene scene;
  auto* parent = new QEntity(scene.rootEntity());
  scene.addLine({0, 0, 0}, {0, 2, 0}, QColor(10, 20, 30), parent);
  const QList<QEntity*> lines = childEntities(parent);
  ASSERT_EQ(lines.size(), 1);
  const auto components = lines[0]->components();
  ASSERT_EQ(components.size(), 2);
  EXPECT_NE(qobject_cast<RendererLine*>(components[0]), nullptr);
  EXPECT_EQ(qobject_cast<QPhongMaterial*>(components[1])->ambient(), QColor(10, 20, 30));
}

TEST_F(SceneTest, BackgroundAndCameraComeFromTheSettings) {
  {
    // The inner block ends this scene before the settings change; the scene further down is built
    // afterwards and reads the new values.
    Widget3DScene scene;
    EXPECT_EQ(scene.viewCamera()->position(), QVector3D(0, 0, -1));
    EXPECT_EQ(scene.viewCamera()->upVector(), QVector3D(0, -1, 0));
    EXPECT_EQ(scene.viewCamera()->viewCenter(), QVector3D(0, 0, 0));
    EXPECT_FLOAT_EQ(scene.viewCamera()->fieldOfView(), 45.0f);
    EXPECT_FLOAT_EQ(scene.viewCamera()->aspectRatio(), 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(scene.viewCamera()->nearPlane(), 0.01f);
    EXPECT_FLOAT_EQ(scene.viewCamera()->farPlane(), 1000.0f);
  }
  QSettings settings;
  settings.setValue("sceneView/backgroundColor", 0x102030);
  // A stored value that is no vector yields the null vector, not the default (0, -1, 0): the
  // default applies only when the key is absent.
  settings.setValue("sceneView/viewCamera/upVector", "not a vector");
  Widget3DScene scene;
  EXPECT_EQ(scene.window3D()->defaultFrameGraph()->clearColor(), QColor(0x10, 0x20, 0x30));
  EXPECT_EQ(scene.viewCamera()->upVector(), QVector3D());
}

TEST_F(SceneTest, WindowDrawsOnDemandWithTheStoredSampleCount) {
  // An invalid QVariant stands for a key that is not stored, which gives 4 samples. The text
  // "many" is stored but converts to 0, and that 0 is used instead of the default.
  const struct {
    const char* name;
    QVariant stored;
    int samples;
  } cases[] = {{"default", QVariant(), 4}, {"stored", 2, 2}, {"no number", "many", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so the loop clears the settings itself to keep the cases
    // independent.
    quorvel::test::clearSettings();
    if (c.stored.isValid()) QSettings().setValue("aaSamples", c.stored);
    Widget3DScene scene;
    EXPECT_EQ(scene.window3D()->format().samples(), c.samples);
    EXPECT_EQ(scene.window3D()->renderSettings()->renderPolicy(),
              Qt3DRender::QRenderSettings::OnDemand);
    // The capture node is the root of the active frame graph with the forward renderer below it,
    // so that a capture covers what the renderer draws.
    EXPECT_EQ(scene.window3D()->activeFrameGraph(), scene.renderCapture());
    EXPECT_EQ(scene.window3D()->defaultFrameGraph()->parent(), scene.renderCapture());
    const CameraController* controller = scene.cameraController();
    EXPECT_EQ(controller->camera(), scene.viewCamera());
    EXPECT_FLOAT_EQ(controller->lookSpeed(), 180.0f);
    EXPECT_FLOAT_EQ(controller->linearSpeed(), 10.0f);
    EXPECT_FLOAT_EQ(controller->acceleration(), 10.0f);
    // Can only fail in the default case: building a scene must not write the default sample count
    // into the settings.
    EXPECT_FALSE(QSettings().contains("aaSamples") && !c.stored.isValid());
  }
}

// A cleared scene shows nothing of what it held at once. Its targets wait,
// switched off, for the next targets to be drawn with; its cameras go from
// the event loop, none left over.
TEST_F(SceneTest, ClearHidesEverythingAtOnceAndReusesTheTargets) {
  Widget3DScene scene;
  // A QPointer turns null when its object is destroyed, so the test can tell a switched-off entity
  // from a deleted one without touching freed memory.
  QList<QPointer<QEntity>> cameras, targets;
  for (int c = 0; c < 2; ++c) scene.addCamera({}, c);
  for (int p = 0; p < 100; ++p) scene.addTarget({}, 0.3, 0.2, p);
  for (QEntity* camera : scene.cameraEntities()) cameras << camera;
  for (const auto& entry : scene.targetEntries()) targets << entry.first;
  scene.setSelection(7, 1);
  scene.clear();
  for (const QPointer<QEntity>& entity : cameras + targets) {
    // Nothing is deleted inside clear itself, as no events have run yet; the cameras may only
    // vanish later.
    ASSERT_FALSE(entity.isNull());
    EXPECT_FALSE(entity->isEnabled());
  }
  EXPECT_TRUE(scene.rootEntity()->findChildren<QEntity*>("target").isEmpty());

  scene.addTarget(pose({0.1, 0, 0}, {0, 0, 1}), 0.5, 0.4, 7);
  scene.addTarget({}, 0.3, 0.2, 2);
  // The time limit turns a camera that is never deleted into a failed expectation instead of an
  // endless loop.
  const QDeadlineTimer deadline(5000);
  const auto camerasGone = [&cameras] {
    return std::all_of(cameras.begin(), cameras.end(), [](const auto& e) { return e.isNull(); });
  };
  while (!camerasGone() && !deadline.hasExpired()) QCoreApplication::processEvents();
  EXPECT_TRUE(camerasGone());
  ASSERT_EQ(scene.targetEntries().size(), 2);
  int shown = 0;
  for (const QPointer<QEntity>& target : targets) {
    ASSERT_FALSE(target.isNull());
    // All 100 old targets must still exist. That exactly two of them are enabled shows the two new
    // entries took over old entities instead of creating more.
    shown += target->isEnabled();
  }
  EXPECT_EQ(shown, 2);
  for (const auto& [target, idx] : scene.targetEntries()) {
    EXPECT_TRUE(target->isEnabled());
    EXPECT_EQ(target->objectName(), "target");
  }
  // The 98 waiting spares must not be found under the name "target".
  EXPECT_EQ(scene.rootEntity()->findChildren<QEntity*>("target").size(), 2);
  // The selection of index 7 was made before the clear and colours the reused plate; the other,
  // with index 2, must be grey whatever it showed before.
  EXPECT_EQ(plateColour(scene.targetEntries()[0].first), kBlue);
  EXPECT_EQ(plateColour(scene.targetEntries()[1].first), kGrey);
}

// A view that is never shown draws no frame: the capture gives up.
TEST_F(SceneTest, RenderImageOfAHiddenViewReturnsANullImage) {
  Widget3DScene scene;
  scene.addCamera({}, 0);
  EXPECT_TRUE(scene.renderImage(200).isNull());
  // After giving up, no request may stay pending.
  EXPECT_EQ(scene.pendingCapture(), nullptr);
}
