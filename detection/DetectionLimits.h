// What a detector can be asked to find: a grid size is refused before any
// library call when the finder cannot take it (too few features per side),
// when the dictionary holds too few markers for it, or when the image has too
// few pixels to show that many features, so that no accepted size can crash
// or stall a finder. An image is refused when the detectors' working memory
// for it exceeds the memory the machine has available.
#pragma once

#include <cstdint>
#include <string>

#include "detection/DetectionTypes.h"
#include "model/NameTables.h"
#include "model/Types.h"

namespace libQuorvel {

// The largest image a detector takes: 2^30 pixels, the most the image
// decoder reads. Whether an image fits into the memory there is, is the
// detection job's check (imageMemoryRefusal).
constexpr std::uint64_t kMaxDetectionPixels = std::uint64_t{1} << 30;

// The most corners the board search of "Checkerboard Marker" takes, asked
// for or found in the image: every corner seeds a board that grows over the
// others, so the search's time grows with the square of the corners (5000
// corners about 3 s, 10,000 about 12 s, 40,000 over 3 minutes).
constexpr std::uint64_t kMaxBoardSearchCorners = 8000;

// The peak memory one detection may take on an image of this size, in
// bytes (the hungriest detector, on noise); the detection job keeps the sum
// over the images it works on at once within the memory it has.
std::uint64_t detectionMemoryEstimate(const ImageSize& size);

// The reason an image of this size is not searched (empty, or more pixels
// than kMaxDetectionPixels), as a sentence for the log; empty when it is
// searched.
std::string imageSizeRefusal(const ImageSize& size);

// The memory the system can still give to feature detection, in bytes: the
// figure of the memory budget (its "MemAvailable", or a limit set in its
// place); 0 when it does not say.
std::uint64_t detectionMemoryAvailable();

// The reason an image of this size cannot be searched with the memory
// available (bytes; 0 for unknown, which refuses nothing), naming both
// figures; empty when it fits.
std::string imageMemoryRefusal(const ImageSize& size, std::uint64_t available);

// The largest square image whose detection fits into this memory (bytes;
// 0 for unknown: the largest image a detector takes).
ImageSize largestDetectionImage(std::uint64_t memory);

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
