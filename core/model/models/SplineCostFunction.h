// The reprojection term of the two B-spline models, with the blocks of every
// model's term (intrinsics N, then camera, pose and target translation and
// rotation, then the point's x, y and z). Automatic differentiation over all
// N + 21 inputs would carry jets of about 400 derivatives through the whole
// chain; this term differentiates only the pose chain automatically (21
// derivatives) and asks the model for the pixel's Jacobians with respect to
// the camera-frame point and its own parameters.
#pragma once

#include <ceres/jet.h>
#include <ceres/sized_cost_function.h>

#include <array>
#include <cmath>
#include <memory>

#include "model/PoseChain.h"
#include "model/Types.h"

namespace libQuorvel {

namespace spline_term {

constexpr int kPoseInputs = 21;
constexpr std::array<int, 9> kBlockSizes = {3, 3, 3, 3, 3, 3, 1, 1, 1};

// The camera-frame point of blocks 1..9 (camera, pose and target translation
// and rotation, then x, y, z), by the pose chain of every term.
template <typename T>
void cameraPoint(const T* const* blocks, T out[3]) {
  const T object[3] = {blocks[6][0], blocks[7][0], blocks[8][0]};
  cameraFramePoint(blocks[0], blocks[1], blocks[2], blocks[3], blocks[4], blocks[5], object, out);
}

}  // namespace spline_term

// Model supplies kParameterCount and
//   bool projectWithJacobian(const double point[3], const Point2& start,
//                            double pixel[2], double* pointJacobian,
//                            double* parameterJacobian, const double* parameters) const;
// with the observed pixel as start. Immutable after construction.
template <class Model>
class SplineCostFunction
    : public ceres::SizedCostFunction<2, Model::kParameterCount, 3, 3, 3, 3, 3, 3, 1, 1, 1> {
 public:
  SplineCostFunction(const Point2& observed, const Model* model)
      : observed_(observed), model_(model) {}

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    using Jet = ceres::Jet<double, spline_term::kPoseInputs>;
    bool poseJacobians = false;
    for (int block = 1; jacobians && block <= 9; ++block) poseJacobians |= jacobians[block] != nullptr;

    double point[3];
    std::array<Jet, 3> pointJet;
    if (poseJacobians) {
      std::array<Jet, spline_term::kPoseInputs> inputs;
      std::array<const Jet*, 9> blocks;
      int offset = 0;
      for (int block = 0; block < 9; ++block) {
        blocks[block] = &inputs[offset];
        for (int i = 0; i < spline_term::kBlockSizes[block]; ++i, ++offset) {
          inputs[offset] = Jet(parameters[block + 1][i], offset);
        }
      }
      spline_term::cameraPoint(blocks.data(), pointJet.data());
      for (int i = 0; i < 3; ++i) point[i] = pointJet[i].a;
    } else {
      spline_term::cameraPoint(parameters + 1, point);
    }

    double pixel[2];
    double pointJacobian[6];
    if (!model_->projectWithJacobian(point, observed_, pixel,
                                     poseJacobians ? pointJacobian : nullptr,
                                     jacobians ? jacobians[0] : nullptr, parameters[0])) {
      return false;
    }
    // A pixel that is not finite counts as not projected, as in every term.
    if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) return false;
    residuals[0] = pixel[0] - observed_.x;
    residuals[1] = pixel[1] - observed_.y;
    if (!poseJacobians) return true;

    int offset = 0;
    for (int block = 0; block < 9; ++block) {
      const int size = spline_term::kBlockSizes[block];
      double* jacobian = jacobians[block + 1];
      for (int i = 0; jacobian && i < size; ++i) {
        for (int r = 0; r < 2; ++r) {
          double sum = 0.0;
          for (int k = 0; k < 3; ++k) sum += pointJacobian[3 * r + k] * pointJet[k].v[offset + i];
          jacobian[r * size + i] = sum;
        }
      }
      offset += size;
    }
    return true;
  }

 private:
  Point2 observed_;
  const Model* model_;
};

template <class Model>
std::unique_ptr<ceres::CostFunction> makeSplineCostFunction(const Point2& observed,
                                                            const Model* model) {
  return std::make_unique<SplineCostFunction<Model>>(observed, model);
}

}  // namespace libQuorvel
