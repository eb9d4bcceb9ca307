// Board structure recovery: every corner in turn seeds a 3 x 3 board; a
// regular seed grows by rows and columns while the board energy falls, and
// of overlapping boards of low enough energy the one of lower energy survives.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "detection/cbdetect/Corner.h"

namespace libQuorvel::cbdetect {

// Board hypotheses in the order they were accepted.
std::vector<BoardCandidate> collectBoards(const CornerList& corners, bool allowPartial);

// n E - n for a board of n corners whose worst straightness ratio of three
// consecutive corners is E; a perfectly regular board has energy -n.
double boardEnergy(const CornerList& corners, const cv::Mat& board);

// Fills a 3 x 3 board (all -1 on entry) around the seed; false when the
// neighbours are missing in some direction or unevenly spaced.
bool seedBoard(const CornerList& corners, cv::Mat& board, int seed);

// Puts the free corner best ahead of corner `from` along `direction` into
// board(row, column) and returns its distance measure (+inf when every free
// corner lies behind).
double nearestInDirection(const CornerList& corners, cv::Mat& board, int from,
                          const cv::Point2d& direction, int column, int row);

// Sides of a growth step.
enum class BoardSide { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// The board grown by one line on the side, or the board unchanged when the
// line cannot be placed.
cv::Mat extendBoard(const CornerList& corners, const cv::Mat& board, BoardSide side,
                    bool allowPartial);

// Continues the change of direction and spacing from p1-p2 to p2-p3 past p3.
cv::Point2d extrapolateCorner(const cv::Point2d& p1, const cv::Point2d& p2, const cv::Point2d& p3);

}  // namespace libQuorvel::cbdetect
