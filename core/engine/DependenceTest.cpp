#include "engine/DependenceTest.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <unsupported/Eigen/SpecialFunctions>
#include <vector>

namespace libQuorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Every call draws the same projection directions.
constexpr std::mt19937::result_type kProjectionSeed = 5489u;
// Below this the product of the two variances counts as zero.
constexpr double kDegenerateVariance = 1e-10;

// A uniformly random direction (a zero draw is left as it is).
Eigen::VectorXd randomDirection(int dimension, std::mt19937& generator,
                                std::normal_distribution<double>& normal) {
  Eigen::VectorXd u(dimension);
  for (int i = 0; i < dimension; ++i) u[i] = normal(generator);
  const double squaredNorm = u.squaredNorm();
  if (squaredNorm > 0.0) u /= std::sqrt(squaredNorm);
  return u;
}

// Sums of |v_k - v_j| over j for values already in ascending order.
Eigen::VectorXd rowSumsOfSorted(const Eigen::VectorXd& sorted) {
  const Eigen::Index n = sorted.size();
  const double total = sorted.sum();
  Eigen::VectorXd sums(n);
  double partial = 0.0;
  for (Eigen::Index k = 0; k < n; ++k) {
    partial += sorted[k];
    sums[k] = (2.0 * static_cast<double>(k) - static_cast<double>(n - 2)) * sorted[k] + total -
              2.0 * partial;
  }
  return sums;
}

}  // namespace

double projectionConstant(int p) {
  double c = 1.0;
  if (p % 2 == 1) {
    for (int i = 1; i <= (p - 1) / 2; ++i) c *= i / (i - 0.5);
  } else {
    c = M_PI / 2.0;
    for (int i = 1; i <= p / 2 - 1; ++i) c *= (i + 0.5) / i;
  }
  return c;
}

double univariateDistanceCovariance(const Eigen::VectorXd& x, const Eigen::VectorXd& y,
                                    bool unbiased) {
  const Eigen::Index n = x.size();
  if (n < 4 || y.size() != n) return kNaN;

  std::vector<Eigen::Index> byX(static_cast<std::size_t>(n));
  std::iota(byX.begin(), byX.end(), Eigen::Index{0});
  std::sort(byX.begin(), byX.end(), [&x](Eigen::Index a, Eigen::Index b) { return x[a] < x[b]; });
  Eigen::VectorXd xs(n), ys(n);
  for (Eigen::Index k = 0; k < n; ++k) {
    xs[k] = x[byX[static_cast<std::size_t>(k)]];
    ys[k] = y[byX[static_cast<std::size_t>(k)]];
  }
  const Eigen::VectorXd a = rowSumsOfSorted(xs);
  const Eigen::VectorXd xy = xs.cwiseProduct(ys);

  // Merge sort of the positions by descending y. Whenever an element of the
  // second (later in x) run overtakes the rest of the first run, those
  // elements have smaller x and smaller y: the counts and sums c1..c4 collect
  // the concordant pairs of every position.
  std::vector<Eigen::Index> order(static_cast<std::size_t>(n)), merged(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), Eigen::Index{0});
  Eigen::VectorXd c1 = Eigen::VectorXd::Zero(n), c2 = Eigen::VectorXd::Zero(n),
                  c3 = Eigen::VectorXd::Zero(n), c4 = Eigen::VectorXd::Zero(n);
  std::vector<double> cumX(static_cast<std::size_t>(n + 1)), cumY(cumX.size()), cumXY(cumX.size());
  for (Eigen::Index w = 1; w < n; w *= 2) {
    cumX[0] = cumY[0] = cumXY[0] = 0.0;
    for (Eigen::Index k = 0; k < n; ++k) {
      const Eigen::Index i = order[static_cast<std::size_t>(k)];
      const auto next = static_cast<std::size_t>(k + 1);
      cumX[next] = cumX[next - 1] + xs[i];
      cumY[next] = cumY[next - 1] + ys[i];
      cumXY[next] = cumXY[next - 1] + xy[i];
    }
    Eigen::Index out = 0;
    for (Eigen::Index j = 0; j < n; j += 2 * w) {
      Eigen::Index st1 = j;
      const Eigen::Index e1 = std::min(j + w - 1, n - 1);
      Eigen::Index st2 = j + w;
      const Eigen::Index e2 = std::min(j + 2 * w - 1, n - 1);
      while (st1 <= e1 && st2 <= e2) {
        const Eigen::Index i1 = order[static_cast<std::size_t>(st1)];
        const Eigen::Index i2 = order[static_cast<std::size_t>(st2)];
        if (ys[i1] >= ys[i2]) {
          merged[static_cast<std::size_t>(out++)] = i1;
          ++st1;
        } else {
          const auto from = static_cast<std::size_t>(st1), to = static_cast<std::size_t>(e1 + 1);
          c1[i2] += static_cast<double>(e1 - st1 + 1);
          c2[i2] += cumX[to] - cumX[from];
          c3[i2] += cumY[to] - cumY[from];
          c4[i2] += cumXY[to] - cumXY[from];
          merged[static_cast<std::size_t>(out++)] = i2;
          ++st2;
        }
      }
      for (; st1 <= e1; ++st1)
        merged[static_cast<std::size_t>(out++)] = order[static_cast<std::size_t>(st1)];
      for (; st2 <= e2; ++st2)
        merged[static_cast<std::size_t>(out++)] = order[static_cast<std::size_t>(st2)];
    }
    order.swap(merged);
  }

  const double nd = static_cast<double>(n);
  const double covarianceSum = (xs.array() - xs.mean()).cwiseProduct(ys.array() - ys.mean()).sum();
  const double d =
      4.0 * ((c1.dot(xy) + c4.sum()) - (c2.dot(ys) + c3.dot(xs))) - 2.0 * nd * covarianceSum;

  // Row sums for y, in ascending y: the merged order reversed.
  Eigen::VectorXd ySorted(n);
  for (Eigen::Index k = 0; k < n; ++k) ySorted[k] = ys[order[static_cast<std::size_t>(n - 1 - k)]];
  const Eigen::VectorXd bSorted = rowSumsOfSorted(ySorted);
  Eigen::VectorXd b(n);
  for (Eigen::Index k = 0; k < n; ++k) b[order[static_cast<std::size_t>(n - 1 - k)]] = bSorted[k];

  const double ab = a.dot(b), sumA = a.sum(), sumB = b.sum();
  if (unbiased) {
    return d / (nd * (nd - 3.0)) - 2.0 * ab / (nd * (nd - 2.0) * (nd - 3.0)) +
           sumA * sumB / (nd * (nd - 1.0) * (nd - 2.0) * (nd - 3.0));
  }
  return d / (nd * nd) - 2.0 * ab / (nd * nd * nd) + sumA * sumB / (nd * nd * nd * nd);
}

double squaredDistanceCovariance(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y,
                                 int projections) {
  if (X.cols() == 1 && Y.cols() == 1) {
    return univariateDistanceCovariance(X.col(0), Y.col(0), true);
  }
  const int p = static_cast<int>(X.cols()), q = static_cast<int>(Y.cols());
  const int count = std::max(projections, 0);
  // Directions first, in one sequence (u before v, projection by projection),
  // so that the parallel passes below see the same draws on every run.
  std::mt19937 generator(kProjectionSeed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<Eigen::VectorXd> us, vs;
  for (int k = 0; k < count; ++k) {
    us.push_back(randomDirection(p, generator, normal));
    vs.push_back(randomDirection(q, generator, normal));
  }
  std::vector<double> terms(static_cast<std::size_t>(count), 0.0);
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
    for (int k = range.start; k < range.end; ++k) {
      const auto index = static_cast<std::size_t>(k);
      terms[index] = univariateDistanceCovariance(X * us[index], Y * vs[index], true);
    }
  });
  double sum = 0.0;
  for (double term : terms) sum += term;  // fixed order: the same total on every run
  return sum / count * projectionConstant(p) * projectionConstant(q);
}

bool dependenceWithPValue(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y, double& statistic,
                          double& pValue, int projections) {
  const Eigen::Index n = X.rows();
  if (n <= 3 || Y.rows() != n) {
    statistic = pValue = kNaN;
    return false;
  }
  const double varianceX = squaredDistanceCovariance(X, X, projections);
  const double varianceY = squaredDistanceCovariance(Y, Y, projections);
  const double g = varianceX * varianceY;
  double ratio = 0.0;
  if (std::abs(g) >= kDegenerateVariance) {
    // sqrt of a negative product (variances of opposite sign) is NaN.
    ratio = squaredDistanceCovariance(X, Y, projections) / std::sqrt(g);
  }
  statistic = ratio > 0.0 ? std::sqrt(ratio) : (ratio < 0.0 ? -std::sqrt(-ratio) : ratio);
  // Under independence n * ratio + 1 follows approximately a chi-square law
  // with one degree of freedom. The statistic itself, the square root, would
  // grow like sqrt(n) there and make the test reject ever more often with n.
  // A bias-corrected ratio can fall below -1 / n; no dependence is then
  // indicated at all and the p-value is 1.
  const double chiSquare = std::max(static_cast<double>(n) * ratio + 1.0, 0.0);
  pValue = std::isnan(ratio) ? kNaN : 1.0 - chiSquareCdf(chiSquare, 1.0, true);
  return true;
}

double chiSquareCdf(double x, double k, bool lowerTail) {
  const double a = k / 2.0, z = x / 2.0;
  if (std::isnan(a) || std::isnan(z) || z < 0.0 || a <= 0.0) return kNaN;
  return lowerTail ? Eigen::numext::igamma(a, z) : Eigen::numext::igammac(a, z);
}

}  // namespace libQuorvel
