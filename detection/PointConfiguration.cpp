#include "detection/PointConfiguration.h"

#include <cmath>

#include <Eigen/Dense>

namespace libQuorvel {

namespace {

constexpr std::size_t minHomographyPoints = 4;
// Rank eight of the design matrix: its eighth singular value, relative to the
// largest, above this bound. The design matrix is built from normalised
// points, so the ratio does not depend on the unit of length.
constexpr double homographyRankTolerance = 1e-6;

// Similarity that moves the points' centroid to the origin and their mean
// distance from it to sqrt(2); nothing when all points coincide.
bool normalisePoints(const std::vector<Point2>& points, std::size_t n,
                     std::vector<Eigen::Vector2d>& normalised) {
  Eigen::Vector2d centroid = Eigen::Vector2d::Zero();
  for (std::size_t i = 0; i < n; ++i) centroid += Eigen::Vector2d(points[i].x, points[i].y);
  centroid /= static_cast<double>(n);
  double meanDistance = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    meanDistance += (Eigen::Vector2d(points[i].x, points[i].y) - centroid).norm();
  }
  meanDistance /= static_cast<double>(n);
  if (!(meanDistance > 0.0) || !std::isfinite(meanDistance)) return false;
  const double scale = std::sqrt(2.0) / meanDistance;
  normalised.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    normalised[i] = scale * (Eigen::Vector2d(points[i].x, points[i].y) - centroid);
  }
  return true;
}

}  // namespace

bool hasUniqueHomography(const std::vector<Point2>& source,
                         const std::vector<Point2>& destination) {
  const std::size_t n = source.size();
  if (n < minHomographyPoints || destination.size() < n) return false;
  std::vector<Eigen::Vector2d> src, dst;
  if (!normalisePoints(source, n, src) || !normalisePoints(destination, n, dst)) return false;
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(2 * n), 9);
  for (std::size_t i = 0; i < n; ++i) {
    const double X = src[i].x(), Y = src[i].y(), u = dst[i].x(), v = dst[i].y();
    const auto r = static_cast<Eigen::Index>(2 * i);
    M.row(r) << -X, -Y, -1.0, 0.0, 0.0, 0.0, u * X, u * Y, u;
    M.row(r + 1) << 0.0, 0.0, 0.0, -X, -Y, -1.0, v * X, v * Y, v;
  }
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(M);
  const Eigen::VectorXd& sigma = svd.singularValues();
  if (sigma.size() < 8 || !sigma.allFinite() || !(sigma(0) > 0.0)) return false;
  return sigma(7) > homographyRankTolerance * sigma(0);
}

}  // namespace libQuorvel
