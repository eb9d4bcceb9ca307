/*
 * Turns each frame's input into one camera move, picked by the first branch that matches: pan,
 * orbit or dolly.
 */
#include "gui/views3d/CameraController.h"

#include <algorithm>

#include <Qt3DRender/QCamera>

namespace {

constexpr float kBackOffStep = -0.5f;

float clampAxis(float value) { return std::clamp(value, -1.0f, 1.0f); }

}  // namespace

CameraController::CameraController(Qt3DCore::QNode* parent)
    : Qt3DExtras::QAbstractCameraController(parent) {}

void CameraController::moveCamera(const InputState& state, float dt) {
  Qt3DRender::QCamera* camera = this->camera();
  if (camera == nullptr) return;

  const bool left = state.leftMouseButtonActive;
  const bool right = state.rightMouseButtonActive;
  const bool middle = state.middleMouseButtonActive;

  // Moves the camera along its viewing direction while the view centre stays put, so the distance
  // between them changes. At or inside the minimum distance the requested step is replaced by the
  // backward one.
  const auto dolly = [&](float step) {
    const float distanceSquared = (camera->position() - camera->viewCenter()).lengthSquared();
    const float z = distanceSquared > minimumDistance * minimumDistance ? step : kBackOffStep;
    camera->translate(QVector3D(0.0f, 0.0f, z), Qt3DRender::QCamera::DontTranslateViewCenter);
  };

  // Tested first, so shift pans whichever buttons are held.
  if ((right && !left) || state.shiftKeyActive) {
    const float dx = -clampAxis(state.txAxisValue + state.rxAxisValue) * linearSpeed() * dt;
    const float dy = -clampAxis(state.tyAxisValue + state.ryAxisValue) * linearSpeed() * dt;
    camera->translate(QVector3D(dx, dy, 0.0f), Qt3DRender::QCamera::TranslateViewCenter);
  } else if (left && !right) {
    camera->panAboutViewCenter(-lookSpeed() * state.rxAxisValue * dt);
    camera->tiltAboutViewCenter(-lookSpeed() * state.ryAxisValue * dt);
  } else if (left && right && !middle) {
    dolly(state.ryAxisValue);
  } else {
    // Also reached with no button pressed, so a camera that is too close backs off even when the
    // wheel is still.
    dolly(linearSpeed() * state.tzAxisValue * dt);
  }
}
