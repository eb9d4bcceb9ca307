// Focal length from vanishing points: under a centred pinhole with zero skew
// the vanishing points of the target's two axes, and of its two diagonals,
// belong to orthogonal directions, which is linear in 1/fx^2 and 1/fy^2.
#include <Eigen/LU>
#include <cmath>

#include "engine/IntrinsicMethods.h"
#include "engine/PlanarViews.h"

namespace libQuorvel {
namespace {

// A zero vector is left as it is, because dividing by its norm would put NaNs into the linear
// system.
void normaliseIfNonZero(Eigen::Vector3d& v) {
  const double squared = v.squaredNorm();
  if (squared > 0.0) v /= std::sqrt(squared);
}

}  // namespace

bool initializationLinear(const ObjectPointSets& objectPoints, const ImagePointSets& imagePoints,
                          unsigned width, unsigned height, double& f, double& ar,
                          std::vector<Rotation>& rotations, std::vector<Translation>& translations,
                          bool estimateAspectRatio) {
  const std::size_t n = std::min(objectPoints.size(), imagePoints.size());
  if (n == 0) return false;
  const double halfWidth = static_cast<double>(width) / 2.0;
  const double halfHeight = static_cast<double>(height) / 2.0;
  // T moves the assumed principal point, the image centre, to the origin. This leaves only the two
  // focal terms unknown.
  Eigen::Matrix3d T;
  T << 1.0, 0.0, -halfWidth, 0.0, 1.0, -halfHeight, 0.0, 0.0, 1.0;
  const auto rows = static_cast<Eigen::Index>(2 * n);
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(rows, 2);
  Eigen::VectorXd b = Eigen::VectorXd::Zero(rows);
  std::vector<Eigen::Matrix3d> homographies(n);
  for (std::size_t i = 0; i < n; ++i) {
    Eigen::Matrix3d& H = homographies[i];
    if (!estimatePlaneHomography(objectPoints[i], imagePoints[i], HomographyFit::AllPoints, H)) {
      return false;
    }
    const Eigen::Matrix3d G = T * H;
    Eigen::Vector3d g1 = G.col(0), g2 = G.col(1);
    // The diagonals must be built before g1 and g2 are normalised: the sum and difference stand
    // for orthogonal directions only while both columns keep the homography's common scale.
    // Normalising afterwards balances the weight of the equations.
    Eigen::Vector3d d1 = (g1 + g2) / 2.0, d2 = (g1 - g2) / 2.0;
    normaliseIfNonZero(g1);
    normaliseIfNonZero(g2);
    normaliseIfNonZero(d1);
    normaliseIfNonZero(d2);
    const auto r = static_cast<Eigen::Index>(2 * i);
    // Each row states x1*x2/fx^2 + y1*y2/fy^2 = -z1*z2 for one orthogonal pair.
    A.row(r) << g1.x() * g2.x(), g1.y() * g2.y();
    A.row(r + 1) << d1.x() * d2.x(), d1.y() * d2.y();
    b(r) = -g1.z() * g2.z();
    b(r + 1) = -d1.z() * d2.z();
  }

  const auto solveBoth = [&A, &b](double& fx, double& fy) {
    const Eigen::Matrix2d normal = A.transpose() * A;
    const Eigen::Vector2d uv = normal.partialPivLu().inverse() * (A.transpose() * b);
    // The absolute value keeps the root real when noise makes a solved 1/f^2 negative.
    fx = std::sqrt(std::abs(1.0 / uv(0)));
    fy = std::sqrt(std::abs(1.0 / uv(1)));
  };
  double fx = 0.0, fy = 0.0;
  if (estimateAspectRatio) {
    solveBoth(fx, fy);
    f = fx;
    ar = fy / fx;
  } else {
    // With one focal length the system is fitted directly for f^2. A single row with coefficient
    // sum 0.25 and b = 1e-6 gives f = 500. A negative s has no real root, so the two-focal
    // solution is averaged instead.
    const double s = (b.array() * (A.col(0) + A.col(1)).array()).sum();
    if (!(s < 0.0)) {
      f = std::sqrt(s / b.squaredNorm());
    } else {
      solveBoth(fx, fy);
      f = (fx + fy) * 0.5;
    }
    ar = 1.0;
  }
  // A zero focal length passes a finiteness test but makes K singular.
  if (!std::isfinite(f) || !std::isfinite(ar) || !(f > 0.0) || !(ar > 0.0)) return false;

  Eigen::Matrix3d K;
  K << f, 0.0, halfWidth, 0.0, f * ar, halfHeight, 0.0, 0.0, 1.0;
  // The poses use the unshifted homographies, since K already contains the principal point.
  posesFromHomographies(K, homographies, rotations, translations);
  return isFeasibleSolution(f, ar, halfWidth, halfHeight, rotations, translations);
}

}  // namespace libQuorvel
