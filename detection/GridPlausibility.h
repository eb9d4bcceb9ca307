// Whether the corners a library finder reports for a checkerboard of a given
// size are that board. A finder asked for the wrong size may still return a
// grid: every second corner, or corners on the board's outer border, or a
// part of a larger board. Such a grid is refused before it becomes a
// detection.
#pragma once

#include <string>

#include "detection/DetectionTypes.h"

namespace libQuorvel {

// The reason the row-by-row corners of a rows x columns checkerboard are not
// that board in the image, as a sentence for the log; empty when they are.
// Checked: the spacing along every row and column is that of a grid seen in
// perspective; every corner is a saddle of the image (its four squares
// alternate dark and light, in the checker order the grid gives); and the
// board ends there: one step beyond the grid's sides there are no further
// corners.
std::string checkerboardGridRefusal(const GreyImage& image, const GridSize& grid,
                                    const PointList& corners);

}  // namespace libQuorvel
