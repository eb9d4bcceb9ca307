// Records and fixed parameters of the checkerboard corner detector: a
// single-shot detector after Geiger et al., "Automatic Camera and Range Sensor
// Calibration using a single Shot" (ICRA 2012). It finds the inner corners of
// a checkerboard of unknown size in one grey image and recovers the grid that
// links them.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "model/Geometry.h"

namespace libQuorvel::cbdetect {

// One detected checkerboard corner. Image coordinates: x = column, y = row,
// pixel centres at integers.
struct Corner {
  cv::Point2d point;  // integer-valued as a candidate, sub-pixel after refinement
  cv::Point2d dir1;   // first edge direction, unit; (0, 0) = missing
  cv::Point2d dir2;   // second edge direction, unit; (0, 0) = missing
  double score = 0.0;
};

// Corners are identified by their index; removals keep the order of the rest.
using CornerList = std::vector<Corner>;

// A board is a CV_32SC1 matrix (at least 3 x 3) of corner indices, -1 for an
// empty cell; columns follow dir1 and rows dir2 of the seed corner.
constexpr int kEmptyCell = -1;

// One board hypothesis; lower energy is better.
struct BoardCandidate {
  cv::Mat board;
  double energy = 0.0;
};

// Distance of p from the line through the origin along a unit direction.
inline double distanceFromLine(const cv::Point2d& p, const cv::Point2d& direction) {
  const cv::Point2d off = p - p.dot(direction) * direction;
  return std::sqrt(off.x * off.x + off.y * off.y);
}

// Template radii in pixels, in the order the stages use them.
inline const std::vector<int>& templateRadii() {
  static const std::vector<int> radii = {4, 8, 12, 16};
  return radii;
}
constexpr int kMaxTemplateRadius = 16;

// Edge-line angle pairs of the corner prototypes: axis-aligned, then diagonal.
constexpr std::array<std::array<float, 2>, 2> kTemplateAnglePairs = {
    {{0.0F, static_cast<float>(kPi / 2)},
     {static_cast<float>(kPi / 4), static_cast<float>(-kPi / 4)}}};

constexpr int kSuppressionBlockSize = 10;
constexpr int kSuppressionMargin = 5;
// A likelihood within this of the running best never replaces it.
constexpr double kSuppressionTolerance = 0.001;
// Likelihood values at or below this are set to 0.
constexpr double kLikelihoodFloor = 0.00001;
// Boards are collected only below this energy.
constexpr double kBoardEnergyAcceptance = -10.0;

}  // namespace libQuorvel::cbdetect
