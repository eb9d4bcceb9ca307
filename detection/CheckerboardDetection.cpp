#include "detection/CheckerboardDetection.h"

#include <limits>

#include <opencv2/calib3d.hpp>

#include "detection/DetectionLimits.h"

namespace libQuorvel {

bool detectCheckerboard(const GreyImage& image, const GridSize& grid, PointList& points) {
  points.clear();
  const cv::Mat grey = imageView(image);
  constexpr std::uint64_t maxCount = std::numeric_limits<int>::max();
  if (grey.empty() || grey.channels() != 1 ||
      !detectorMayRun(TargetType::Checkerboard, image, grid) || grid.rows > maxCount ||
      grid.columns > maxCount) {
    return false;
  }
  std::vector<cv::Point2f> corners;
  bool found = false;
  const cv::Size pattern(static_cast<int>(grid.columns), static_cast<int>(grid.rows));
  try {
    found = cv::findChessboardCornersSB(grey, pattern, corners, cv::CALIB_CB_EXHAUSTIVE);
    // Photos of boards in uneven light or with low contrast defeat the
    // exhaustive search on the raw image; the finder's own histogram
    // equalisation brings them back.
    if (!found) {
      corners.clear();
      found = cv::findChessboardCornersSB(grey, pattern, corners, cv::CALIB_CB_NORMALIZE_IMAGE);
    }
  } catch (const cv::Exception&) {
    return false;
  }
  points.reserve(corners.size());
  for (const cv::Point2f& c : corners) points.push_back({c.x, c.y});
  return found;
}

}  // namespace libQuorvel
