/*
 * Fits the homography from a flat target to its image and splits such homographies into a rotation
 * and a translation. posesFromHomographies inverts K once and hands the inverse to
 * poseFromHomography for each view. Results go out through the reference parameters, and H is left
 * as it was when the fit fails.
 */
#include "engine/PlanarViews.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>

#include "model/CvPoints.h"
#include "model/Geometry.h"

namespace libQuorvel {
bool estimatePlaneHomography(const std::vector<Point3>& objectPoints,
                             const std::vector<Point2>& imagePoints, HomographyFit fit,
                             Eigen::Matrix3d& H) {
  cv::Matx33d result;
  if (!findPlaneHomography(toCvPoints(objectPoints), toCvPoints(imagePoints), fit, result)) {
    return false;
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) H(r, c) = result(r, c);
  }
  return true;
}

void poseFromHomography(const Eigen::Matrix3d& Kinverse, const Eigen::Matrix3d& H,
                        Rotation& rotation, Translation& translation) {
  const Eigen::Vector3d u1 = Kinverse * H.col(0);
  const Eigen::Vector3d u2 = Kinverse * H.col(1);
  const Eigen::Vector3d u3 = Kinverse * H.col(2);
  const double s1 = u1.norm(), s2 = u2.norm();
  const Eigen::Vector3d r1 = u1 / s1, r2 = u2 / s2;
  Eigen::Matrix3d Q;
  Q.col(0) = r1;
  Q.col(1) = r2;
  // r1 and r2 have unit length but need not be perpendicular, so Q is in general not yet a
  // rotation. Its determinant is |r1 x r2|^2, which is not negative, so the product U V^T needs no
  // sign flip.
  Q.col(2) = r1.cross(r2);
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(Q, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d R = svd.matrixU() * svd.matrixV().transpose();
  const std::array<double, 9> rowMajor = {R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1),
                                          R(1, 2), R(2, 0), R(2, 1), R(2, 2)};
  rotation = toRotation(angleAxisFromRotationMatrix(rowMajor));
  // Both column norms estimate the one scale of H; norms of 0.002 and 0.004 divide u3 by 0.003.
  const Eigen::Vector3d t = u3 / ((s1 + s2) * 0.5);
  translation = {t.x(), t.y(), t.z()};
}

void posesFromHomographies(const Eigen::Matrix3d& K,
                           const std::vector<Eigen::Matrix3d>& homographies,
                           std::vector<Rotation>& rotations,
                           std::vector<Translation>& translations) {
  const Eigen::Matrix3d Kinverse = K.inverse();
  // Sized up front because the loop writes by index; earlier contents are dropped.
  rotations.assign(homographies.size(), Rotation{});
  translations.assign(homographies.size(), Translation{});
  for (std::size_t k = 0; k < homographies.size(); ++k) {
    poseFromHomography(Kinverse, homographies[k], rotations[k], translations[k]);
  }
}

}  // namespace libQuorvel
