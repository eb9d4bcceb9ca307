// Independence test of two paired samples by a signed, bias-corrected
// distance correlation. The squared distance covariances behind it cost
// O(n log n): exactly for one-dimensional samples (Huo and Székely, "Fast
// computing for distance covariance", 2016) and, for multivariate samples, as
// the mean over random one-dimensional projections (Huang and Huo, 2017).
//
// A sample is a dense matrix with one row per observation; row i of both
// samples belongs to the same observation.
#pragma once

#include <Eigen/Core>

namespace libQuorvel {

// Writes the statistic sign(r) * sqrt(|r|), r = dCov²(X, Y) / sqrt(dVar²(X)
// dVar²(Y)) from unbiased estimates, and its p-value from the chi-square
// approximation of n * r + 1 with one degree of freedom (conservative under
// independence). The statistic is 0 when the product of the variances is
// below 1e-10 in magnitude and NaN when it is negative. False, and both
// outputs NaN, for 3 rows or fewer or for samples of different row counts.
bool dependenceWithPValue(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y, double& statistic,
                          double& pValue, int projections);

// Unbiased squared distance covariance (can be negative). Two one-column
// samples are handled exactly; otherwise the mean over `projections` random
// directions pairs (a fixed generator seed, so every call draws the same
// directions), scaled by projectionConstant(p) * projectionConstant(q).
double squaredDistanceCovariance(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y,
                                 int projections);

// Squared distance covariance of two sequences of equal length n, unbiased
// or biased (V-statistic); NaN for n < 4.
double univariateDistanceCovariance(const Eigen::VectorXd& x, const Eigen::VectorXd& y,
                                    bool unbiased);

// C_p = sqrt(pi) * Gamma((p + 1) / 2) / Gamma(p / 2): C_1 = 1, C_2 = pi / 2,
// C_3 = 2.
double projectionConstant(int p);

// Chi-square distribution function with k degrees of freedom at x (lower
// tail) or its complement (upper tail). NaN for x < 0, k <= 0 or a NaN
// argument.
double chiSquareCdf(double x, double k, bool lowerTail);

}  // namespace libQuorvel
