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

  const auto size = static_cast<std::size_t>(n);
  std::vector<std::pair<double, Eigen::Index>> byX(size);
  for (Eigen::Index k = 0; k < n; ++k) byX[static_cast<std::size_t>(k)] = {x[k], k};
  std::sort(byX.begin(), byX.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Eigen::VectorXd xs(n), ys(n);
  for (Eigen::Index k = 0; k < n; ++k) {
    xs[k] = byX[static_cast<std::size_t>(k)].first;
    ys[k] = y[byX[static_cast<std::size_t>(k)].second];
  }
  const Eigen::VectorXd a = rowSumsOfSorted(xs);
  const Eigen::VectorXd xy = xs.cwiseProduct(ys);

  // Merge sort of the positions by descending y. Whenever an element of the
  // second (later in x) run overtakes the rest of the first run, those
  // elements have smaller x and smaller y: the counts and sums c1..c4 collect
  // the concordant pairs of every position. The values travel with their
  // positions so that every pass reads memory in order, and the sums of a
  // first run's remaining elements are its total less what left it so far;
  // the totals of the runs of one pass are the pairwise sums of the last.
  struct Slot {
    double x, y, xy;
    Eigen::Index position;
  };
  struct Sums {
    double x = 0.0, y = 0.0, xy = 0.0;
  };
  std::vector<Slot> current(size), merged(size);
  std::vector<Sums> runTotals(size);
  for (Eigen::Index k = 0; k < n; ++k) {
    const auto slot = static_cast<std::size_t>(k);
    current[slot] = {xs[k], ys[k], xy[k], k};
    runTotals[slot] = {xs[k], ys[k], xy[k]};
  }
  Eigen::VectorXd c1 = Eigen::VectorXd::Zero(n), c2 = Eigen::VectorXd::Zero(n),
                  c3 = Eigen::VectorXd::Zero(n), c4 = Eigen::VectorXd::Zero(n);
  for (std::size_t w = 1; w < size; w *= 2) {
    std::size_t out = 0;
    for (std::size_t j = 0, run = 0; j < size; j += 2 * w, run += 2) {
      const std::size_t e1 = std::min(j + w, size);  // one past the first run
      const std::size_t e2 = std::min(j + 2 * w, size);
      Sums rest = runTotals[run];
      std::size_t s1 = j, s2 = e1;
      while (s1 < e1 && s2 < e2) {
        if (current[s1].y >= current[s2].y) {
          const Slot& taken = current[s1++];
          rest.x -= taken.x;
          rest.y -= taken.y;
          rest.xy -= taken.xy;
          merged[out++] = taken;
        } else {
          const Slot& taken = current[s2++];
          const Eigen::Index i2 = taken.position;
          c1[i2] += static_cast<double>(e1 - s1);
          c2[i2] += rest.x;
          c3[i2] += rest.y;
          c4[i2] += rest.xy;
          merged[out++] = taken;
        }
      }
      while (s1 < e1) merged[out++] = current[s1++];
      while (s2 < e2) merged[out++] = current[s2++];
      Sums total = runTotals[run];
      if (run + 1 < (size + w - 1) / w) {
        total.x += runTotals[run + 1].x;
        total.y += runTotals[run + 1].y;
        total.xy += runTotals[run + 1].xy;
      }
      runTotals[run / 2] = total;
    }
    std::swap(current, merged);
  }
  std::vector<Eigen::Index> order(size);
  for (std::size_t k = 0; k < size; ++k) order[k] = current[k].position;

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

namespace {

// The univariate covariances behind one squared distance covariance: one
// exact pass for two one-column samples, else one pass per projection pair.
struct CovarianceTask {
  const Eigen::MatrixXd* X = nullptr;
  const Eigen::MatrixXd* Y = nullptr;
  bool exact = false;                   // both one-column: no projections
  std::vector<Eigen::VectorXd> us, vs;  // the projection pairs otherwise
  double scale = 1.0;                   // C_p * C_q
};

CovarianceTask covarianceTask(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y, int projections) {
  CovarianceTask task{&X, &Y, X.cols() == 1 && Y.cols() == 1, {}, {}, 1.0};
  if (task.exact) return task;
  const int p = static_cast<int>(X.cols()), q = static_cast<int>(Y.cols());
  task.scale = projectionConstant(p) * projectionConstant(q);
  // Directions first, in one sequence (u before v, projection by projection),
  // so that the parallel passes see the same draws on every run.
  std::mt19937 generator(kProjectionSeed);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int k = 0; k < std::max(projections, 0); ++k) {
    task.us.push_back(randomDirection(p, generator, normal));
    task.vs.push_back(randomDirection(q, generator, normal));
  }
  return task;
}

// Every pass of every task in one parallel loop; each task's passes are then
// summed in their own order, so the results do not depend on the threads.
std::vector<double> runCovarianceTasks(const std::vector<CovarianceTask>& tasks) {
  std::vector<std::pair<std::size_t, std::size_t>> passes;  // (task, projection)
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const std::size_t count = tasks[t].exact ? 1 : tasks[t].us.size();
    for (std::size_t k = 0; k < count; ++k) passes.emplace_back(t, k);
  }
  std::vector<double> terms(passes.size(), 0.0);
  cv::parallel_for_(cv::Range(0, static_cast<int>(passes.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      const auto [t, k] = passes[static_cast<std::size_t>(i)];
      const CovarianceTask& task = tasks[t];
      terms[static_cast<std::size_t>(i)] =
          task.us.empty()
              ? univariateDistanceCovariance(task.X->col(0), task.Y->col(0), true)
              : univariateDistanceCovariance(*task.X * task.us[k], *task.Y * task.vs[k], true);
    }
  });
  std::vector<double> results(tasks.size(), 0.0);
  for (std::size_t i = 0; i < passes.size(); ++i) results[passes[i].first] += terms[i];
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    // Without projections the mean is 0 / 0, not a number.
    if (!tasks[t].exact) {
      results[t] = results[t] / static_cast<double>(tasks[t].us.size()) * tasks[t].scale;
    }
  }
  return results;
}

}  // namespace

double squaredDistanceCovariance(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y,
                                 int projections) {
  return runCovarianceTasks({covarianceTask(X, Y, projections)})[0];
}

bool dependenceWithPValue(const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y, double& statistic,
                          double& pValue, int projections) {
  const Eigen::Index n = X.rows();
  if (n <= 3 || Y.rows() != n) {
    statistic = pValue = kNaN;
    return false;
  }
  // The three covariances at once; the cross term is only used when the
  // variances are not degenerate.
  const std::vector<double> v =
      runCovarianceTasks({covarianceTask(X, X, projections), covarianceTask(Y, Y, projections),
                          covarianceTask(X, Y, projections)});
  const double g = v[0] * v[1];
  double ratio = 0.0;
  if (std::abs(g) >= kDegenerateVariance) {
    // sqrt of a negative product (variances of opposite sign) is NaN.
    ratio = v[2] / std::sqrt(g);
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
