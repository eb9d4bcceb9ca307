#include "detection/DetectionLimits.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "detection/ArucoDetection.h"
#include "detection/CharucoDetection.h"
#include "detection/apriltag/TagFamily.h"
#include "model/MemoryBudget.h"

namespace libQuorvel {

namespace {

// Peak memory of the hungriest detector per image pixel, measured on noise
// at 32 megapixels (board images of 61 megapixels take less): the sector-based chessboard finder
// 79, the marker and ChArUco detectors 76, the corner detector of "Checkerboard Marker" 48, the tag
// detector 44, the circle grids 41 (the image and its copies included).
constexpr std::uint64_t kBytesPerPixel = 80;
constexpr std::uint64_t kBaseMemory = std::uint64_t{64} << 20;

// The smallest spacing, in pixels, at which a finder still tells the
// features of a grid apart: checkerboard squares of 4 pixels; ChArUco squares
// of one pixel per marker bit (the marker with its border, at most the square);
// tags of one pixel per bit with their gap (36h11: 8 bits and one bit of gap
// on each side); circles no closer than the blob detector's least distance
// between blobs (10 pixels), taken at 8 for the staggered layout's diagonal.
constexpr double kSquarePixels = 4.0;
constexpr double kTagPixels = 10.0;
constexpr double kCirclePixels = 8.0;
// The grid finder's clustering grows with the square of the circles: a grid
// of 100 x 100 takes it about 1 s, ten times as many would take minutes.
constexpr std::uint64_t kMaxCircles = 10000;

struct Layout {
  std::uint64_t minPerSide;  // features per side the finder needs
  std::uint64_t alongRows;   // features along the rows and columns to show
  std::uint64_t alongColumns;
  double pitch;                   // pixels per feature
  const char* feature;            // what a grid counts, for the message
  std::uint64_t maxFeatures = 0;  // the most the finder takes in time; 0 for no bound
  const char* finder = "the grid finder";
};

std::string gridText(const GridSize& grid) {
  std::ostringstream s;
  s << grid.rows << " x " << grid.columns;
  return s.str();
}

// The whole square of the largest image a detector takes.
ImageSize largestImage() { return largestDetectionImage(0); }

std::string typeName(TargetType type) {
  const auto it = TargetTypeNames.find(type);
  return it != TargetTypeNames.end() ? it->second : std::string("?");
}

std::string charucoRefusal(const GridSize& grid, const GridContext& context) {
  const cv::Ptr<cv::aruco::Dictionary> dictionary = selectDictionary(context.dictionary);
  if (!dictionary) return "The marker dictionary is unknown.";
  const std::uint64_t held = static_cast<std::uint64_t>(dictionary->bytesList.rows);
  const std::uint64_t needed = charucoMarkerCount(grid);
  const auto name = DictionaryNames.find(context.dictionary);
  const std::string dictionaryName =
      name != DictionaryNames.end() ? name->second : "the dictionary";
  if (context.startId < 0 || static_cast<std::uint64_t>(context.startId) >= held ||
      needed > held - static_cast<std::uint64_t>(context.startId)) {
    std::ostringstream s;
    s << "A ChAruCo board of " << gridText(grid) << " corners needs " << needed
      << " markers from start id " << context.startId << ", but " << dictionaryName << " holds "
      << held << ".";
    return s.str();
  }
  return {};
}

std::string kalibrRefusal(const GridSize& grid, const GridContext& context) {
  const std::uint64_t held = AprilTags::kTagCodes36h11Count;
  const std::uint64_t stride =
      context.tagIdStride > 0 ? static_cast<std::uint64_t>(context.tagIdStride) : grid.columns;
  // The largest tag id the grid uses must be a code of the 36h11 family.
  const bool fits =
      context.startId >= 0 && stride >= grid.columns && grid.rows <= held && stride <= held &&
      (grid.rows - 1) * stride + grid.columns + static_cast<std::uint64_t>(context.startId) <= held;
  if (fits) return {};
  std::ostringstream s;
  s << "A Kalibr grid of " << gridText(grid) << " tags from start id " << context.startId
    << " needs more tags than the 36h11 family's " << held << ".";
  return s.str();
}

}  // namespace

std::uint64_t detectionMemoryEstimate(const ImageSize& size) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(size.width, 0)) *
                               static_cast<std::uint64_t>(std::max(size.height, 0));
  return kBaseMemory + kBytesPerPixel * pixels;
}

ImageSize largestDetectionImage(std::uint64_t memory) {
  std::uint64_t pixels = kMaxDetectionPixels;
  if (memory > 0)
    pixels = std::min(pixels, (std::max(memory, kBaseMemory) - kBaseMemory) / kBytesPerPixel);
  const int side = static_cast<int>(std::sqrt(static_cast<double>(pixels)));
  return {side, side};
}

std::uint64_t detectionMemoryAvailable() {
  const std::uint64_t available = availableMemoryBytes();
  return available == std::numeric_limits<std::uint64_t>::max() ? 0 : available;
}

std::string imageMemoryRefusal(const ImageSize& size, std::uint64_t available) {
  const std::uint64_t needed = detectionMemoryEstimate(size);
  if (available == 0 || needed <= available) return {};
  const auto gigabytes = [](std::uint64_t bytes) {
    std::ostringstream s;
    if (bytes >= (std::uint64_t{1} << 30)) {
      s << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / (1 << 30) << " GB";
    } else {
      s << (bytes >> 20) << " MB";
    }
    return s.str();
  };
  std::ostringstream s;
  s << "The image of " << size.width << " x " << size.height << " pixels needs about "
    << gigabytes(needed) << " of memory for feature detection, more than the "
    << gigabytes(available) << " available.";
  return s.str();
}

std::string imageSizeRefusal(const ImageSize& size) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(size.width, 0)) *
                               static_cast<std::uint64_t>(std::max(size.height, 0));
  std::ostringstream s;
  if (pixels == 0) {
    s << "The image is empty (" << size.width << " x " << size.height << " pixels).";
  } else if (pixels > kMaxDetectionPixels) {
    s << "The image of " << size.width << " x " << size.height << " pixels is larger than the "
      << (kMaxDetectionPixels >> 20) << " megapixels feature detection takes.";
  }
  return s.str();
}

std::string gridSizeRefusal(TargetType type, const GridSize& grid, const GridContext& context) {
  Layout layout{};
  switch (type) {
    case TargetType::Checkerboard:
      // The sector-based finder takes no pattern with a side of two or less.
      layout = {3, grid.rows, grid.columns, kSquarePixels, "corners"};
      break;
    case TargetType::CheckerboardMarker:
      layout = {2,
                grid.rows,
                grid.columns,
                kSquarePixels,
                "corners",
                kMaxBoardSearchCorners,
                "the board search"};
      break;
    case TargetType::ChAruCo: {
      const cv::Ptr<cv::aruco::Dictionary> dictionary = selectDictionary(context.dictionary);
      const double bits = dictionary ? dictionary->markerSize + 2.0 : 6.0;
      layout = {1, grid.rows + 1, grid.columns + 1, bits, "corners"};
      break;
    }
    case TargetType::Kalibr:
      layout = {1, grid.rows, grid.columns, kTagPixels, "tags"};
      break;
    case TargetType::SymmetricCircles:
    case TargetType::AsymmetricCircles:
      // The grid finder needs two circles per side: one row or column of
      // circles crashes it.
      layout = {2, grid.rows, grid.columns, kCirclePixels, "circles", kMaxCircles};
      break;
    case TargetType::ArucoTargets:
    case TargetType::ArucoMarkers:
      return {};
  }

  std::ostringstream s;
  if (grid.rows < layout.minPerSide || grid.columns < layout.minPerSide) {
    s << "A " << typeName(type) << " grid needs at least " << layout.minPerSide << " "
      << layout.feature << " per side; it is " << gridText(grid) << ".";
    return s.str();
  }
  // Counts of 2^32 or more per side are out of every image's reach; the test
  // keeps the products below from overflowing.
  constexpr std::uint64_t kSideLimit = std::uint64_t{1} << 32;
  const ImageSize image =
      context.image.width > 0 && context.image.height > 0 ? context.image : largestImage();
  const auto cannotBeShown = [&] {
    s << "A " << typeName(type) << " grid of " << gridText(grid) << " " << layout.feature
      << " cannot be shown in an image of " << image.width << " x " << image.height
      << " pixels, at " << layout.pitch << " pixels per feature.";
    return s.str();
  };
  if (grid.rows >= kSideLimit || grid.columns >= kSideLimit) return cannotBeShown();
  // The dictionary's bound holds whatever the image.
  if (type == TargetType::ChAruCo || type == TargetType::Kalibr) {
    std::string refusal =
        type == TargetType::ChAruCo ? charucoRefusal(grid, context) : kalibrRefusal(grid, context);
    if (!refusal.empty()) return refusal;
  }
  if (layout.maxFeatures > 0 && grid.rows * grid.columns > layout.maxFeatures) {
    s << "A " << typeName(type) << " grid of " << gridText(grid) << " " << layout.feature
      << " has more than the " << layout.maxFeatures << " " << layout.finder << " takes.";
    return s.str();
  }
  const double pixels = static_cast<double>(image.width) * static_cast<double>(image.height);
  const double diagonal =
      std::hypot(static_cast<double>(image.width), static_cast<double>(image.height));
  const double shown =
      static_cast<double>(layout.alongRows) * static_cast<double>(layout.alongColumns);
  const double longest = static_cast<double>(std::max(layout.alongRows, layout.alongColumns) - 1);
  if (shown * layout.pitch * layout.pitch > pixels || longest * layout.pitch > diagonal)
    return cannotBeShown();
  return {};
}

}  // namespace libQuorvel

namespace libQuorvel {

bool detectorMayRun(TargetType type, const GreyImage& image, const GridSize& grid,
                    const GridContext& context) {
  if (!imageSizeRefusal(image.size).empty()) return false;
  GridContext inImage = context;
  inImage.image = image.size;
  return gridSizeRefusal(type, grid, inImage).empty();
}

}  // namespace libQuorvel
