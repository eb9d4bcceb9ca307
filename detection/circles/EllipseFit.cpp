#include "detection/circles/EllipseFit.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace libQuorvel {

namespace {

constexpr double kRankTolerance = 1e-4;
constexpr double kInlierDistance = 0.5;       // pixels
constexpr double kSuccessProbability = 0.99;  // of drawing one all-inlier sample
constexpr int kSampleSize = 5;
constexpr unsigned kSampleSeed = 0;
// Bounds the sample count for tiny inlier ratios, where the formula explodes.
constexpr double kMaxIterations = 100000;

// Inverse of the ellipse constraint 4AC - B^2 = 1 written as a^T C1 a.
const cv::Matx33d kConstraintInverse(0, 0, 0.5, 0, -1, 0, 0.5, 0, 0);

cv::Matx33d inverseOrZero(const cv::Matx33d& m) {
  // Matx::inv yields the zero matrix for a singular input.
  return m.inv(cv::DECOMP_LU);
}

bool axesOutside(const EllipseAxes& axes, double minHalfAxis, double maxHalfAxis) {
  // Comparisons with not-a-number are false, so a hyperbola passes.
  for (const float axis : axes) {
    if (axis < 2 * minHalfAxis || axis > 2 * maxHalfAxis) return true;
  }
  return false;
}

}  // namespace

double conicDistance(const Conic& c, const Point2& p) {
  const auto& [a, b, cc, d, e, f] = c;
  const double gx = a * p.x + b / 2 * p.y + d / 2;
  const double gy = b / 2 * p.x + cc * p.y + e / 2;
  const double value = a * p.x * p.x + b * p.x * p.y + cc * p.y * p.y + d * p.x + e * p.y + f;
  return std::abs(value) / (2 * std::sqrt(gx * gx + gy * gy));
}

int matrixRank(const cv::Matx33d& m) {
  cv::Matx31d w;
  cv::SVD::compute(m, w, cv::SVD::NO_UV);
  int rank = 0;
  for (int i = 0; i < 3; ++i) rank += w(i) > kRankTolerance ? 1 : 0;
  return rank;
}

bool fitEllipse(const std::vector<Point2>& points, Conic& conic, EllipseAxes& axes) {
  const std::size_t n = points.size();
  if (n == 0) return false;
  double mx = 0, my = 0;
  for (const Point2& p : points) mx += p.x, my += p.y;
  mx /= n, my /= n;
  double spread = 0;
  for (const Point2& p : points) spread += std::hypot(p.x - mx, p.y - my);
  const double k = n / spread;

  // Scatter matrices of the quadratic part [x^2, xy, y^2] and the linear
  // part [x, y, 1] of the normalised points.
  cv::Matx33d s1 = cv::Matx33d::zeros(), s2 = cv::Matx33d::zeros(), s3 = cv::Matx33d::zeros();
  for (const Point2& p : points) {
    const double x = (p.x - mx) * k, y = (p.y - my) * k;
    const cv::Vec3d d1(x * x, x * y, y * y), d2(x, y, 1);
    s1 += d1 * d1.t();
    s2 += d1 * d2.t();
    s3 += d2 * d2.t();
  }
  if (matrixRank(s3) == 2) return false;

  const cv::Matx33d t = -inverseOrZero(s3) * s2.t();
  // The reduced scatter matrix premultiplied by the inverse constraint: its
  // eigenvector with a positive constraint value is the ellipse. Without the
  // constraint the eigenvector choice below picks wrong conics for elongated
  // ellipses.
  const cv::Matx33d m = kConstraintInverse * (s1 + s2 * t);
  cv::Mat eigenvalues, eigenvectors;
  cv::eigenNonSymmetric(cv::Mat(m), eigenvalues, eigenvectors);

  int best = 0;
  double bestConstraint = -HUGE_VAL;
  for (int r = 0; r < 3; ++r) {
    const double* v = eigenvectors.ptr<double>(r);
    const double constraint = 4 * v[0] * v[2] - v[1] * v[1];
    if (constraint > bestConstraint) bestConstraint = constraint, best = r;
  }
  cv::Vec3d a1(eigenvectors.ptr<double>(best));
  a1 /= cv::norm(a1);
  const int negatives = (a1[0] < 0) + (a1[1] < 0) + (a1[2] < 0);
  if (negatives % 2 == 1) a1 = -a1;
  const cv::Vec3d a2 = t * a1;

  // Back from normalised to pixel coordinates.
  const double k2 = k * k;
  const double a = a1[0] * k2, b = a1[1] * k2, c = a1[2] * k2;
  const double d = a2[0] * k - 2 * a1[0] * k2 * mx - a1[1] * k2 * my;
  const double e = a2[1] * k - 2 * a1[2] * k2 * my - a1[1] * k2 * mx;
  const double f = a2[2] - k * (a2[0] * mx + a2[1] * my) +
                   k2 * (a1[0] * mx * mx + a1[2] * my * my + a1[1] * mx * my);
  conic = {a, b, c, d, e, f};

  const double delta = b * b - 4 * a * c;
  const double g = 2 * (c * d * d + a * e * e - b * d * e + f * delta);
  const double r = std::sqrt((a - c) * (a - c) + b * b);
  axes = {static_cast<float>(2 * (-std::sqrt(g * (a + c + r)) / delta)),
          static_cast<float>(2 * (-std::sqrt(g * (a + c - r)) / delta))};
  return true;
}

bool fitEllipseRobust(const std::vector<Point2>& points, Conic& conic, EllipseAxes& axes,
                      std::vector<Point2>& inliers, double inlierRatio, double minHalfAxis,
                      double maxHalfAxis) {
  inliers.clear();
  const int n = static_cast<int>(points.size());
  if (n < kSampleSize || !(inlierRatio > 0 && inlierRatio <= 1)) return false;

  const double wanted = std::floor(std::log(1 - kSuccessProbability) /
                                   std::log(1 - std::pow(inlierRatio, kSampleSize)));
  const int iterations = static_cast<int>(std::min(wanted, kMaxIterations));
  std::mt19937 generator(kSampleSeed);
  std::uniform_int_distribution<int> index(0, n - 1);
  std::vector<Point2> sample(kSampleSize);
  int drawn[kSampleSize];
  int best = 0;
  for (int it = 0; it < iterations; ++it) {
    for (int s = 0; s < kSampleSize; ++s) {
      bool repeated;
      do {
        drawn[s] = index(generator);
        repeated = false;
        for (int j = 0; j < s; ++j) repeated = repeated || drawn[j] == drawn[s];
      } while (repeated);
      sample[s] = points[drawn[s]];
    }
    Conic candidate{};
    EllipseAxes candidateAxes{};
    if (!fitEllipse(sample, candidate, candidateAxes) ||
        axesOutside(candidateAxes, minHalfAxis, maxHalfAxis)) {
      continue;
    }
    int count = 0;
    for (const Point2& p : points) count += conicDistance(candidate, p) < kInlierDistance ? 1 : 0;
    if (count > best) best = count, conic = candidate;
  }

  for (const Point2& p : points) {
    if (conicDistance(conic, p) < kInlierDistance) inliers.push_back(p);
  }
  if (static_cast<int>(inliers.size()) < kSampleSize) return false;
  fitEllipse(inliers, conic, axes);
  return !axesOutside(axes, minHalfAxis, maxHalfAxis);
}

}  // namespace libQuorvel
