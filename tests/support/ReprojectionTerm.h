// The inputs of a camera model's reprojection term and the checks of its
// Jacobians, shared by the model tests: the ten parameter blocks, evaluation
// with all or some Jacobians requested, and Ceres' gradient checker.
#pragma once

#include <ceres/cost_function.h>
#include <ceres/gradient_checker.h>

#include <Eigen/Core>
#include <array>
#include <string>
#include <vector>

namespace quorvel::test {

// The intrinsics, then camera, pose and target transforms (translation, then
// rotation), then the object point's x, y, z.
inline constexpr int kTermBlockCount = 10;

// The blocks of one reprojection term. Transforms are identities and the
// point is the origin until set.
struct TermInputs {
  std::vector<double> intrinsics;  // the blocks' first, unless others are given
  std::array<double, 3> cameraTranslation{}, cameraRotation{};
  std::array<double, 3> poseTranslation{}, poseRotation{};
  std::array<double, 3> targetTranslation{}, targetRotation{};
  std::array<double, 3> point{};

  // The ten blocks with the given intrinsics (a model's own values, say).
  std::vector<double*> blocks(double* intrinsicValues);
  // The ten blocks with this record's intrinsics.
  std::vector<const double*> blocks() const;

  // The camera-frame point, composed with Eigen's rotations as the
  // independent reference: camera(pose(target(point))).
  Eigen::Vector3d cameraPoint() const;
};

// Evaluates the term; with jacobians, asks for the Jacobian of every block
// (row-major, residuals x block size).
bool evaluateTerm(const ceres::CostFunction& term, const double* const* blocks, double* residuals,
                  std::vector<std::vector<double>>* jacobians = nullptr);

// Evaluates the term asking only for the Jacobians of the blocks marked '1' in
// requested (one character per block, in order); the others get a null
// pointer. Every block's buffer is filled with fill first, so entries the term
// leaves unwritten show.
bool evaluateRequested(const ceres::CostFunction& term, const double* const* blocks,
                       const std::string& requested, double fill, double* residuals,
                       std::vector<std::vector<double>>& jacobians);

// Ceres' gradient checker on the term at the blocks, without manifolds: true
// when every Jacobian agrees with the numeric one to precision.
bool probeJacobians(const ceres::CostFunction& term, const double* const* blocks, double precision,
                    ceres::GradientChecker::ProbeResults& results,
                    const ceres::NumericDiffOptions& options = {});

}  // namespace quorvel::test
