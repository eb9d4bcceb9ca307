// The least-squares plane through a point set, in single precision as the
// callers' points are: the detectors' geometric tests and the engine's
// evaluation plane of the triangulation error.
#pragma once

#include <opencv2/core/types.hpp>
#include <vector>

namespace libQuorvel {

// Least-squares plane through the points: the unit normal is the direction of
// least spread (its sign is the decomposition's), the centroid the mean.
// Without points both outputs are zero.
void fitPlaneToPoints(std::vector<cv::Point3f> points, cv::Point3f& normal, cv::Point3f& centroid);

}  // namespace libQuorvel
