// Circle-grid targets for the renderer: dark circles on white in the regular
// or the staggered layout, with the circle centres in the order the circle
// detectors report them. The true image of a centre is applyHomography of its
// target point, not the centre of the imaged ellipse.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "model/Types.h"
#include "support/Render.h"

namespace quorvel::test {

struct CircleGridLayout {
  int rows = 4;
  int columns = 5;
  double spacing = 1.0;  // between neighbours in a row (regular) or between rows (staggered)
  double radius = 0.3;
  bool asymmetric = false;
  double margin = 0.6;  // white border around the outermost circles
};

// Width and height of the target's footprint.
cv::Size2d circleGridExtent(const CircleGridLayout& layout);

// The target: 0 inside a circle, 1 elsewhere on the footprint, -1 outside.
Pattern circleGridPattern(const CircleGridLayout& layout);

// Circle centres row by row. Regular: (c s, r s); staggered: ((2 c + r % 2) s,
// r s), each offset by the margin and the radius.
std::vector<libQuorvel::Point3> circleGridCentres(const CircleGridLayout& layout);

}  // namespace quorvel::test
