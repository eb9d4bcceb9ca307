#include "model/Numerics.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

namespace libQuorvel {

namespace {

// Collinear when the spread across the main direction, relative to the spread
// along it (ratio of standard deviations), is below this bound.
constexpr double collinearityTolerance = 1e-6;

}  // namespace

double median(const std::vector<double>& values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> copy = values;
  const std::size_t n = copy.size();
  const auto middle = copy.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(copy.begin(), middle, copy.end());
  const double upper = *middle;
  if (n % 2 == 1) return upper;
  // Everything left of the middle is not larger than it: the lower middle
  // value is their maximum.
  const double lower = *std::max_element(copy.begin(), middle);
  return 0.5 * (lower + upper);
}

bool arePointsCollinear(const std::vector<Point3>& points) {
  const std::size_t n = points.size();
  if (n < 3) return true;
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (const Point3& p : points) centroid += Eigen::Vector3d(p.x, p.y, p.z);
  centroid /= static_cast<double>(n);
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (const Point3& p : points) {
    const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - centroid;
    scatter += d * d.transpose();
  }
  if (!scatter.allFinite()) return false;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter, Eigen::EigenvaluesOnly);
  const Eigen::Vector3d lambda = solver.eigenvalues();  // ascending
  // Eigenvalues are squared spreads, hence the squared tolerance.
  return std::abs(lambda(1)) <= collinearityTolerance * collinearityTolerance * lambda(2);
}

}  // namespace libQuorvel
