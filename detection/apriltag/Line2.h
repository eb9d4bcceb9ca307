// Straight lines of the tag detector: weighted least-squares fits of pixel
// clusters and line intersection. Single precision throughout, as the
// segments and quad corners are.
#pragma once

#include <cmath>
#include <vector>

#include <opencv2/core/types.hpp>

namespace AprilTags {

struct WeightedPoint {
  float x = 0.0f;
  float y = 0.0f;
  float weight = 0.0f;
};

// A line by direction and a point on it. The direction and the point are
// normalised lazily (unit direction, foot of the perpendicular from the
// origin) when line coordinates are first asked for.
class Line2 {
 public:
  // Through a and b, pointing from a to b.
  Line2(const cv::Point2f& a, const cv::Point2f& b);
  Line2(float dx, float dy, float px, float py);

  float dx() const { return dx_; }
  float dy() const { return dy_; }
  float px() const { return px_; }
  float py() const { return py_; }

  // Coordinate of q along the unit direction.
  float lineCoordinate(const cv::Point2f& q);
  // The point of the line at a line coordinate.
  cv::Point2f pointOfCoordinate(float t);

 private:
  void normaliseDirection();
  void normalisePoint();

  float dx_, dy_, px_, py_;
  bool directionNormalised_ = false;
  bool pointNormalised_ = false;
};

// Euclidean distance in single precision.
inline float pointDistance(const cv::Point2f& a, const cv::Point2f& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Intersection of the two lines as built; (-1, 0) stands for parallel lines.
cv::Point2f intersect(const Line2& first, const Line2& second);

// True for the value intersect() returns for parallel lines (any point whose
// x is exactly -1 is read so).
inline bool isNoIntersection(const cv::Point2f& p) { return p.x == -1.0f; }

Line2 fitWeightedLine(const std::vector<WeightedPoint>& points);
Line2 fitWeightedLine(const WeightedPoint* points, std::size_t count);

// End points of the fitted line's stretch covered by the points.
std::pair<cv::Point2f, cv::Point2f> fitWeightedSegment(const WeightedPoint* points,
                                                       std::size_t count);

}  // namespace AprilTags
