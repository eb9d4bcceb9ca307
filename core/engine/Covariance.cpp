#include "engine/Covariance.h"

#include <ceres/crs_matrix.h>
#include <ceres/manifold.h>
#include <ceres/problem.h>

#include <Eigen/Eigenvalues>
#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <unordered_set>

#include "model/CameraModelBase.h"
#include "model/MemoryBudget.h"

namespace libQuorvel {

namespace {

using SparseMatrix = Eigen::SparseMatrix<double>;

// The Jacobian of a group of residual blocks, without loss, with respect to
// the given blocks alone (every other block held at its value). Only the listed blocks that the
// group uses are handed to the solver (it leaves out the columns of blocks
// no residual of the evaluation uses), and their columns are put back at the
// blocks' offsets among `columns` columns.
bool evaluateGroupJacobian(ceres::Problem& problem, const std::vector<double*>& blocks,
                           const std::vector<int>& offsets, int columns,
                           const std::vector<ceres::ResidualBlockId>& group,
                           SparseMatrix& jacobian) {
  std::unordered_set<const double*> used;
  std::vector<double*> parameters;
  int rows = 0;
  for (ceres::ResidualBlockId id : group) {
    problem.GetParameterBlocksForResidualBlock(id, &parameters);
    used.insert(parameters.begin(), parameters.end());
    rows += problem.GetCostFunctionForResidualBlock(id)->num_residuals();
  }
  std::vector<double*> subset;
  std::vector<int> columnOf;  // global column of each column of the subset
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (used.count(blocks[b]) == 0) continue;
    subset.push_back(blocks[b]);
    const int size = problem.ParameterBlockTangentSize(blocks[b]);
    for (int k = 0; k < size; ++k) columnOf.push_back(offsets[b] + k);
  }
  jacobian = SparseMatrix(rows, columns);
  if (subset.empty()) return true;
  ceres::Problem::EvaluateOptions options;
  options.parameter_blocks = subset;
  options.residual_blocks = group;
  options.apply_loss_function = false;
  options.num_threads = 1;
  ceres::CRSMatrix crs;
  if (!problem.Evaluate(options, nullptr, nullptr, nullptr, &crs)) return false;
  if (crs.num_rows != rows || crs.num_cols != static_cast<int>(columnOf.size())) return false;
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(crs.values.size());
  for (int row = 0; row < crs.num_rows; ++row) {
    for (int k = crs.rows[row]; k < crs.rows[row + 1]; ++k)
      triplets.emplace_back(row, columnOf[crs.cols[k]], crs.values[k]);
  }
  jacobian.setFromTriplets(triplets.begin(), triplets.end());
  return true;
}

// The residual blocks in groups whose Jacobians hold at most `entries`
// values each (a block wider than that forms a group of its own). The
// solver stores every value of a block's columns, zeros included: a
// B-spline camera's residual row holds all of its 384 values.
std::vector<std::vector<ceres::ResidualBlockId>> residualChunks(const ceres::Problem& problem,
                                                                std::uint64_t entries,
                                                                std::uint64_t& largest) {
  largest = 0;
  std::vector<ceres::ResidualBlockId> ids;
  problem.GetResidualBlocks(&ids);
  std::vector<std::vector<ceres::ResidualBlockId>> chunks(1);
  std::uint64_t filled = 0;
  std::vector<double*> parameters;
  for (ceres::ResidualBlockId id : ids) {
    problem.GetParameterBlocksForResidualBlock(id, &parameters);
    std::uint64_t width = 0;
    for (double* values : parameters)
      width += static_cast<std::uint64_t>(problem.ParameterBlockTangentSize(values));
    const std::uint64_t size =
        width * static_cast<std::uint64_t>(problem.GetCostFunctionForResidualBlock(id)->num_residuals());
    if (!chunks.back().empty() && filled + size > entries) {
      chunks.emplace_back();
      filled = 0;
    }
    chunks.back().push_back(id);
    filled += size;
    largest = std::max(largest, filled);
  }
  return chunks;
}

// Bytes a Jacobian value costs while a chunk is evaluated and converted: the
// solver's own block storage and its compressed rows, the triplets and the
// sparse matrix.
constexpr std::uint64_t kBytesPerJacobianEntry = 48;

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

std::uint64_t covarianceMemoryEstimate(std::uint64_t n, std::uint64_t nc, std::uint64_t nn,
                                       std::uint64_t jacobianEntriesPerChunk) {
  constexpr std::uint64_t kDouble = sizeof(double);
  // The reduced matrix, its scaled copy, the eigenvectors and the products
  // around them; the lift and the output; the dense coupling and its solve
  // (Hcn and X); the sparse nuisance information and its factor (blocks of
  // a few poses' values each); one group's Jacobians.
  const std::uint64_t reduced = 6 * nc * nc * kDouble;
  const std::uint64_t output = (n * nc + 3 * n * n) * kDouble;
  const std::uint64_t coupling = 2 * nc * nn * kDouble;
  const std::uint64_t nuisance = 64 * nn * (kDouble + sizeof(int)) * 3;
  const std::uint64_t jacobians = jacobianEntriesPerChunk * kBytesPerJacobianEntry;
  return reduced + output + coupling + nuisance + jacobians;
}

std::string covarianceMemoryMessage(std::uint64_t needed, std::uint64_t available) {
  constexpr double kMegabyte = 1024.0 * 1024.0;
  std::ostringstream text;
  text << std::fixed << std::setprecision(0) << " Covariance not estimated: it needs about "
       << static_cast<double>(needed) / kMegabyte << " MB of memory, more than the "
       << static_cast<double>(available) / kMegabyte << " MB available.";
  return text.str();
}

bool computeCovariance(ceres::Problem& problem, const std::vector<CovarianceBlock>& blocks,
                       Eigen::MatrixXd& covariance, std::string& status,
                       const CovarianceLimits& limits, CovarianceMemoryUsage* usage) {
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

  // Refuse before anything large is allocated: the dense part grows with the
  // square of the camera values and with their count times the nuisance
  // values; the Jacobians are bounded by the chunk size.
  int nn = 0;
  std::vector<int> nuisanceOffsets;
  for (double* values : nuisance) {
    nuisanceOffsets.push_back(nn);
    nn += problem.ParameterBlockTangentSize(values);
  }
  std::vector<int> wantedOffsets;
  for (const CovarianceBlock* entry : wanted) wantedOffsets.push_back(entry->localOffset);
  std::uint64_t largestChunk = 0;
  const std::vector<std::vector<ceres::ResidualBlockId>> chunks =
      residualChunks(problem, limits.jacobianEntriesPerChunk, largestChunk);
  const std::uint64_t needed = covarianceMemoryEstimate(
      static_cast<std::uint64_t>(covariance.rows()), static_cast<std::uint64_t>(nc),
      static_cast<std::uint64_t>(nn), largestChunk);
  if (usage != nullptr) {
    usage->estimatedBytes = needed;
    usage->largestChunkEntries = 0;
    usage->chunks = 0;
  }
  // The system's figure is the largest value when it is not known: no check.
  const std::uint64_t available =
      limits.memoryBytes > 0 ? limits.memoryBytes : availableMemoryBytes();
  if (needed > available) {
    covariance.setZero();
    status += covarianceMemoryMessage(needed, available);
    return false;
  }

  // The solver differentiates a listed block even when the problem holds it
  // constant; such a block has nothing to estimate, so its columns are zero.
  Eigen::VectorXd variable = Eigen::VectorXd::Ones(nc);
  for (const CovarianceBlock* entry : wanted) {
    if (problem.IsParameterBlockConstant(entry->block))
      variable.segment(entry->localOffset, entry->localSize).setZero();
  }

  // Jcᵀ Jc, Jcᵀ Jn and Jnᵀ Jn summed over groups of residual blocks, so that
  // only one group's Jacobians exist at a time.
  Eigen::MatrixXd hcc = Eigen::MatrixXd::Zero(nc, nc);
  Eigen::MatrixXd hcn = Eigen::MatrixXd::Zero(nc, nuisance.empty() ? 0 : nn);
  SparseMatrix hnn(nn, nn);
  bool covarianceFailed = false;
  bool nuisanceFailed = false;
  for (const std::vector<ceres::ResidualBlockId>& chunk : chunks) {
    if (chunk.empty()) continue;
    SparseMatrix jc;
    if (!evaluateGroupJacobian(problem, wantedBlocks, wantedOffsets, nc, chunk, jc)) {
      covarianceFailed = true;
      break;
    }
    if (usage != nullptr) {
      usage->largestChunkEntries =
          std::max<std::uint64_t>(usage->largestChunkEntries, static_cast<std::uint64_t>(jc.nonZeros()));
      ++usage->chunks;
    }
    jc = jc * variable.asDiagonal();
    jc.prune(0.0);
    hcc += Eigen::MatrixXd(SparseMatrix(jc.transpose() * jc));
    if (nuisance.empty() || nuisanceFailed) continue;
    SparseMatrix jn;
    if (!evaluateGroupJacobian(problem, nuisance, nuisanceOffsets, nn, chunk, jn)) {
      // Reported only if every covariance Jacobian can be evaluated.
      nuisanceFailed = true;
      continue;
    }
    hnn += SparseMatrix(jn.transpose() * jn);
    hcn += Eigen::MatrixXd(SparseMatrix(jc.transpose() * jn));
  }
  if (covarianceFailed) return fail(covariance, status, kCovarianceJacobianFailed);
  if (nuisanceFailed) return fail(covariance, status, kNuisanceJacobianFailed);

  if (!nuisance.empty()) {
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
