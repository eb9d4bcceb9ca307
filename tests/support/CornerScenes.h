// Rendered checkerboard views with ground-truth corners and perturbed start
// positions, the common input of the corner-refinement tests and benchmarks.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "detection/DetectionTypes.h"
#include "model/Types.h"

namespace quorvel::test {

struct CornerScene {
  cv::Mat image;  // CV_8UC1
  libQuorvel::GreyImage grey;
  std::vector<libQuorvel::Point3> target;  // target points, row-major
  libQuorvel::PointList truth;             // their exact image positions
  libQuorvel::PointList start;             // truth moved by up to `startError` px per axis
};

struct CornerView {
  double tiltX = 0.0;  // radians
  double tiltY = 0.0;
  double roll = 0.0;
};

// A 9 x 6 inner-corner board with squares of 1 unit, 1024 x 768 pixels.
CornerScene renderCornerScene(const CornerView& view, double blurSigma, double noiseSigma,
                              unsigned seed, double startError = 1.0);

// Views up to 40 degrees of tilt, head-on first.
std::vector<CornerView> standardCornerViews();

// Root mean square distance between two point lists of equal length.
double rmsError(const libQuorvel::PointList& found, const libQuorvel::PointList& truth);

}  // namespace quorvel::test
