// The pose chain of the reprojection terms: a target's object point carried
// into a camera's frame. Written once over the scalar type, so the terms
// differentiated automatically and the B-spline terms (which differentiate
// only this chain) apply the same transforms.
#pragma once

#include <ceres/rotation.h>

namespace libQuorvel {

// out = R(rotation) * in + translation, the rotation an angle-axis vector.
template <typename T>
void rigidTransform(const T* rotation, const T* translation, const T* in, T* out) {
  ceres::AngleAxisRotatePoint(rotation, in, out);
  for (int k = 0; k < 3; ++k) out[k] += translation[k];
}

// The target's transform takes the object point into the frame shared by the
// targets, the pose's into the rig frame of the image, the camera's into the
// camera frame.
template <typename T>
void cameraFramePoint(const T* cameraTranslation, const T* cameraRotation,
                      const T* poseTranslation, const T* poseRotation,
                      const T* targetTranslation, const T* targetRotation, const T* objectPoint,
                      T* cameraPoint) {
  T sharedPoint[3];
  T rigPoint[3];
  rigidTransform(targetRotation, targetTranslation, objectPoint, sharedPoint);
  rigidTransform(poseRotation, poseTranslation, sharedPoint, rigPoint);
  rigidTransform(cameraRotation, cameraTranslation, rigPoint, cameraPoint);
}

}  // namespace libQuorvel
