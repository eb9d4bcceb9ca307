// Iso-lines of a scalar grid by marching squares: every 2 x 2 block of samples
// is classified by which corners lie at or below the level, crossings are
// interpolated linearly along the block's sides, and each line is followed
// from block to block until it closes. The grid is padded with a border below
// every level first, so every line closes, running counter-clockwise on the
// screen around the region above the level.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

// One 2 x 2 block of the padded grid for one level.
struct IsolineCell {
  // 8 [TL <= L] + 4 [TR <= L] + 2 [BR <= L] + 1 [BL <= L]; -1 before
  // classification, 15 once traced.
  int code = -1;
  bool saddle = false;  // codes 5 and 10: the level lies above the corners' mean
  // Crossing of each side, as a fraction from its top or left corner.
  double left = 0.0;
  double right = 0.0;
  double top = 0.0;
  double bottom = 0.0;
};

struct IsolineLevel {
  double level = 0.0;
  // Closed polylines in the coordinates of the unpadded grid: x counts
  // columns, y rows; lines through the border lie in (-1, 0) or (n - 1, n).
  std::vector<std::vector<cv::Point2f>> polylines;
};

// The lines of `grid` (one channel of doubles, row-major) at each level, in
// the order of `levels`. Non-numbers count as at or below every level; a grid
// of any numeric depth is read as doubles, one of several channels gives no lines.
std::vector<IsolineLevel> traceIsoline(const cv::Mat& grid, const std::vector<double>& levels);
