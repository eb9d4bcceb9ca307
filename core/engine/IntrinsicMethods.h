// The four linear intrinsic initialisers. Each takes the 2D-3D correspondences
// of one camera's views (view k: objectPoints[k][j] seen at imagePoints[k][j])
// and yields a pinhole estimate and one target-into-camera pose per view.
// None reports success unless the focal length and aspect ratio are finite and
// positive, the principal point finite and every pose finite.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

using ObjectPointSets = std::vector<std::vector<Point3>>;
using ImagePointSets = std::vector<std::vector<Point2>>;

// Zhang's closed form from one RANSAC homography per planar view (targets in
// their own plane z = 0): fx, fy / fx, principal point, zero skew.
bool initializationHomography(const ObjectPointSets& objectPoints,
                              const ImagePointSets& imagePoints, double& f, double& ar, double& cx,
                              double& cy, std::vector<Rotation>& rotations,
                              std::vector<Translation>& translations);

// Focal length (and, when estimateAspectRatio, the aspect ratio) from the
// orthogonality of the vanishing points of each planar view's axes and
// diagonals, with the principal point at (width / 2, height / 2).
bool initializationLinear(const ObjectPointSets& objectPoints, const ImagePointSets& imagePoints,
                          unsigned width, unsigned height, double& f, double& ar,
                          std::vector<Rotation>& rotations, std::vector<Translation>& translations,
                          bool estimateAspectRatio);

// Focal-length search for equidistant lenses: candidates from the crossings of
// circles fitted to curved target rows, each scored by the mean reprojection
// distance of all views through an undistorted fisheye model.
bool initializationFisheye(const ObjectPointSets& objectPoints, const ImagePointSets& imagePoints,
                           unsigned width, unsigned height, double& f, double& ar, double& cx,
                           double& cy, std::vector<Rotation>& rotations,
                           std::vector<Translation>& translations);

// Tsai's two-stage method on one view, planar (every z = 0) or general, with
// the principal point at the image centre and one radial term refined on the
// way. A singular system writes one line to the standard error stream.
bool initializationTsai(const std::vector<Point3>& objectPoints,
                        const std::vector<Point2>& imagePoints, int width, int height, double& f,
                        double& ar, double& cx, double& cy, Rotation& rotation,
                        Translation& translation);

// Least squares through the thin Jacobi SVD of A; false, with x holding the
// partial sum, at the first singular value not above 1e-10 (absolute).
bool solveLeastSquaresSvd(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd& x);

// The feasibility test every initialiser ends with.
bool isFeasibleSolution(double f, double ar, double cx, double cy,
                        const std::vector<Rotation>& rotations,
                        const std::vector<Translation>& translations);

}  // namespace libQuorvel
