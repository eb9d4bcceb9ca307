#include "engine/Covariance.h"

#include <ceres/crs_matrix.h>
#include <ceres/manifold.h>
#include <ceres/problem.h>

#include <Eigen/Eigenvalues>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "model/CameraModelBase.h"

namespace libQuorvel {

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;

// The Jacobian of all residuals, without loss, with respect to the given
// blocks alone (every other block held at its value), in their order.
bool evaluateJacobian(ceres::Problem& problem, const std::vector<double*>& blocks,
                      SparseMatrix& jacobian) {
  ceres::Problem::EvaluateOptions options;
  options.parameter_blocks = blocks;
  options.apply_loss_function = false;
  options.num_threads = 1;
  ceres::CRSMatrix crs;
  if (!problem.Evaluate(options, nullptr, nullptr, nullptr, &crs)) return false;
  jacobian = crsToSparse(crs);
  return true;
}

bool fail(Eigen::MatrixXd& covariance, std::string& status, const char* message) {
  covariance.setZero();
  status += message;
  return false;
}

// The block's tangent-to-ambient Jacobian at its current values: the
// manifold's plus-Jacobian, or the identity for a block without manifold.
Eigen::MatrixXd liftingJacobian(const ceres::Problem& problem, const CovarianceBlock& entry) {
  Eigen::MatrixXd lift = Eigen::MatrixXd::Identity(entry.globalSize, entry.localSize);
  if (const ceres::Manifold* manifold = problem.GetManifold(entry.block)) {
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> plus(entry.globalSize,
                                                                                entry.localSize);
    manifold->PlusJacobian(entry.block, plus.data());
    lift = plus;
  }
  return lift;
}

}  // namespace

SparseMatrix crsToSparse(const ceres::CRSMatrix& crs) {
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(crs.values.size());
  for (int row = 0; row < crs.num_rows; ++row) {
    for (int k = crs.rows[row]; k < crs.rows[row + 1]; ++k)
      triplets.emplace_back(row, crs.cols[k], crs.values[k]);
  }
  SparseMatrix matrix(crs.num_rows, crs.num_cols);
  matrix.setFromTriplets(triplets.begin(), triplets.end());
  return matrix;
}

Eigen::MatrixXd pseudoInverse(const Eigen::MatrixXd& matrix, double threshold) {
  if (matrix.rows() == 0 || matrix.cols() == 0)
    return Eigen::MatrixXd(matrix.rows(), matrix.cols());
  const Eigen::MatrixXd symmetric = (matrix + matrix.transpose()) / 2.0;
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(symmetric, Eigen::ComputeEigenvectors);
  if (eigen.info() != Eigen::Success) return Eigen::MatrixXd();
  const Eigen::VectorXd& lambda = eigen.eigenvalues();
  const double largest = std::max(0.0, lambda.cwiseAbs().maxCoeff());
  if (!(largest > 0.0)) return Eigen::MatrixXd::Zero(matrix.rows(), matrix.cols());
  const double cutoff = threshold * largest;
  Eigen::VectorXd inverse(lambda.size());
  for (Eigen::Index i = 0; i < lambda.size(); ++i)
    inverse(i) = lambda(i) > cutoff ? 1.0 / lambda(i) : 0.0;
  const Eigen::MatrixXd& v = eigen.eigenvectors();
  return v * inverse.asDiagonal() * v.transpose();
}

Eigen::MatrixXd scaledPseudoInverse(const Eigen::MatrixXd& matrix, double threshold) {
  if (matrix.rows() == 0 || matrix.cols() == 0 || matrix.rows() != matrix.cols())
    return pseudoInverse(matrix, threshold);
  // Focal lengths in pixels next to rational coefficients put the unscaled
  // eigenvalues fifteen orders apart; a threshold on them would drop the
  // best-determined directions. On a unit diagonal the eigenvalues measure
  // correlation only.
  const Eigen::Index n = matrix.rows();
  Eigen::VectorXd scale = Eigen::VectorXd::Zero(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double d = matrix(i, i);
    if (d > 0.0 && std::isfinite(d)) scale(i) = 1.0 / std::sqrt(d);
  }
  const Eigen::MatrixXd scaled = scale.asDiagonal() * matrix * scale.asDiagonal();
  const Eigen::MatrixXd inverse = pseudoInverse(scaled, threshold);
  if (inverse.rows() == 0 || inverse.cols() == 0) return inverse;
  return scale.asDiagonal() * inverse * scale.asDiagonal();
}

bool computeCovariance(ceres::Problem& problem, const std::vector<CovarianceBlock>& blocks,
                       Eigen::MatrixXd& covariance, std::string& status) {
  covariance.setZero();
  std::vector<const CovarianceBlock*> wanted;
  std::vector<double*> wantedBlocks;
  std::unordered_set<const double*> listed;
  int nc = 0;
  for (const CovarianceBlock& entry : blocks) {
    listed.insert(entry.block);
    if (entry.localSize > 0 && problem.HasParameterBlock(entry.block)) {
      wanted.push_back(&entry);
      wantedBlocks.push_back(entry.block);
      nc += entry.localSize;
    }
  }
  if (nc == 0) return true;

  std::vector<double*> all;
  problem.GetParameterBlocks(&all);
  std::vector<double*> nuisance;
  for (double* values : all) {
    if (listed.count(values) != 0 || problem.IsParameterBlockConstant(values)) continue;
    if (problem.ParameterBlockTangentSize(values) > 0) nuisance.push_back(values);
  }

  SparseMatrix jc;
  if (!evaluateJacobian(problem, wantedBlocks, jc))
    return fail(covariance, status, kCovarianceJacobianFailed);
  // The solver differentiates a listed block even when the problem holds it
  // constant; such a block has nothing to estimate, so its columns are zero.
  Eigen::VectorXd variable = Eigen::VectorXd::Ones(nc);
  for (const CovarianceBlock* entry : wanted) {
    if (problem.IsParameterBlockConstant(entry->block))
      variable.segment(entry->localOffset, entry->localSize).setZero();
  }
  jc = jc * variable.asDiagonal();
  jc.prune(0.0);
  Eigen::MatrixXd hcc = Eigen::MatrixXd(SparseMatrix(jc.transpose() * jc));

  if (!nuisance.empty()) {
    SparseMatrix jn;
    if (!evaluateJacobian(problem, nuisance, jn))
      return fail(covariance, status, kNuisanceJacobianFailed);
    const SparseMatrix jnT = jn.transpose();
    const SparseMatrix hnn = jnT * jn;
    const Eigen::MatrixXd hcn = Eigen::MatrixXd(SparseMatrix(jc.transpose() * jn));
    Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
    ldlt.compute(hnn);
    if (ldlt.info() != Eigen::Success) return fail(covariance, status, kNuisanceFactorFailed);
    const Eigen::MatrixXd x = ldlt.solve(hcn.transpose());
    if (ldlt.info() != Eigen::Success) return fail(covariance, status, kNuisanceSolveFailed);
    hcc -= hcn * x;
  }

  Eigen::MatrixXd reduced = scaledPseudoInverse(hcc, kPseudoInverseThreshold);
  if (reduced.rows() == 0 || reduced.cols() == 0)
    return fail(covariance, status, kReducedInverseFailed);
  // A value without information lies exactly in the null space; rounding in
  // the eigenvectors would otherwise leave traces of other values' variance.
  for (int i = 0; i < nc; ++i) {
    if (hcc(i, i) != 0.0) continue;
    reduced.row(i).setZero();
    reduced.col(i).setZero();
  }

  Eigen::MatrixXd lift = Eigen::MatrixXd::Zero(covariance.rows(), nc);
  for (const CovarianceBlock* entry : wanted) {
    lift.block(entry->globalOffset, entry->localOffset, entry->globalSize, entry->localSize) =
        liftingJacobian(problem, *entry);
  }
  const Eigen::MatrixXd lifted = lift * reduced * lift.transpose();
  // Exactly symmetric: the sampling reads one triangle only.
  covariance = (lifted + lifted.transpose()) / 2.0;
  return true;
}

CovarianceResult Calibration::estimateCovariance(const std::vector<Detection>& detections) const {
  CovarianceResult result;
  // The problem is built on a copy: it holds the addresses of the values it
  // estimates, and this calibration stays untouched.
  Calibration copy = *this;
  ceres::Problem problem;
  int nFixed = 0;
  if (!copy.buildOptimizationProblem(detections, 0, 0.0, 0, problem, result.statusString, nFixed))
    return result;

  std::vector<CovarianceBlock> blocks;
  std::int32_t globalOffset = 0;
  std::int32_t localOffset = 0;
  const auto addBlock = [&](double* values, int size) {
    CovarianceBlock entry;
    entry.block = values;
    entry.globalSize = size;
    entry.localSize =
        problem.HasParameterBlock(values) ? problem.ParameterBlockTangentSize(values) : 0;
    entry.globalOffset = globalOffset;
    if (entry.localSize > 0) {
      entry.localOffset = localOffset;
      localOffset += entry.localSize;
    }
    globalOffset += size;
    blocks.push_back(entry);
  };
  for (std::size_t i = 0; i < copy.cameras.size(); ++i) {
    Camera& camera = copy.cameras[i];
    const int camIndex = static_cast<int>(i);
    addBlock(camera.model->parameters(), camera.model->parameterCount());
    const std::vector<ParameterInfo> names = camera.model->parameterNames();
    for (int k = 0; k < camera.model->parameterCount(); ++k)
      result.labels.emplace_back(camIndex, names[k].name, k);
    if (i == 0) continue;
    addBlock(&camera.transform.rotation.rx, 3);
    addBlock(&camera.transform.translation.x, 3);
    for (const char* name : kExtrinsicLabelNames)
      result.labels.emplace_back(camIndex, name, kExtrinsicLabelIndex);
  }

  const int n = static_cast<int>(result.labels.size());
  result.covarianceMatrix = Image<double>(n, n, 0.0);
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(n, n);
  if (!computeCovariance(problem, blocks, covariance, result.statusString)) return result;

  ceres::Problem::EvaluateOptions options;
  options.apply_loss_function = false;
  options.num_threads = 1;
  std::vector<double> residuals;
  problem.Evaluate(options, nullptr, &residuals, nullptr, nullptr);
  double rss = 0.0;
  for (double r : residuals) rss += r * r;
  const std::int32_t degreesOfFreedom = problem.NumResiduals() - (problem.NumParameters() - nFixed);
  // Without more residuals than free values the noise level is unknown: a
  // factor of infinity, NaN or below zero would pass for a result.
  if (degreesOfFreedom <= 0) {
    result.statusString = kNoDegreesOfFreedom;
    return result;
  }
  if (!std::isfinite(rss)) {
    result.statusString = kResidualsNotFinite;
    return result;
  }
  const double varianceFactor = rss / static_cast<double>(degreesOfFreedom);
  for (int b = 0; b < n; ++b) {
    for (int a = 0; a < n; ++a)
      result.covarianceMatrix.at(a, b) = covariance(a, b) * varianceFactor;
  }
  result.succeeded = true;
  return result;
}

}  // namespace libQuorvel
