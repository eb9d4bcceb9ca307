/*
 * Packs the inputs of a reprojection term into parameter blocks, works out the camera-frame point
 * independently of the term, and evaluates the term with full, partial or numerically checked
 * Jacobians. A test fills a TermInputs, hands its blocks to one of the evaluation functions and
 * can compare the outcome with cameraPoint. The block pointers lead into the record itself, so it
 * has to outlive them.
 */
#include "support/ReprojectionTerm.h"

#include <Eigen/Geometry>

namespace quorvel::test {

// The order has to match the term's own parameter order; the point goes in as three blocks of size
// one.
std::vector<double*> TermInputs::blocks(double* intrinsicValues) {
  return {intrinsicValues,
          cameraTranslation.data(),
          cameraRotation.data(),
          poseTranslation.data(),
          poseRotation.data(),
          targetTranslation.data(),
          targetRotation.data(),
          &point[0],
          &point[1],
          &point[2]};
}

std::vector<const double*> TermInputs::blocks() const {
  // The same ten addresses, read only.
  auto& self = const_cast<TermInputs&>(*this);
  const std::vector<double*> mutableBlocks = self.blocks(self.intrinsics.data());
  return {mutableBlocks.begin(), mutableBlocks.end()};
}

Eigen::Vector3d TermInputs::cameraPoint() const {
  const auto apply = [](const std::array<double, 3>& r, const std::array<double, 3>& t,
                        const Eigen::Vector3d& p) {
    const Eigen::Vector3d w(r[0], r[1], r[2]);
    const double angle = w.norm();
    // A zero vector has no axis: w / angle would be 0 / 0 and turn the identity rotation into NaN.
    const Eigen::Vector3d rotated = angle > 0.0 ? Eigen::AngleAxisd(angle, w / angle) * p : p;
    // Built as a Vector3d because a returned Eigen sum would refer to locals that are gone.
    return Eigen::Vector3d(rotated + Eigen::Vector3d(t[0], t[1], t[2]));
  };
  const Eigen::Vector3d x0(point[0], point[1], point[2]);
  return apply(cameraRotation, cameraTranslation,
               apply(poseRotation, poseTranslation, apply(targetRotation, targetTranslation, x0)));
}

bool evaluateTerm(const ceres::CostFunction& term, const double* const* blocks, double* residuals,
                  std::vector<std::vector<double>>* jacobians) {
  std::vector<double*> jacobianPointers;
  if (jacobians) {
    jacobians->clear();
    for (const int size : term.parameter_block_sizes()) {
      // A block of 3 with 2 residuals gets 6 entries. Growing the outer vector moves the inner
      // ones, which keeps their data pointers valid.
      jacobians->emplace_back(static_cast<size_t>(size) * term.num_residuals(), 0.0);
      jacobianPointers.push_back(jacobians->back().data());
    }
  }
  return term.Evaluate(blocks, residuals, jacobians ? jacobianPointers.data() : nullptr);
}

bool evaluateRequested(const ceres::CostFunction& term, const double* const* blocks,
                       const std::string& requested, double fill, double* residuals,
                       std::vector<std::vector<double>>& jacobians) {
  const std::vector<int>& sizes = term.parameter_block_sizes();
  jacobians.clear();
  std::vector<double*> pointers;
  for (size_t b = 0; b < sizes.size(); ++b) {
    jacobians.emplace_back(static_cast<size_t>(sizes[b]) * term.num_residuals(), fill);
  }
  for (size_t b = 0; b < sizes.size(); ++b) {
    // A string shorter than the block list leaves the rest unrequested: "01" asks for block 1
    // alone.
    pointers.push_back(b < requested.size() && requested[b] == '1' ? jacobians[b].data() : nullptr);
  }
  return term.Evaluate(blocks, residuals, pointers.data());
}

bool probeJacobians(const ceres::CostFunction& term, const double* const* blocks, double precision,
                    ceres::GradientChecker::ProbeResults& results,
                    const ceres::NumericDiffOptions& options) {
  const std::vector<const ceres::Manifold*>* noManifolds = nullptr;
  const ceres::GradientChecker checker(&term, noManifolds, options);
  return checker.Probe(blocks, precision, &results);
}

}  // namespace quorvel::test
