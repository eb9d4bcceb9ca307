// "Checkerboard": a plain chessboard, found whole by the library's
// sector-based finder.
#pragma once

#include "detection/DetectionTypes.h"

namespace libQuorvel {

// Finds all rows x columns inner corners, row by row (id = r * columns + c):
// the exhaustive search first, then, where it fails, the search on the
// histogram-equalised image.
// A partial view gives false; on false the points must not be used.
bool detectCheckerboard(const GreyImage& image, const GridSize& grid, PointList& points);

}  // namespace libQuorvel
