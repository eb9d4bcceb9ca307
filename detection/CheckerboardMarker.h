// Detector of the "Checkerboard Marker" target: a checkerboard of rows x
// columns inner corners carrying a marker of three squares with circles (one
// light square with a dark circle, two dark squares with light circles, to
// its right and above it). The marker fixes the board's orientation and the
// absolute position of every corner, so a partly visible board still gets
// correct feature ids.
#pragma once

#include <string>

#include "detection/DetectionTypes.h"

namespace libQuorvel {

// Appends the corners found and their ids r * columns + c. markerRow and
// markerColumn (1-based) name the target corner at the top-left of the
// marker's light square. Returns false, with the outputs untouched, when no
// board, no unambiguous marker or no placement of every corner inside the
// target is found. An image holding more corners than the board search
// takes in bounded time (kMaxBoardSearchCorners) is refused: false, with the
// reason in *refusal when given.
bool detectCheckerboardMarker(const GreyImage& image, const GridSize& size, int markerRow,
                              int markerColumn, PointList& points, IdList& ids,
                              std::string* refusal = nullptr);

}  // namespace libQuorvel
