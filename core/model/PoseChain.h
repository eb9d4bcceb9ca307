// The pose chain of the reprojection terms: a target's object point carried
// into a camera's frame. Written once over the scalar type, so the terms
// differentiated automatically and the B-spline terms (which differentiate
// only this chain) apply the same transforms.
#pragma once

#include <ceres/jet.h>
#include <ceres/rotation.h>

#include <algorithm>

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
void cameraFramePoint(const T* cameraTranslation, const T* cameraRotation, const T* poseTranslation,
                      const T* poseRotation, const T* targetTranslation, const T* targetRotation,
                      const T* objectPoint, T* cameraPoint) {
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

// The blocks of every reprojection term: the intrinsics, the camera, pose and
// target translation and rotation, then the object point's x, y and z.
namespace pose_chain {

constexpr int kBlocks = 10;
constexpr int kTransforms = 3;       // camera, pose, target: outermost first
constexpr int kFirstCoordinate = 7;  // blocks 7, 8, 9: the object point's x, y, z
constexpr int kTranslationSize = 3;

// The translation and rotation block of transform t (0 camera, 1 pose, 2 target).
constexpr int translationBlock(int t) { return 1 + 2 * t; }
constexpr int rotationBlock(int t) { return 2 + 2 * t; }

}  // namespace pose_chain

// The pose chain of a term's blocks carried to the camera-frame point Xc and
// linearised one transform at a time, as far in as the Jacobians Ceres asks
// for reach: transform t is linearised when a Jacobian of its blocks or of a
// block inside it is wanted. A term that has the pixel's Jacobian with
// respect to Xc meets it here by the chain rule, from the camera outwards,
// rather than carrying all 21 pose-chain derivatives through every transform.
class LinearizedPoseChain {
 public:
  // jacobians as Ceres passes it: null, or null for each constant block.
  explicit LinearizedPoseChain(double const* const* jacobians) {
    for (int block = 1; jacobians && block < pose_chain::kBlocks; ++block) {
      if (jacobians[block]) deepest = block;
    }
  }

  // Whether any pose-chain block's Jacobian is wanted.
  bool wanted() const { return deepest > 0; }

  // Carries the object point of parameters to Xc, from the target outwards.
  const double* carry(double const* const* parameters) {
    using namespace pose_chain;
    const double objectPoint[3] = {parameters[kFirstCoordinate][0],
                                   parameters[kFirstCoordinate + 1][0],
                                   parameters[kFirstCoordinate + 2][0]};
    const double* in = objectPoint;
    for (int t = kTransforms - 1; t >= 0; --t) {
      const double* rotation = parameters[rotationBlock(t)];
      const double* translation = parameters[translationBlock(t)];
      if (deepest >= rotationBlock(t)) {
        linearizeRigidTransform(rotation, translation, in, chain[t]);
      } else {
        rigidTransform(rotation, translation, in, chain[t].out);
      }
      in = chain[t].out;
    }
    return chain[0].out;
  }

  // The wanted pose-chain Jacobians from byPoint, d(pixel) with respect to
  // Xc (2 x 3), after carry. byPoint is consumed: at transform t it holds
  // d(pixel) with respect to that transform's input, which is its
  // translation's Jacobian as well.
  void chainRule(double byPoint[2][3], double* const* jacobians) const {
    using namespace pose_chain;
    for (int t = 0; t < kTransforms; ++t) {
      if (deepest < translationBlock(t)) return;
      if (double* jacobian = jacobians[translationBlock(t)]) {
        for (int r = 0; r < 2; ++r) {
          for (int k = 0; k < 3; ++k) jacobian[r * kTranslationSize + k] = byPoint[r][k];
        }
      }
      if (deepest < rotationBlock(t)) return;
      if (double* jacobian = jacobians[rotationBlock(t)]) {
        multiply(byPoint, chain[t].byRotation, jacobian);
      }
      if (deepest > rotationBlock(t)) {
        double inner[2][3];
        multiply(byPoint, chain[t].byInput, &inner[0][0]);
        std::copy(&inner[0][0], &inner[0][0] + 6, &byPoint[0][0]);
      }
    }
    for (int k = 0; k < 3; ++k) {
      if (double* jacobian = jacobians[kFirstCoordinate + k]) {
        for (int r = 0; r < 2; ++r) jacobian[r] = byPoint[r][k];
      }
    }
  }

 private:
  // out (2 x 3, rows first) = a (2 x 3) * b (3 x 3).
  static void multiply(const double a[2][3], const double b[3][3], double* out) {
    for (int r = 0; r < 2; ++r) {
      for (int j = 0; j < 3; ++j) {
        out[3 * r + j] = a[r][0] * b[0][j] + a[r][1] * b[1][j] + a[r][2] * b[2][j];
      }
    }
  }

  int deepest = 0;  // innermost pose-chain block whose Jacobian is wanted, 0 for none
  LinearizedTransform chain[pose_chain::kTransforms];
};

}  // namespace libQuorvel
