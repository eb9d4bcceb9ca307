// Henze-Zirkler test of multivariate normality (Henze and Zirkler, "A class
// of invariant consistent tests for multivariate normality", 1990), with the
// smoothing parameter of that paper and the p-value from the log-normal
// approximation of the statistic's distribution.
#pragma once

#include <Eigen/Core>

namespace libQuorvel {

// Writes the statistic HZ and its p-value for the rows of X (observations)
// and returns true. The biased covariance divides by n instead of n - 1. A
// rank-deficient covariance (collinear rows, fewer rows than columns) gives
// HZ = 4n; fewer than 2 rows give NaN for both.
bool henzeZirklerTest(const Eigen::MatrixXd& X, double& statistic, double& pValue,
                      bool useBiasedCovariance);

// (1 / (n - 1)) * sum over rows of (x_i - mean)(x_i - mean)^T.
Eigen::MatrixXd sampleCovariance(const Eigen::MatrixXd& X);

// A copy of X, each column minus its mean when centre is set, and divided by
// its standard deviation (n - 1 in the denominator) when scale is set.
Eigen::MatrixXd scaleColumns(const Eigen::MatrixXd& X, bool centre, bool scale);

}  // namespace libQuorvel
