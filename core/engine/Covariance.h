// Covariance of the camera parameters after an optimisation: the intrinsics of
// every camera and the transforms of cameras 1, 2, ..., with target poses and
// target transforms marginalised out by a sparse Schur complement, lifted
// from the problem's tangent space to the parameters through each block's
// manifold, and scaled by the a-posteriori variance factor. The operation on
// the whole calibration is Calibration::estimateCovariance (model/Types.h):
// its result labels row k by (camera, parameter name, parameter index), with
// index -1 and the names "rx", "ry", "rz", "x", "y", "z" for the transform of
// a camera.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstdint>
#include <string>
#include <vector>

#include "model/Types.h"

namespace ceres {
struct CRSMatrix;
}

namespace libQuorvel {

// Texts computeCovariance appends to its status on failure (each begins with
// a blank).
inline constexpr const char* kCovarianceJacobianFailed = " Could not evaluate covariance Jacobian.";
inline constexpr const char* kNuisanceJacobianFailed =
    " Could not evaluate nuisance covariance Jacobian.";
inline constexpr const char* kNuisanceFactorFailed = " Could not factor nuisance Hessian.";
inline constexpr const char* kNuisanceSolveFailed = " Could not solve nuisance Hessian.";
inline constexpr const char* kReducedInverseFailed = " Could not compute reduced covariances.";
// Status of estimateCovariance when the residuals cannot fix a variance factor.
inline constexpr const char* kNoDegreesOfFreedom =
    "Covariance not estimated: the problem has no degrees of freedom (no more residuals than free "
    "parameters).";

inline constexpr const char* kResidualsNotFinite =
    "Covariance not estimated: the residuals are not finite.";

// Eigenvalues not above this share of the largest are dropped when the reduced
// information matrix, scaled to a unit diagonal, is inverted.
inline constexpr double kPseudoInverseThreshold = 1e-14;

// Names of the six transform values of a camera, in label order.
inline constexpr const char* kExtrinsicLabelNames[6] = {"rx", "ry", "rz", "x", "y", "z"};
inline constexpr int kExtrinsicLabelIndex = -1;

// One parameter block whose covariance is wanted.
struct CovarianceBlock {
  double* block = nullptr;        // the block's first value, as the problem knows it
  std::int32_t globalSize = 0;    // values of the block
  std::int32_t localSize = 0;     // tangent size in the problem; 0 when not in the problem
  std::int32_t globalOffset = 0;  // first row and column in the output
  std::int32_t localOffset = 0;   // first column in the reduced matrix (localSize > 0 only)
};

// Covariance (not yet scaled by the variance factor) of the listed blocks,
// every other free block of the problem marginalised. covariance must be
// square with side n = sum of globalSize; on true it holds the covariance in
// the blocks' own values (zero where a value is held fixed or a block is not
// in the problem). On false it is all zeros and exactly one of the failure
// texts above has been appended to status.
//
// Memory: the Jacobians are evaluated over groups of residual blocks of at
// most limits.jacobianEntriesPerChunk values, and only Jcᵀ Jc, Jcᵀ Jn and the
// sparse Jnᵀ Jn are kept, so the memory grows with the nuisance values only
// through the dense nc x nn coupling. When covarianceMemoryEstimate exceeds
// limits.memoryBytes (0: availableMemoryBytes of model/MemoryBudget.h, the
// system's figure or the limit set in its place; no check when neither is
// known) nothing large is allocated, the output is all
// zeros and covarianceMemoryMessage is appended to status. usage, when
// given, receives the estimate and the largest group's Jacobian.
struct CovarianceLimits {
  std::uint64_t memoryBytes = 0;
  std::uint64_t jacobianEntriesPerChunk = std::uint64_t{1} << 20;
};
struct CovarianceMemoryUsage {
  std::uint64_t estimatedBytes = 0;
  std::uint64_t largestChunkEntries = 0;  // values of the largest covariance Jacobian evaluated
  int chunks = 0;
};
bool computeCovariance(ceres::Problem& problem, const std::vector<CovarianceBlock>& blocks,
                       Eigen::MatrixXd& covariance, std::string& status,
                       const CovarianceLimits& limits = {},
                       CovarianceMemoryUsage* usage = nullptr);

// Bytes the covariance of nc tangent values (n output rows) with nn nuisance
// tangent values takes at its peak, a Jacobian group of the given number of
// values included.
std::uint64_t covarianceMemoryEstimate(std::uint64_t n, std::uint64_t nc, std::uint64_t nn,
                                       std::uint64_t jacobianEntriesPerChunk);
// " Covariance not estimated: it needs about %1 MB of memory, more than the
// %2 MB available." (begins with a blank, as the other failure texts).
std::string covarianceMemoryMessage(std::uint64_t needed, std::uint64_t available);

// Pseudo-inverse of the symmetric part of a square matrix: eigenvalues not
// above threshold times the largest absolute eigenvalue are dropped (negative
// ones always). An all-zero matrix gives zeros; an empty input, or a failed
// eigen-decomposition, gives an empty matrix.
Eigen::MatrixXd pseudoInverse(const Eigen::MatrixXd& matrix, double threshold);

// The same pseudo-inverse with its rank decided free of the parameters'
// units: the symmetric part is scaled to a unit diagonal (D S D, D the
// inverse square roots of the diagonal), inverted with the threshold on the
// scaled eigenvalues, and the scaling undone (D C D). Rows and columns whose
// diagonal is not positive carry no information and come out zero. Results
// equal pseudoInverse's where it keeps the full rank.
Eigen::MatrixXd scaledPseudoInverse(const Eigen::MatrixXd& matrix, double threshold);

// The solver's compressed-row matrix as a sparse matrix of the same shape;
// entries at the same position are summed.
Eigen::SparseMatrix<double> crsToSparse(const ceres::CRSMatrix& crs);

}  // namespace libQuorvel
