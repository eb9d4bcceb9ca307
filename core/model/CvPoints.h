// Point lists as OpenCV points, for the library calls that take them. The
// coordinates are rounded to single precision, as those calls work in it.
#pragma once

#include <opencv2/core/types.hpp>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

std::vector<cv::Point2f> toCvPoints(const std::vector<Point2>& points);
std::vector<cv::Point3f> toCvPoints(const std::vector<Point3>& points);
// x and y of each point: the coordinates of a point on the plane z = 0.
std::vector<cv::Point2f> toCvPlanePoints(const std::vector<Point3>& points);

}  // namespace libQuorvel
