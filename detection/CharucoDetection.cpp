/*
 * Detects a ChArUco board by restricting the dictionary to the board's markers, building the board
 * and letting the adapter interpolate its inner corners. The grid counts inner corners, so the
 * board has one more square each way. On failure, points and ids keep their previous contents.
 */
#include "detection/CharucoDetection.h"

#include <algorithm>
#include <limits>

#include "detection/ArucoAdapter.h"
#include "detection/ArucoDetection.h"
#include "detection/DetectionLimits.h"

namespace libQuorvel {

namespace {

constexpr int defaultMinMarkers = 2;
constexpr bool defaultLegacyPattern = true;
// With a unit square, relMarkerSize is itself the marker length; createCharucoBoard refuses it
// unless it lies strictly between 0 and 1.
constexpr float squareLength = 1.0f;
// The library's board needs square counts that fit an int.
constexpr std::uint64_t maxSquares = 1u << 15;

}  // namespace

// Half the squares, rounded up: 5 rows and 7 columns of corners give 6 * 8 = 48 squares and 24
// markers.
std::uint64_t charucoMarkerCount(const GridSize& grid) {
  return ((grid.rows + 1) * (grid.columns + 1) + 1) / 2;
}

bool detectCharucoBoard(const GreyImage& image, const GridSize& grid, PointList& points,
                        IdList& ids, MarkerDictionary dictionary, int startId, double relMarkerSize,
                        const OptionalSettings& settings) {
  // The size limits come first, which keeps the later products and int casts in range.
  if (grid.rows == 0 || grid.columns == 0 || grid.rows >= maxSquares ||
      grid.columns >= maxSquares ||
      !detectorMayRun(TargetType::ChAruCo, image, grid, {dictionary, startId, 0, {}})) {
    return false;
  }
  const cv::Mat grey = imageView(image);
  const cv::Ptr<cv::aruco::Dictionary> full = selectDictionary(dictionary);
  if (grey.empty() || !full || startId < 0 || startId >= full->bytesList.rows) return false;

  // Board marker k is dictionary marker startId + k: the board sees only its
  // own block of the dictionary.
  const std::uint64_t end =
      std::min<std::uint64_t>(startId + charucoMarkerCount(grid), full->bytesList.rows);
  // Row 0 here is marker startId. Near the end the block is cut short: startId 990 with 24 markers
  // in a dictionary of 1000 keeps 10 rows.
  const auto restricted = cv::makePtr<cv::aruco::Dictionary>(
      full->bytesList.rowRange(startId, static_cast<int>(end)).clone(), full->markerSize,
      full->maxCorrectionBits);

  const auto parameters = cv::makePtr<cv::aruco::DetectorParameters>();
  applyDetectorParameters(*parameters, settings);
  arucoAdapter::CharucoParameters charucoParameters;
  charucoParameters.minMarkers = optionInt(settings, "minMarkers", defaultMinMarkers);
  const bool legacy = optionBool(settings, "legacyPattern", defaultLegacyPattern);

  const cv::Size squares(static_cast<int>(grid.columns + 1), static_cast<int>(grid.rows + 1));
  const auto board = arucoAdapter::createCharucoBoard(
      squares, squareLength, static_cast<float>(relMarkerSize), restricted, legacy);
  std::vector<cv::Point2f> corners;
  std::vector<int> cornerIds;
  if (!arucoAdapter::detectCharucoBoard(grey, board, charucoParameters, parameters, corners,
                                        cornerIds)) {
    return false;
  }
  points.clear();
  for (const cv::Point2f& c : corners) points.push_back({c.x, c.y});
  ids.clear();
  // These are corner indices on the board, so startId does not shift them.
  for (const int id : cornerIds) ids.push_back(static_cast<std::uint64_t>(id));
  return true;
}

}  // namespace libQuorvel
