#include "model/Types.h"

#include "model/CameraModelBase.h"

namespace libQuorvel {

Camera::Camera() = default;
Camera::~Camera() = default;

Camera::Camera(const Camera& other)
    : model(other.model ? other.model->clone() : nullptr), transform(other.transform) {}

Camera::Camera(Camera&& other) noexcept = default;

Camera& Camera::operator=(const Camera& other) {
  if (this == &other) return *this;
  // The clone is made before the old model goes, so a throwing clone leaves
  // this camera as it was.
  std::unique_ptr<CameraModelBase> copy = other.model ? other.model->clone() : nullptr;
  model = std::move(copy);
  transform = other.transform;
  return *this;
}

Camera& Camera::operator=(Camera&& other) noexcept = default;

}  // namespace libQuorvel
