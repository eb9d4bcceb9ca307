// Point triangulation from normalised observations in several views: a linear
// start (the smallest right singular vector of the stacked DLT rows) refined
// by Gauss-Newton in a local frame of the homogeneous point. The
// triangulation-error estimate calls it once per grid point and draw.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// Maps homogeneous points to homogeneous image points: [R | t] for a view
// whose observations are normalised coordinates (ray x/z, y/z).
using ProjectionMatrix = Eigen::Matrix<double, 3, 4, Eigen::RowMajor>;

// Stop of the refinement: the relative decrease of the residual norm below
// which a step is not taken, and the iteration limit.
inline constexpr double kTriangulationRelativeDecrease = 1e-7;
inline constexpr int kTriangulationMaxIterations = 30;

// The linear start: observations and matrices pair up by index (one per view,
// at least one). The observations enter in single precision, each row of the
// system normalised; a point at infinity gives non-finite coordinates.
Point3 triangulateLinear(const std::vector<Point2>& observations,
                         const std::vector<ProjectionMatrix>& matrices);

// The linear start refined by at most kTriangulationMaxIterations Gauss-Newton
// steps on the reprojection error in normalised coordinates.
Point3 triangulatePoint(const std::vector<Point2>& observations,
                        const std::vector<ProjectionMatrix>& matrices);

}  // namespace libQuorvel
