#include "engine/NormalityTest.h"

#include <opencv2/core.hpp>

#include <Eigen/LU>
#include <Eigen/QR>
#include <cmath>
#include <limits>
#include <vector>

namespace libQuorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInverseSqrt2 = 0.7071067811865475;
// Rows of the pair sum handed to one parallel task.
constexpr int kRowsPerTask = 64;

// Sum over all ordered pairs (i, j) of exp(-b2 / 2 * m_ij), m_ij the squared
// Mahalanobis distance between rows i and j. The distance does not depend on
// the origin, so the centred rows keep it free of the cancellation that large
// coordinates would cause. Each row's share is summed alone and the shares in
// row order, so the total is the same on every run and thread count.
double pairKernelSum(const Eigen::MatrixXd& centred, const Eigen::MatrixXd& inverse, double b2) {
  const Eigen::Index n = centred.rows();
  const Eigen::MatrixXd weighted = centred * inverse;
  const Eigen::ArrayXd squared = weighted.cwiseProduct(centred).rowwise().sum().array();
  std::vector<double> rowShares(static_cast<std::size_t>(n), 0.0);
  const int tasks = static_cast<int>((n + kRowsPerTask - 1) / kRowsPerTask);
  cv::parallel_for_(cv::Range(0, tasks), [&](const cv::Range& range) {
    Eigen::VectorXd cross(n);  // one buffer per task range: no allocation per row
    for (int task = range.start; task < range.end; ++task) {
      const Eigen::Index first = static_cast<Eigen::Index>(task) * kRowsPerTask;
      const Eigen::Index last = std::min<Eigen::Index>(first + kRowsPerTask, n);
      for (Eigen::Index i = first; i < last; ++i) {
        // The pairs j > i; the matrix is symmetric and its diagonal is 1.
        const Eigen::Index rest = n - i - 1;
        if (rest == 0) continue;
        cross.head(rest).noalias() = centred.bottomRows(rest) * weighted.row(i).transpose();
        rowShares[static_cast<std::size_t>(i)] =
            ((-0.5 * b2) * (squared.tail(rest) + squared[i] - 2.0 * cross.head(rest).array()))
                .exp()
                .sum();
      }
    }
  });
  double offDiagonal = 0.0;
  for (double share : rowShares) offDiagonal += share;
  return static_cast<double>(n) + 2.0 * offDiagonal;
}

}  // namespace

Eigen::MatrixXd sampleCovariance(const Eigen::MatrixXd& X) {
  const Eigen::MatrixXd centred = scaleColumns(X, true, false);
  return centred.transpose() * centred / static_cast<double>(X.rows() - 1);
}

Eigen::MatrixXd scaleColumns(const Eigen::MatrixXd& X, bool centre, bool scale) {
  Eigen::MatrixXd result = X;
  if (centre) result.rowwise() -= X.colwise().mean();
  if (scale) {
    const double degrees = static_cast<double>(X.rows() - 1);
    for (Eigen::Index c = 0; c < result.cols(); ++c) {
      result.col(c) /= std::sqrt(result.col(c).squaredNorm() / degrees);
    }
  }
  return result;
}

bool henzeZirklerTest(const Eigen::MatrixXd& X, double& statistic, double& pValue,
                      bool useBiasedCovariance) {
  const int n = static_cast<int>(X.rows());
  const int p = static_cast<int>(X.cols());
  if (n < 2 || p < 1) {
    statistic = pValue = kNaN;
    return true;
  }
  const double nd = n, pd = p;
  Eigen::MatrixXd S = sampleCovariance(X);
  if (useBiasedCovariance) S *= (nd - 1.0) / nd;

  const double beta = kInverseSqrt2 * std::pow((2.0 * pd + 1.0) / 4.0, 1.0 / (pd + 4.0)) *
                      std::pow(nd, 1.0 / (pd + 4.0));
  const double b2 = beta * beta;

  // Eigen's default threshold is p * epsilon relative to the largest pivot.
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(S);
  double hz = 4.0 * nd;
  if (qr.rank() == p) {
    const Eigen::MatrixXd centred = scaleColumns(X, true, false);
    const Eigen::MatrixXd inverse = S.partialPivLu().inverse();
    const Eigen::ArrayXd mahalanobis =
        (centred * inverse).cwiseProduct(centred).rowwise().sum().array();
    const double T = pairKernelSum(centred, inverse, b2);
    const double M = (-b2 / (2.0 * (1.0 + b2)) * mahalanobis).exp().sum();
    hz = nd * (T / (nd * nd) - 2.0 * std::pow(1.0 + b2, -pd / 2.0) * M / nd +
               std::pow(1.0 + 2.0 * b2, -pd / 2.0));
  }
  statistic = hz;

  const double a = 1.0 + 2.0 * b2;
  const double w = (1.0 + b2) * (1.0 + 3.0 * b2);
  const double beta4 = b2 * b2, beta8 = beta4 * beta4;
  const double mu =
      1.0 - std::pow(a, -pd / 2.0) * (1.0 + pd * b2 / a + pd * (pd + 2.0) * beta4 / (2.0 * a * a));
  const double si2 =
      2.0 * std::pow(1.0 + 4.0 * b2, -pd / 2.0) +
      2.0 * std::pow(a, -pd) *
          (1.0 + 2.0 * pd * beta4 / (a * a) +
           3.0 * pd * (pd + 2.0) * beta8 / (4.0 * std::pow(a, 4))) -
      4.0 * std::pow(w, -pd / 2.0) *
          (1.0 + 3.0 * pd * beta4 / (2.0 * w) + pd * (pd + 2.0) * beta8 / (2.0 * w * w));
  const double mu2 = mu * mu;
  const double pmu = std::log(std::sqrt(mu2 * mu2 / (si2 + mu2)));
  const double psi = std::sqrt(std::log((si2 + mu2) / mu2));
  if (std::isnan(hz)) {
    pValue = kNaN;
  } else if (hz > 0.0) {
    pValue = 1.0 - std::erfc(-(std::log(hz) - pmu) / (psi * std::sqrt(2.0))) / 2.0;
  } else {
    pValue = 1.0;
  }
  return true;
}

}  // namespace libQuorvel
