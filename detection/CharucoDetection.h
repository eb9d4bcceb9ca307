// "ChAruCo": a chessboard whose white squares carry dictionary markers; the
// features are the inner corners, identified through the markers around them,
// so a partial view still gives correct ids.
#pragma once

#include <cstdint>

#include "detection/DetectionTypes.h"
#include "model/NameTables.h"

namespace libQuorvel {

// Relative marker side the worker passes when "relMarkerSize" is absent.
constexpr double defaultRelativeMarkerSize = 7.0 / 9.0;

// Markers on a board of the given inner-corner grid: half the squares,
// rounded up.
std::uint64_t charucoMarkerCount(const GridSize& grid);

// Finds the board whose markers are the dictionary markers startId,
// startId + 1, ... in board order; several boards in one image are told apart
// by their start ids. Corner id r * columns + c, pixel centres at integer
// coordinates. Options: "minMarkers" (adjacent markers per corner, 2),
// "legacyPattern" (true) and the marker detector parameters. True when at
// least one corner was found; on false the outputs are untouched.
bool detectCharucoBoard(const GreyImage& image, const GridSize& grid, PointList& points,
                        IdList& ids, MarkerDictionary dictionary, int startId, double relMarkerSize,
                        const OptionalSettings& settings);

}  // namespace libQuorvel
