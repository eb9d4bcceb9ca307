// Mouse control of a 3D view's camera: the left button orbits about the view
// centre, the right button (or shift) pans, both buttons or the wheel dolly.
#pragma once

#include <Qt3DExtras/QAbstractCameraController>

class CameraController : public Qt3DExtras::QAbstractCameraController {
  Q_OBJECT

 public:
  explicit CameraController(Qt3DCore::QNode* parent = nullptr);

  // The closest the camera may come to its view centre; a camera closer than
  // this backs off by half a unit per frame while it is dollied.
  float minimumDistance = 0.01f;

 protected:
  // Called by the base controller once per frame with the axes and buttons of
  // the mouse and keyboard and the elapsed time dt in seconds.
  void moveCamera(const InputState& state, float dt) override;
};
