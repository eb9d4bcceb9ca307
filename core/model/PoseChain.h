// The pose chain of the reprojection terms: a target's object point carried
// into a camera's frame. Written once over the scalar type, so the terms
// differentiated automatically and the B-spline terms (which differentiate
// only this chain) apply the same transforms.
#pragma once

#include <ceres/jet.h>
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

// One rigid transform with its Jacobians at the input, rows first: with
// respect to the angle-axis rotation and to the input point. Differentiated
// automatically over those six inputs, so out holds the very value of
// rigidTransform on doubles and the derivatives follow Ceres' own branches of
// the rotation (the first-order one near the identity included).
struct LinearizedTransform {
  double out[3];
  double byRotation[3][3];
  double byInput[3][3];
};

inline void linearizeRigidTransform(const double* rotation, const double* translation,
                                    const double* in, LinearizedTransform& result) {
  constexpr int kRotationSlot = 0;
  constexpr int kInputSlot = 3;
  using Jet = ceres::Jet<double, 6>;
  Jet w[3];
  Jet p[3];
  Jet q[3];
  for (int k = 0; k < 3; ++k) {
    w[k] = Jet(rotation[k], kRotationSlot + k);
    p[k] = Jet(in[k], kInputSlot + k);
  }
  ceres::AngleAxisRotatePoint(w, p, q);
  for (int k = 0; k < 3; ++k) {
    result.out[k] = q[k].a + translation[k];
    for (int j = 0; j < 3; ++j) {
      result.byRotation[k][j] = q[k].v[kRotationSlot + j];
      result.byInput[k][j] = q[k].v[kInputSlot + j];
    }
  }
}

}  // namespace libQuorvel
