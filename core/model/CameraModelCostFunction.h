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

constexpr int kPointSize = 3;
// Ceres keeps jets of up to this many derivatives on the stack; wider ones
// are heap-allocated and far slower.
constexpr int kStackJetLimit = 50;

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
    const bool intrinsicsWanted = jacobians && jacobians[0];
    LinearizedPoseChain chain(jacobians);
    if (!intrinsicsWanted && !chain.wanted()) {
      return functor(parameters[0], parameters[1], parameters[2], parameters[3], parameters[4],
                     parameters[5], parameters[6], parameters[7], parameters[8], parameters[9],
                     residuals);
    }

    // Stage 1, from the object point outwards: target, pose, camera.
    const double* cameraPoint = chain.carry(parameters);

    // Stage 2: the pixel and its Jacobians with respect to the intrinsics
    // (written straight into block 0) and to Xc.
    double pixel[2];
    double byPoint[2][3];
    double* byIntrinsics = intrinsicsWanted ? jacobians[0] : nullptr;
    bool projected;
    if (intrinsicsWanted && chain.wanted()) {
      projected = project<true, true>(parameters[0], cameraPoint, pixel, byIntrinsics, byPoint);
    } else if (intrinsicsWanted) {
      projected = project<true, false>(parameters[0], cameraPoint, pixel, byIntrinsics, byPoint);
    } else {
      projected = project<false, true>(parameters[0], cameraPoint, pixel, byIntrinsics, byPoint);
    }
    if (!projected) return false;
    residuals[0] = pixel[0] - observed.x;
    residuals[1] = pixel[1] - observed.y;

    // Stage 3: the pose blocks' Jacobians by the chain rule.
    if (chain.wanted()) chain.chainRule(byPoint, jacobians);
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
