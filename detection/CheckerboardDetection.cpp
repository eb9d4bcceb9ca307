#include "detection/CheckerboardDetection.h"

#include <limits>

#include <opencv2/calib3d.hpp>

namespace libQuorvel {

bool detectCheckerboard(const GreyImage& image, const GridSize& grid, PointList& points) {
  points.clear();
  const cv::Mat grey = imageView(image);
  constexpr std::uint64_t maxCount = std::numeric_limits<int>::max();
  if (grey.empty() || grey.channels() != 1 || grid.rows == 0 || grid.columns == 0 ||
      grid.rows > maxCount || grid.columns > maxCount) {
    return false;
  }
  std::vector<cv::Point2f> corners;
  bool found = false;
  try {
    found = cv::findChessboardCornersSB(
        grey, cv::Size(static_cast<int>(grid.columns), static_cast<int>(grid.rows)), corners,
        cv::CALIB_CB_EXHAUSTIVE);
  } catch (const cv::Exception&) {
    return false;
  }
  points.reserve(corners.size());
  for (const cv::Point2f& c : corners) points.push_back({c.x, c.y});
  return found;
}

}  // namespace libQuorvel
