/*
 * Copies point lists into new OpenCV lists, one output per input in the same order, so an index
 * names the same point in both and an empty list stays empty.
 */
#include "model/CvPoints.h"

namespace libQuorvel {

namespace {

// x and y of every point, in single precision.
template <class Point>
std::vector<cv::Point2f> planeCoordinates(const std::vector<Point>& points) {
  std::vector<cv::Point2f> result;
  result.reserve(points.size());
  for (const Point& p : points) {
    result.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  }
  return result;
}

}  // namespace

std::vector<cv::Point2f> toCvPoints(const std::vector<Point2>& points) {
  return planeCoordinates(points);
}

std::vector<cv::Point3f> toCvPoints(const std::vector<Point3>& points) {
  std::vector<cv::Point3f> result;
  result.reserve(points.size());
  for (const Point3& p : points) {
    result.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  }
  return result;
}

// z is dropped without being looked at: (1, 2, 5) becomes (1, 2), the same as (1, 2, 0).
std::vector<cv::Point2f> toCvPlanePoints(const std::vector<Point3>& points) {
  return planeCoordinates(points);
}

}  // namespace libQuorvel
