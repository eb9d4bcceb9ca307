// The reprojection term of the two B-spline models, with the blocks of every
// model's term (intrinsics N, then camera, pose and target translation and
// rotation, then the point's x, y and z). Automatic differentiation over all
// N + 21 inputs would carry jets of about 400 derivatives through the whole
// chain; this term asks the model for the pixel's Jacobians with respect to
// the camera-frame point and its own parameters, and meets them with the
// linearised pose chain of every term.
#pragma once

#include <ceres/sized_cost_function.h>

#include <cmath>
#include <memory>

#include "model/PoseChain.h"
#include "model/Types.h"

namespace libQuorvel {

// Model supplies kParameterCount and
//   bool projectWithJacobian(const double point[3], const Point2& start,
//                            double pixel[2], double* pointJacobian,
//                            double* parameterJacobian, const double* parameters) const;
// with the observed pixel as start. Only the Jacobians Ceres asks for are
// computed. Immutable after construction.
template <class Model>
class SplineCostFunction
    : public ceres::SizedCostFunction<2, Model::kParameterCount, 3, 3, 3, 3, 3, 3, 1, 1, 1> {
 public:
  SplineCostFunction(const Point2& observed, const Model* model)
      : observed_(observed), model_(model) {}

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    LinearizedPoseChain chain(jacobians);
    const double* point = chain.carry(parameters);

    double pixel[2];
    double pointJacobian[2][3];
    if (!model_->projectWithJacobian(point, observed_, pixel,
                                     chain.wanted() ? &pointJacobian[0][0] : nullptr,
                                     jacobians ? jacobians[0] : nullptr, parameters[0])) {
      return false;
    }
    // A pixel that is not finite counts as not projected, as in every term.
    if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) return false;
    residuals[0] = pixel[0] - observed_.x;
    residuals[1] = pixel[1] - observed_.y;
    if (chain.wanted()) chain.chainRule(pointJacobian, jacobians);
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
