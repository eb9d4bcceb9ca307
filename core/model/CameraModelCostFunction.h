// The reprojection term of one observed target feature and the cost-function
// factories of CameraModelCRT. Only a model's own source includes this header,
// before it instantiates CameraModelCRT of itself, so each model's term (and
// its projection on automatic-differentiation numbers) is compiled in that
// model's translation unit.
#pragma once

#include <ceres/autodiff_cost_function.h>
#include <ceres/cost_function.h>
#include <ceres/jet.h>
#include <ceres/sized_cost_function.h>

#include <algorithm>
#include <array>
#include <memory>

#include "model/AutoDiffScalar.h"
#include "model/CameraModelCRT.h"
#include "model/PoseChain.h"

namespace libQuorvel {

// Residual of one feature: its object point carried through the target's, the
// pose's and the camera's transform, projected by the model, minus the
// detected pixel. Parameter blocks, in order: the model's intrinsics (N), the
// camera translation and rotation, the pose translation and rotation, the
// target translation and rotation (3 each; rotations as angle-axis vectors),
// and the object point's x, y and z (1 each, so single coordinates can be held
// constant). The model is borrowed and must outlive the term.
template <class Model>
class CostFunctionRO {
 public:
  CostFunctionRO(const Point2& observedPixel, const Model* cameraModel)
      : observed(observedPixel), model(cameraModel) {}

  template <typename T>
  bool operator()(const T* intrinsics, const T* cameraTranslation, const T* cameraRotation,
                  const T* poseTranslation, const T* poseRotation, const T* targetTranslation,
                  const T* targetRotation, const T* pointX, const T* pointY, const T* pointZ,
                  T* residuals) const {
    const T objectPoint[3] = {*pointX, *pointY, *pointZ};
    T cameraPoint[3];
    cameraFramePoint(cameraTranslation, cameraRotation, poseTranslation, poseRotation,
                     targetTranslation, targetRotation, objectPoint, cameraPoint);

    T u(observed.x);
    T v(observed.y);
    if (!model->projectPoint(cameraPoint[0], cameraPoint[1], cameraPoint[2], u, v, intrinsics)) {
      return false;
    }
    // A pixel that is not finite counts as not projected.
    if (!finiteValues(u, v)) return false;
    residuals[0] = u - observed.x;
    residuals[1] = v - observed.y;
    return true;
  }

 private:
  Point2 observed;     // detected pixel
  const Model* model;  // not owned
};

// Sizes of the parameter blocks after the intrinsics.
constexpr int kTranslationSize = 3;
constexpr int kRotationSize = 3;
constexpr int kCoordinateSize = 1;
constexpr int kReprojectionResiduals = 2;

// The term differentiated automatically over all N + 21 inputs at once: the
// term of models too wide for ReprojectionTerm, and its reference.
template <class Model>
using AutoDiffReprojectionTerm =
    ceres::AutoDiffCostFunction<CostFunctionRO<Model>, kReprojectionResiduals,
                                Model::kParameterCount, kTranslationSize, kRotationSize,
                                kTranslationSize, kRotationSize, kTranslationSize, kRotationSize,
                                kCoordinateSize, kCoordinateSize, kCoordinateSize>;

namespace reprojection_term {

constexpr int kBlocks = 10;
constexpr int kTransforms = 3;      // camera, pose, target: outermost first
constexpr int kFirstCoordinate = 7;  // blocks 7, 8, 9: the object point's x, y, z
constexpr int kPointSize = 3;
// Ceres keeps jets of up to this many derivatives on the stack; wider ones
// are heap-allocated and far slower.
constexpr int kStackJetLimit = 50;

// The translation and rotation block of transform t (0 camera, 1 pose, 2 target).
constexpr int translationBlock(int t) { return 1 + 2 * t; }
constexpr int rotationBlock(int t) { return 2 + 2 * t; }

}  // namespace reprojection_term

// CostFunctionRO's residual with its Jacobians, differentiated in two stages
// that meet at the camera-frame point Xc: the pose chain, one transform at a
// time over its rotation and input point (6 derivatives), and the model's
// projection over its intrinsics and Xc (N + 3). The pose blocks' Jacobians
// follow by the chain rule, from the camera outwards. Automatic
// differentiation over all N + 21 inputs would carry every derivative through
// both stages. Only what Ceres asks for is computed: a block held constant
// gets a null Jacobian, and without any Jacobian the functor runs on doubles.
// Same blocks as CostFunctionRO; the model is borrowed and must outlive the
// term.
template <class Model>
class ReprojectionTerm
    : public ceres::SizedCostFunction<kReprojectionResiduals, Model::kParameterCount,
                                      kTranslationSize, kRotationSize, kTranslationSize,
                                      kRotationSize, kTranslationSize, kRotationSize,
                                      kCoordinateSize, kCoordinateSize, kCoordinateSize> {
 public:
  static constexpr int kIntrinsics = Model::kParameterCount;
  static_assert(kIntrinsics + reprojection_term::kPointSize <= reprojection_term::kStackJetLimit,
                "the projection's jets must stay on the stack");

  ReprojectionTerm(const Point2& observedPixel, const Model* cameraModel)
      : functor(observedPixel, cameraModel), observed(observedPixel), model(cameraModel) {}

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    using namespace reprojection_term;
    const bool intrinsicsWanted = jacobians && jacobians[0];
    // The innermost pose-chain block whose Jacobian is asked for, 0 for none:
    // transform t must be linearised when it or a block inside it is.
    int deepest = 0;
    for (int block = 1; jacobians && block < kBlocks; ++block) {
      if (jacobians[block]) deepest = block;
    }
    if (!intrinsicsWanted && deepest == 0) {
      return functor(parameters[0], parameters[1], parameters[2], parameters[3], parameters[4],
                     parameters[5], parameters[6], parameters[7], parameters[8], parameters[9],
                     residuals);
    }

    // Stage 1, from the object point outwards: target, pose, camera.
    LinearizedTransform chain[kTransforms];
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
    const double* cameraPoint = chain[0].out;

    // Stage 2: the pixel and its Jacobians with respect to the intrinsics
    // (written straight into block 0) and to Xc.
    double pixel[2];
    double byPoint[2][3];
    double* byIntrinsics = intrinsicsWanted ? jacobians[0] : nullptr;
    bool projected;
    if (intrinsicsWanted && deepest > 0) {
      projected = project<true, true>(parameters[0], cameraPoint, pixel, byIntrinsics, byPoint);
    } else if (intrinsicsWanted) {
      projected = project<true, false>(parameters[0], cameraPoint, pixel, byIntrinsics, byPoint);
    } else {
      projected = project<false, true>(parameters[0], cameraPoint, pixel, byIntrinsics, byPoint);
    }
    if (!projected) return false;
    residuals[0] = pixel[0] - observed.x;
    residuals[1] = pixel[1] - observed.y;

    // The chain rule, outermost transform first: byPoint holds d(pixel) with
    // respect to the input of transform t, which is its translation's
    // Jacobian as well.
    for (int t = 0; t < kTransforms; ++t) {
      if (deepest < translationBlock(t)) return true;
      if (double* jacobian = jacobians[translationBlock(t)]) {
        for (int r = 0; r < 2; ++r) {
          for (int k = 0; k < 3; ++k) jacobian[r * kTranslationSize + k] = byPoint[r][k];
        }
      }
      if (deepest < rotationBlock(t)) return true;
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
    return true;
  }

 private:
  // The model's projection of Xc on jets, differentiated with respect to the
  // intrinsics (slots 0..N-1) if kByIntrinsics and to Xc (the next three) if
  // kByPoint; byIntrinsics is 2 x N, rows first. Fails where the functor's
  // projection fails.
  template <bool kByIntrinsics, bool kByPoint>
  bool project(const double* intrinsics, const double* cameraPoint, double pixel[2],
               double* byIntrinsics, double byPoint[2][3]) const {
    constexpr int kPointSlot = kByIntrinsics ? kIntrinsics : 0;
    using Jet = ceres::Jet<double, kPointSlot + (kByPoint ? reprojection_term::kPointSize : 0)>;
    std::array<Jet, kIntrinsics> p;
    for (int i = 0; i < kIntrinsics; ++i) {
      p[i] = kByIntrinsics ? Jet(intrinsics[i], i) : Jet(intrinsics[i]);
    }
    Jet point[3];
    for (int k = 0; k < 3; ++k) {
      point[k] = kByPoint ? Jet(cameraPoint[k], kPointSlot + k) : Jet(cameraPoint[k]);
    }
    Jet u(observed.x);
    Jet v(observed.y);
    if (!model->projectPoint(point[0], point[1], point[2], u, v, p.data())) return false;
    if (!finiteValues(u, v)) return false;
    pixel[0] = u.a;
    pixel[1] = v.a;
    if constexpr (kByIntrinsics) {
      for (int i = 0; i < kIntrinsics; ++i) {
        byIntrinsics[i] = u.v[i];
        byIntrinsics[kIntrinsics + i] = v.v[i];
      }
    }
    if constexpr (kByPoint) {
      for (int k = 0; k < 3; ++k) {
        byPoint[0][k] = u.v[kPointSlot + k];
        byPoint[1][k] = v.v[kPointSlot + k];
      }
    }
    return true;
  }

  // out (2 x 3, rows first) = a (2 x 3) * b (3 x 3).
  static void multiply(const double a[2][3], const double b[3][3], double* out) {
    for (int r = 0; r < 2; ++r) {
      for (int j = 0; j < 3; ++j) {
        out[3 * r + j] = a[r][0] * b[0][j] + a[r][1] * b[1][j] + a[r][2] * b[2][j];
      }
    }
  }

  CostFunctionRO<Model> functor;  // the value-only path
  Point2 observed;                // detected pixel
  const Model* model;             // not owned
};

// Models too wide for the projection's jets to stay on the stack (the
// B-spline models, which make their own term) keep the single automatic
// differentiation.
template <class Model>
std::unique_ptr<ceres::CostFunction> CameraModelCRT<Model>::makeCostFunction(
    const Point2& observed) const {
  constexpr int kProjectionJet = Model::kParameterCount + reprojection_term::kPointSize;
  if constexpr (kProjectionJet <= reprojection_term::kStackJetLimit) {
    return std::make_unique<ReprojectionTerm<Model>>(observed, &self());
  } else {
    return std::make_unique<AutoDiffReprojectionTerm<Model>>(
        new CostFunctionRO<Model>(observed, &self()));
  }
}

// A penalty term on a model's intrinsics block alone: kResiduals residuals
// from the N values, differentiated automatically. The term owns functor.
template <class Functor, int kResiduals, int N>
std::unique_ptr<ceres::CostFunction> makeIntrinsicsPenalty(Functor* functor) {
  return std::make_unique<ceres::AutoDiffCostFunction<Functor, kResiduals, N>>(functor);
}

// Models without a penalty on their parameters make no term.
template <class Model>
std::unique_ptr<ceres::CostFunction> CameraModelCRT<Model>::makeRegularizer(int) const {
  return nullptr;
}

}  // namespace libQuorvel
