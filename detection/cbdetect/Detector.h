// Entry operations of the checkerboard corner detector: corners of a grey
// image, then the best board that links them.
#pragma once

#include <opencv2/core.hpp>

#include "detection/cbdetect/Corner.h"

namespace libQuorvel::cbdetect {

// Appends the checkerboard corners of a single-channel 8-bit image: candidates
// of likelihood >= candidateThreshold, refined on windows of half-width
// refineRadius, kept when their score >= scoreThreshold. Directions come out
// with dir1.x + dir1.y >= 0 and dir1 x dir2 >= 0. Library errors (an empty
// image, say) pass through as exceptions.
void findBoardCorners(const cv::Mat& image, CornerList& corners, float candidateThreshold,
                      int refineRadius, float scoreThreshold);

// The collected board of lowest energy (the first on ties). With allowPartial
// a board may grow by a line in which only some cells found a corner. board
// and energy are written only when the result is true.
bool findBestBoard(const CornerList& corners, cv::Mat& board, double& energy, bool allowPartial);

}  // namespace libQuorvel::cbdetect
