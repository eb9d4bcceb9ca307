// The camera controller's rules, fed with built input states: which row of
// the rules a button combination reaches and how far the camera moves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <Qt3DCore/QEntity>
#include <Qt3DRender/QCamera>

#include "gui/views3d/CameraController.h"

namespace {

using InputState = Qt3DExtras::QAbstractCameraController::InputState;

class SteeredController : public CameraController {
 public:
  void step(const InputState& state, float dt) { moveCamera(state, dt); }
};

struct Placement {
  QVector3D position;
  QVector3D viewCenter;
};

InputState input(float rx, float ry, float tx, float ty, float tz, bool left, bool middle,
                 bool right, bool shift = false) {
  return {rx, ry, tx, ty, tz, left, middle, right, false, shift};
}

void place(Qt3DRender::QCamera& camera, const Placement& p) {
  camera.setPosition(p.position);
  camera.setViewCenter(p.viewCenter);
  camera.setUpVector({0, 1, 0});
}

// p rotated by angle degrees about the unit axis (Rodrigues).
QVector3D rotated(const QVector3D& p, const QVector3D& axis, double degrees) {
  const double a = degrees * M_PI / 180.0;
  const QVector3D k = axis.normalized();
  const QVector3D cross = QVector3D::crossProduct(k, p);
  const double dot = QVector3D::dotProduct(k, p);
  return p * float(std::cos(a)) + cross * float(std::sin(a)) + k * float(dot * (1 - std::cos(a)));
}

void expectNear(const QVector3D& actual, const QVector3D& expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-4f);
  EXPECT_NEAR(actual.y(), expected.y(), 1e-4f);
  EXPECT_NEAR(actual.z(), expected.z(), 1e-4f);
}

class CameraControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller.setLookSpeed(180.0f);
    controller.setLinearSpeed(10.0f);
    controller.setCamera(&camera);
  }
  // The controller adopts a camera without parent; this one has its own.
  Qt3DCore::QEntity scene;
  Qt3DRender::QCamera& camera = *new Qt3DRender::QCamera(&scene);
  SteeredController controller;
};

}  // namespace

// The camera looks from +z at the origin with y up, so its right is +x and
// its viewing direction -z.
TEST_F(CameraControllerTest, TranslationRules) {
  const Placement start{{0, 0, 5}, {0, 0, 0}};
  const struct {
    const char* name;
    InputState state;
    float dt;
    Placement expected;
  } cases[] = {
      {"right button pans left",
       input(0.5f, 0, 0, 0, 0, false, false, true),
       0.1f,
       {{-0.5f, 0, 5}, {-0.5f, 0, 0}}},
      {"pan clamps the axes",
       input(2.0f, -0.5f, 1.0f, -3.0f, 0, false, false, true),
       0.1f,
       {{-1, 1, 5}, {-1, 1, 0}}},
      {"shift pans with the left button",
       input(0, 0.5f, 0, 0, 0, true, false, false, true),
       0.1f,
       {{0, -0.5f, 5}, {0, -0.5f, 0}}},
      {"shift pans with both buttons",
       input(-0.5f, 0, 0, 0, 0, true, false, true, true),
       0.1f,
       {{0.5f, 0, 5}, {0.5f, 0, 0}}},
      {"both buttons dolly by ry unscaled",
       input(0, 0.3f, 0, 0, 0.9f, true, false, true),
       0.1f,
       {{0, 0, 4.7f}, {0, 0, 0}}},
      {"three buttons dolly by the wheel",
       input(0, 0.3f, 0, 0, 0.5f, true, true, true),
       0.1f,
       {{0, 0, 4.5f}, {0, 0, 0}}},
      {"middle button dollies by the wheel",
       input(0.7f, 0.3f, 0, 0, -1.0f, false, true, false),
       0.1f,
       {{0, 0, 6}, {0, 0, 0}}},
      {"no button and no wheel stays", input(0.7f, 0.3f, 0.2f, 0.1f, 0, false, false, false), 0.1f,
       start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place(camera, start);
    controller.step(c.state, c.dt);
    expectNear(camera.position(), c.expected.position);
    expectNear(camera.viewCenter(), c.expected.viewCenter);
  }
}

TEST_F(CameraControllerTest, LeftButtonOrbitsTheViewCentre) {
  const Placement start{{1, 2, 5}, {1, 0, 0}};
  place(camera, start);
  // Mouse to the right: a turn in the negative sense about the up vector.
  controller.step(input(0.5f, 0, 0, 0, 0, true, false, false), 0.1f);
  expectNear(camera.position(), start.viewCenter + rotated(start.position - start.viewCenter,
                                                           {0, 1, 0}, -180.0 * 0.5 * 0.1));
  expectNear(camera.viewCenter(), start.viewCenter);

  // Mouse upwards: the tilt Qt's camera makes for −180 · ry · dt degrees.
  Qt3DRender::QCamera reference;
  place(camera, start);
  place(reference, start);
  controller.step(input(0, 0.25f, 0, 0, 0, true, false, false), 0.2f);
  reference.tiltAboutViewCenter(-180.0f * 0.25f * 0.2f);
  expectNear(camera.position(), reference.position());
  expectNear(camera.viewCenter(), start.viewCenter);
  EXPECT_NEAR((camera.position() - camera.viewCenter()).length(),
              (start.position - start.viewCenter).length(), 1e-4f);
  EXPECT_GT((camera.position() - start.position).length(), 0.5f);
}

TEST_F(CameraControllerTest, WheelStopsAtTheMinimumDistanceAndBacksOff) {
  place(camera, {{0, 0, 0.05f}, {0, 0, 0}});
  const InputState wheel = input(0, 0, 0, 0, 1.0f, false, false, false);
  const InputState idle = input(0, 0, 0, 0, 0, false, false, false);
  controller.step(wheel, 0.0045f);  // 0.045 closer: 0.005 from the centre
  EXPECT_NEAR(camera.position().z(), 0.005f, 1e-5f);
  controller.step(wheel, 0.0045f);  // too close: half a unit back instead
  EXPECT_NEAR(camera.position().z(), 0.505f, 1e-5f);
  controller.step(wheel, 0.0045f);  // far enough again: the wheel works
  EXPECT_NEAR(camera.position().z(), 0.46f, 1e-5f);

  place(camera, {{0, 0, 0.01f}, {0, 0, 0}});  // at the limit counts as too close
  controller.step(idle, 0.1f);
  EXPECT_NEAR(camera.position().z(), 0.51f, 1e-5f);
  // Both buttons back off as well.
  place(camera, {{0, 0.005f, 0}, {0, 0, 0}});
  controller.step(input(0, 0.3f, 0, 0, 0, true, false, true), 0.1f);
  EXPECT_NEAR(camera.position().y(), 0.505f, 1e-5f);
  EXPECT_EQ(camera.viewCenter(), QVector3D(0, 0, 0));
}

TEST(CameraController, WithoutCameraNothingHappens) {
  SteeredController controller;
  controller.step(input(1, 1, 1, 1, 1, true, false, false), 0.1f);
  EXPECT_EQ(controller.camera(), nullptr);
  EXPECT_FLOAT_EQ(controller.minimumDistance, 0.01f);
}
