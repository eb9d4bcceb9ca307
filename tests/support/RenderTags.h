// Patterns of AprilTag 36h11 tags and of the "Kalibr" tag grid for the test
// renderer. Patterns are drawn in layout coordinates (u right, v down, as
// the printed sheet is seen); the grid's target frame has its origin at the
// bottom-left tag corner and y pointing up, the way the grid ids run.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "model/Types.h"
#include "support/Render.h"

namespace quorvel::test {

// The 6 x 6 cells of a 36h11 tag, CV_8U, 1 = white, row 0 at the top of the
// upright tag (the code's most significant bit is the top-left cell).
cv::Mat tagBits36h11(int id);

// An upright tag of 10 cells: the bits inside a black frame two cells wide,
// from (u0, v0) to (u0 + side, v0 + side). -1 outside.
Pattern tagPattern(const cv::Mat& bits, double u0, double v0, double side);

struct TagGridLayout {
  int rows = 6;
  int columns = 6;
  double tagSize = 1.0;
  double tagSpacing = 0.3;  // gap width over tag size
  int startId = 0;
  int stride = 0;  // id difference of vertically adjacent tags; 0 = columns

  double width() const { return (columns + (columns - 1) * tagSpacing) * tagSize; }
  double height() const { return (rows + (rows - 1) * tagSpacing) * tagSize; }
  int idOf(int r, int c) const { return startId + r * (stride > 0 ? stride : columns) + c; }
};

// The grid on a white sheet; tag (r, c) sits r rows above the bottom row.
// -1 outside the grid's extent. Tags listed in `missing` are left white.
Pattern tagGridPattern(const TagGridLayout& layout, const std::vector<int>& missing = {});

// Layout position of every corner id (row-major over the 2 rows x 2 columns
// grid of tag corners, counted from the bottom-left).
std::vector<cv::Point2d> tagGridCornerLayout(const TagGridLayout& layout);

// Image positions of the corner ids through H (layout to pixels).
std::vector<libQuorvel::Point2> tagGridCornerPixels(const TagGridLayout& layout,
                                                    const cv::Matx33d& H);

}  // namespace quorvel::test
