// Comparisons of detected features with rendered ground truth.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/aruco.hpp>

#include "model/Types.h"
#include "support/Render.h"

namespace quorvel::test {

inline double pointDistance(const libQuorvel::Point2& a, const libQuorvel::Point2& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// Largest distance between found[i] and truth[i] over the shorter list.
inline double maxDistance(const std::vector<libQuorvel::Point2>& found,
                          const std::vector<libQuorvel::Point2>& truth) {
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(found.size(), truth.size()); ++i) {
    worst = std::max(worst, pointDistance(found[i], truth[i]));
  }
  return worst;
}

// A ChArUco board in the current layout (top-left square black) or in the
// legacy one (top-left square white when the number of square rows is even).
inline Pattern charucoLayoutPattern(int squaresX, int squaresY, double markerLength,
                                    const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                                    int firstMarkerId, bool legacyPattern) {
  const bool topLeftBlack = !(legacyPattern && squaresY % 2 == 0);
  return charucoPattern(squaresX, squaresY, 1.0, markerLength, dictionary, firstMarkerId,
                        topLeftBlack);
}

}  // namespace quorvel::test
