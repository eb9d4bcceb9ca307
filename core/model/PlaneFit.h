// The least-squares plane through 3D points, shared by the circle-grid
// refinement and the triangulation-error estimate.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace libQuorvel {

// Least-squares plane through the points: the unit normal is the direction of
// least spread (its sign is the decomposition's), the centroid the mean.
// Without points both outputs are zero.
void fitPlaneToPoints(std::vector<cv::Point3f> points, cv::Point3f& normal, cv::Point3f& centroid);

}  // namespace libQuorvel
