/*
 * Fits a line to weighted pixels and cuts it to their extent, and intersects two lines. A line is
 * a point plus a direction, both normalised lazily in place on first use, so the coordinate
 * functions modify the line. The segment fit chains the rest: weighted fit, projection of the
 * pixels, then conversion of the extreme coordinates back to points.
 */
#include "detection/apriltag/Line2.h"

#include <cmath>
#include <limits>

namespace AprilTags {

namespace {
// Determinants below this mean parallel lines.
constexpr double kParallelDeterminant = 1e-10;
}  // namespace

Line2::Line2(const cv::Point2f& a, const cv::Point2f& b)
    : dx_(b.x - a.x), dy_(b.y - a.y), px_(a.x), py_(a.y) {}

Line2::Line2(float dx, float dy, float px, float py) : dx_(dx), dy_(dy), px_(px), py_(py) {}

void Line2::normaliseDirection() {
  if (directionNormalised_) return;
  const float length = std::sqrt(dx_ * dx_ + dy_ * dy_);
  dx_ /= length;
  dy_ /= length;
  directionNormalised_ = true;
}

void Line2::normalisePoint() {
  if (pointNormalised_) return;
  normaliseDirection();
  // Moves the point to the foot of the perpendicular from the origin, so that coordinate 0 matches
  // the dot product in lineCoordinate. Direction (1, 0) through (3, 2) gives s = 2 and the point
  // (0, 2).
  const float s = dx_ * py_ - dy_ * px_;
  px_ = -dy_ * s;
  py_ = dx_ * s;
  pointNormalised_ = true;
}

float Line2::lineCoordinate(const cv::Point2f& q) {
  normaliseDirection();
  return q.x * dx_ + q.y * dy_;
}

cv::Point2f Line2::pointOfCoordinate(float t) {
  normalisePoint();
  return {t * dx_ + px_, t * dy_ + py_};
}

cv::Point2f intersect(const Line2& first, const Line2& second) {
  const float det = first.dx() * (-second.dy()) - (-second.dx()) * first.dy();
  // Parallel lines yield the marker (-1, 0), not a crossing.
  if (std::fabs(static_cast<double>(det)) < kParallelDeterminant) return {-1.0f, 0.0f};
  const float t = (-second.dy() / det) * (second.px() - first.px()) +
                  (second.dx() / det) * (second.py() - first.py());
  return {first.dx() * t + first.px(), first.dy() * t + first.py()};
}

Line2 fitWeightedLine(const WeightedPoint* points, std::size_t count) {
  float n = 0, mx = 0, my = 0, mxx = 0, myy = 0, mxy = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const WeightedPoint& p = points[i];
    n += p.weight;
    mx += p.weight * p.x;
    my += p.weight * p.y;
    mxx += p.x * p.x * p.weight;
    myy += p.y * p.y * p.weight;
    mxy += p.y * p.x * p.weight;
  }
  const float ex = mx / n, ey = my / n;
  const float cxx = mxx / n - ex * ex;
  const float cyy = myy / n - ey * ey;
  const float cxy = mxy / n - ex * ey;
  // phi is the angle of the line's normal. Equal variances with positive cxy give phi = -pi/4 and
  // direction (0.71, 0.71).
  const float phi = 0.5f * std::atan2(-2.0f * cxy, cyy - cxx);
  return Line2(-std::sin(phi), std::cos(phi), ex, ey);
}

Line2 fitWeightedLine(const std::vector<WeightedPoint>& points) {
  return fitWeightedLine(points.data(), points.size());
}

std::pair<cv::Point2f, cv::Point2f> fitWeightedSegment(const WeightedPoint* points,
                                                       std::size_t count) {
  Line2 line = fitWeightedLine(points, count);
  float tmin = std::numeric_limits<float>::infinity();
  float tmax = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < count; ++i) {
    const float t = line.lineCoordinate({points[i].x, points[i].y});
    if (t > tmax) tmax = t;
    if (t < tmin) tmin = t;
  }
  // The ends lie on the fitted line, not necessarily on pixels; weights do not affect the extent.
  return {line.pointOfCoordinate(tmin), line.pointOfCoordinate(tmax)};
}

}  // namespace AprilTags
