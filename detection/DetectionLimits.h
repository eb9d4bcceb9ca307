// What a detector can be asked to find: a grid size is refused before any
// library call when the finder cannot take it (too few features per side),
// when the dictionary holds too few markers for it, or when the image has too
// few pixels to show that many features, so that no accepted size can crash
// or stall a finder. Images are refused above a pixel budget that keeps one
// detection within about 40 s and 2.7 GB at worst (noise, dot fields, dense
// boards; a few seconds on images of a target).
#pragma once

#include <cstdint>
#include <string>

#include "detection/DetectionTypes.h"
#include "model/NameTables.h"
#include "model/Types.h"

namespace libQuorvel {

// The largest image a detector takes: 2^25 pixels (32 megapixels, such as
// 6000 x 5000 or 8192 x 4096). The library finders need up to about 80 bytes
// per pixel (the sector-based chessboard finder and the marker detector on
// noise), so one image stays below 2.7 GB.
constexpr std::uint64_t kMaxDetectionPixels = std::uint64_t{1} << 25;

// The most corners the board search of "Checkerboard Marker" takes, asked
// for or found in the image: every corner seeds a board that grows over the
// others, so the search's time grows with the square of the corners (5000
// corners about 3 s, 10,000 about 12 s, 40,000 over 3 minutes).
constexpr std::uint64_t kMaxBoardSearchCorners = 8000;

// The peak memory one detection may take on an image of this size (at most
// that of the largest image taken), in bytes;
// the detection job keeps the sum over the images it works on at once within
// the memory it has.
std::uint64_t detectionMemoryEstimate(const ImageSize& size);

// The reason an image of this size is not searched (empty, or more pixels
// than kMaxDetectionPixels), as a sentence for the log; empty when it is
// searched.
std::string imageSizeRefusal(const ImageSize& size);

// What a grid size is checked against besides the type.
struct GridContext {
  MarkerDictionary dictionary = MarkerDictionary::DICT_4X4;  // ChAruCo
  int startId = 0;                                           // ChAruCo, Kalibr
  int tagIdStride = 0;                                       // Kalibr; 0 for the columns
  // The image the grid must fit in; 0 x 0 for the largest image a detector
  // takes (kMaxDetectionPixels, as a square).
  ImageSize image;
};

// The reason a detector of this type cannot find a grid of this size in the
// context, as a sentence for the log; empty when it can. The ArUco types take
// no grid and are never refused.
std::string gridSizeRefusal(TargetType type, const GridSize& grid, const GridContext& context);

}  // namespace libQuorvel

namespace libQuorvel {

// Whether a detector of the type may run on the image with this grid:
// neither the image nor the grid is refused.
bool detectorMayRun(TargetType type, const GreyImage& image, const GridSize& grid,
                    const GridContext& context = {});

}  // namespace libQuorvel
