// Zhang's method: each plane homography gives two linear constraints on the
// image of the absolute conic B = K^-T K^-1; a zero-skew row completes them.
// Z. Zhang, "A flexible new technique for camera calibration", TPAMI 22(11), 2000.
#include <Eigen/SVD>
#include <cmath>

#include "engine/IntrinsicMethods.h"
#include "engine/PlanarViews.h"

namespace libQuorvel {

bool initializationHomography(const ObjectPointSets& objectPoints,
                              const ImagePointSets& imagePoints, double& f, double& ar, double& cx,
                              double& cy, std::vector<Rotation>& rotations,
                              std::vector<Translation>& translations) {
  const std::size_t n = std::min(objectPoints.size(), imagePoints.size());
  if (n == 0) return false;
  const auto rows = static_cast<Eigen::Index>(2 * n);
  Eigen::MatrixXd V = Eigen::MatrixXd::Zero(rows + 1, 6);
  std::vector<Eigen::Matrix3d> homographies(n);
  for (std::size_t i = 0; i < n; ++i) {
    Eigen::Matrix3d& H = homographies[i];
    if (!estimatePlaneHomography(objectPoints[i], imagePoints[i], HomographyFit::Ransac, H)) {
      return false;
    }
    const auto r = static_cast<Eigen::Index>(2 * i);
    V.row(r) << H(0, 0) * H(0, 1), H(0, 0) * H(1, 1) + H(1, 0) * H(0, 1), H(1, 0) * H(1, 1),
        H(2, 0) * H(0, 1) + H(0, 0) * H(2, 1), H(2, 0) * H(1, 1) + H(1, 0) * H(2, 1),
        H(2, 0) * H(2, 1);
    V.row(r + 1) << H(0, 0) * H(0, 0) - H(0, 1) * H(0, 1),
        2.0 * H(0, 0) * H(1, 0) - 2.0 * H(0, 1) * H(1, 1), H(1, 0) * H(1, 0) - H(1, 1) * H(1, 1),
        2.0 * H(2, 0) * H(0, 0) - 2.0 * H(2, 1) * H(0, 1),
        2.0 * H(1, 0) * H(2, 0) - 2.0 * H(1, 1) * H(2, 1), H(2, 0) * H(2, 0) - H(2, 1) * H(2, 1);
  }
  V.row(rows) << 0.0, 1.0, 0.0, 0.0, 0.0, 0.0;  // pushes the skew entry towards zero

  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(V, Eigen::ComputeFullV);
  Eigen::VectorXd b = svd.matrixV().col(5);
  // b is fixed only up to sign; B is positive definite, so B11 > 0.
  if (b(0) < 0.0) b = -b;
  const double B11 = b(0), B22 = b(2), B13 = b(3), B23 = b(4), B33 = b(5);
  cy = -B11 * B23 / (B22 * B11);
  const double lambda = std::abs(B33 - (B13 * B13 - cy * B11 * B23) / B11);
  const double fx = std::sqrt(lambda / B11);
  const double fy = std::sqrt(lambda * B11 / (B22 * B11));
  cx = -B13 * fx * fx / lambda;
  f = fx;
  ar = fy / fx;

  Eigen::Matrix3d K;
  K << fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0;
  posesFromHomographies(K, homographies, rotations, translations);
  return isFeasibleSolution(f, ar, cx, cy, rotations, translations);
}

}  // namespace libQuorvel
