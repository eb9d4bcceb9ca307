// The reprojection term of one observed target feature and the cost-function
// factories of CameraModelCRT. Only a model's own source includes this header,
// before it instantiates CameraModelCRT of itself, so each model's term (and
// its projection on automatic-differentiation numbers) is compiled in that
// model's translation unit.
#pragma once

#include <ceres/autodiff_cost_function.h>
#include <ceres/cost_function.h>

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

template <class Model>
using ReprojectionCostFunction =
    ceres::AutoDiffCostFunction<CostFunctionRO<Model>, kReprojectionResiduals,
                                Model::kParameterCount, kTranslationSize, kRotationSize,
                                kTranslationSize, kRotationSize, kTranslationSize, kRotationSize,
                                kCoordinateSize, kCoordinateSize, kCoordinateSize>;

template <class Model>
std::unique_ptr<ceres::CostFunction> CameraModelCRT<Model>::makeCostFunction(
    const Point2& observed) const {
  return std::make_unique<ReprojectionCostFunction<Model>>(
      new CostFunctionRO<Model>(observed, &self()));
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
