/*
 * Wraps cv::findHomography so that a failed estimate, whether thrown or returned as an empty
 * matrix, becomes a false result.
 */
#include "model/PlaneHomography.h"

#include <exception>
#include <opencv2/calib3d.hpp>

namespace libQuorvel {

namespace {

constexpr double kRansacThreshold = 3.0;  // pixels
constexpr int kHomographyIterations = 2000;
constexpr double kHomographyConfidence = 0.995;

}  // namespace

bool findPlaneHomography(cv::InputArray source, cv::InputArray destination, HomographyFit fit,
                         cv::Matx33d& H) {
  cv::Mat result;
  try {
    // Method 0 fits all points and ignores the threshold, iteration and confidence arguments
    // passed below.
    const int method = fit == HomographyFit::Ransac ? cv::RANSAC : 0;
    result = cv::findHomography(source, destination, method, kRansacThreshold, cv::noArray(),
                                kHomographyIterations, kHomographyConfidence);
  } catch (const std::exception&) {
    return false;
  }
  // An empty matrix is turned away here, before H is written.
  if (result.rows != 3 || result.cols != 3 || result.type() != CV_64F) return false;
  H = cv::Matx33d(result);
  return true;
}

}  // namespace libQuorvel
