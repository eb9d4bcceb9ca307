/*
 * Samples a float image between pixel centres and maps points through a 3 x 3 matrix; the two
 * functions are independent and keep no state.
 */
#include "detection/NumericRoutines.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace libQuorvel {

double sampleBilinearReplicate(const cv::Mat& image, const cv::Point2d& position) {
  if (image.empty() || image.type() != CV_32FC1) return 0.0;
  // floor, not truncation: between -1 and 0 the sample must still replicate
  // the border instead of extrapolating.
  const double xf = std::floor(position.x), yf = std::floor(position.y);
  // NaN and infinity pass through floor and must be caught before the conversion to int.
  if (!std::isfinite(xf) || !std::isfinite(yf)) return 0.0;
  const double fx = position.x - xf, fy = position.y - yf;
  auto clampIndex = [](double v, int size) {
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(size - 1)));
  };
  // At x = -0.25, xf is -1 and fx 0.75, yet both columns clamp to 0, so the blend gives the border
  // column. Clamping comes before the cast, so far positions cannot overflow int.
  const int x0 = clampIndex(xf, image.cols), x1 = clampIndex(xf + 1.0, image.cols);
  const int y0 = clampIndex(yf, image.rows), y1 = clampIndex(yf + 1.0, image.rows);
  const float* row0 = image.ptr<float>(y0);
  const float* row1 = image.ptr<float>(y1);
  return ((1.0 - fx) * row0[x0] + fx * row0[x1]) * (1.0 - fy) +
         (fx * row1[x1] + (1.0 - fx) * row1[x0]) * fy;
}

std::vector<Point2> applyHomography(const cv::Matx33d& H, const std::vector<Point2>& points) {
  std::vector<Point2> mapped;
  mapped.reserve(points.size());
  const cv::Matx33f h = H;
  for (const Point2& p : points) {
    const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
    const float u = h(0, 0) * x + h(0, 1) * y + h(0, 2);
    const float v = h(1, 0) * x + h(1, 1) * y + h(1, 2);
    const float w = h(2, 0) * x + h(2, 1) * y + h(2, 2);
    // Only the division runs in double.
    mapped.push_back({static_cast<double>(u) / w, static_cast<double>(v) / w});
  }
  return mapped;
}

}  // namespace libQuorvel
