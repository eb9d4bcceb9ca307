// The cost-function factories of CameraModelCRT. Only a model's own source
// includes this header, before it instantiates CameraModelCRT of itself, so
// each model's reprojection term is compiled in that model's translation unit.
#pragma once

#include <ceres/cost_function.h>

#include <memory>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

// The reprojection term is not in place yet: no term is made.
template <class Model>
std::unique_ptr<ceres::CostFunction> CameraModelCRT<Model>::makeCostFunction(const Point2&) const {
  return nullptr;
}

// Models without a penalty on their parameters make no term.
template <class Model>
std::unique_ptr<ceres::CostFunction> CameraModelCRT<Model>::makeRegularizer(int) const {
  return nullptr;
}

}  // namespace libQuorvel
