#include "detection/ArucoAdapter.h"

#include <cmath>

namespace libQuorvel::arucoAdapter {

namespace {

// The module keeps several markers nearest to a corner when their distances
// agree within this fraction of a square side.
constexpr double equalDistanceFraction = 0.01;
// The corner interpolation reports positions half a pixel right of and below
// the pixel-centre convention of the marker detection and of cornerSubPix.
constexpr float interpolationOffset = 0.5f;

cv::Point3f markerCentre(const std::vector<cv::Point3f>& corners) {
  cv::Point3f centre(0.0f, 0.0f, 0.0f);
  for (const cv::Point3f& c : corners) centre += c;
  return centre * 0.25f;
}

float squaredPlanarDistance(const cv::Point3f& a, const cv::Point3f& b) {
  const cv::Point3f d = a - b;
  return d.x * d.x + d.y * d.y;
}

// For every chessboard corner the markers nearest to it and, of each, the
// marker corner nearest to it: the tables the corner interpolation reads.
void computeNearestMarkers(cv::aruco::CharucoBoard& board) {
  const std::size_t corners = board.chessboardCorners.size();
  const double tolerance = std::pow(equalDistanceFraction * board.getSquareLength(), 2);
  board.nearestMarkerIdx.assign(corners, {});
  board.nearestMarkerCorners.assign(corners, {});
  for (std::size_t i = 0; i < corners; ++i) {
    const cv::Point3f& corner = board.chessboardCorners[i];
    std::vector<int>& nearest = board.nearestMarkerIdx[i];
    double minDistance = -1.0;
    for (std::size_t j = 0; j < board.objPoints.size(); ++j) {
      const double distance = squaredPlanarDistance(corner, markerCentre(board.objPoints[j]));
      if (j == 0 || std::abs(distance - minDistance) < tolerance) {
        nearest.push_back(static_cast<int>(j));
        minDistance = distance;
      } else if (distance < minDistance) {
        nearest.assign(1, static_cast<int>(j));
        minDistance = distance;
      }
    }
    std::vector<int>& nearestCorner = board.nearestMarkerCorners[i];
    for (const int marker : nearest) {
      int best = 0;
      for (int k = 1; k < 4; ++k) {
        if (squaredPlanarDistance(corner, board.objPoints[marker][k]) <
            squaredPlanarDistance(corner, board.objPoints[marker][best])) {
          best = k;
        }
      }
      nearestCorner.push_back(best);
    }
  }
}

}  // namespace

bool detectMarkers(const cv::Mat& grey, const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                   const cv::Ptr<cv::aruco::DetectorParameters>& parameters, MarkerCorners& corners,
                   std::vector<int>& ids) {
  corners.clear();
  ids.clear();
  if (grey.empty() || grey.type() != CV_8UC1 || !dictionary || !parameters) return false;
  try {
    cv::aruco::detectMarkers(grey, dictionary, corners, ids, parameters);
  } catch (const cv::Exception&) {
    corners.clear();
    ids.clear();
    return false;
  }
  return true;
}

std::vector<cv::Point> charucoMarkerSquares(cv::Size squares, bool legacyPattern) {
  // The legacy rule shifts the colouring by one row for even row counts.
  const int rowShift = legacyPattern && squares.height % 2 == 0 ? 1 : 0;
  std::vector<cv::Point> carrying;
  for (int y = 0; y < squares.height; ++y) {
    for (int x = 0; x < squares.width; ++x) {
      if ((x + y + rowShift) % 2 == 1) carrying.emplace_back(x, y);
    }
  }
  return carrying;
}

cv::Ptr<cv::aruco::CharucoBoard> createCharucoBoard(
    cv::Size squares, float squareLength, float markerLength,
    const cv::Ptr<cv::aruco::Dictionary>& dictionary, bool legacyPattern) {
  if (!dictionary || squares.width < 2 || squares.height < 2 || !(markerLength > 0.0f) ||
      !(markerLength < squareLength)) {
    return {};
  }
  cv::Ptr<cv::aruco::CharucoBoard> board;
  try {
    board = cv::aruco::CharucoBoard::create(squares.width, squares.height, squareLength,
                                            markerLength, dictionary);
  } catch (const cv::Exception&) {
    return {};
  }
  // The module builds the current layout only; the marker geometry is set
  // here for both layouts, and the nearest-marker tables follow it.
  const float margin = (squareLength - markerLength) / 2.0f;
  const std::vector<cv::Point> carrying = charucoMarkerSquares(squares, legacyPattern);
  board->objPoints.clear();
  board->ids.clear();
  for (std::size_t k = 0; k < carrying.size(); ++k) {
    const cv::Point3f topLeft(carrying[k].x * squareLength + margin,
                              carrying[k].y * squareLength + margin, 0.0f);
    board->objPoints.push_back({topLeft, topLeft + cv::Point3f(markerLength, 0.0f, 0.0f),
                                topLeft + cv::Point3f(markerLength, markerLength, 0.0f),
                                topLeft + cv::Point3f(0.0f, markerLength, 0.0f)});
    board->ids.push_back(static_cast<int>(k));
  }
  computeNearestMarkers(*board);
  return board;
}

bool detectCharucoBoard(const cv::Mat& grey, const cv::Ptr<cv::aruco::CharucoBoard>& board,
                        const CharucoParameters& charucoParameters,
                        const cv::Ptr<cv::aruco::DetectorParameters>& detectorParameters,
                        std::vector<cv::Point2f>& corners, std::vector<int>& ids) {
  corners.clear();
  ids.clear();
  if (!board) return false;
  MarkerCorners markerCorners;
  std::vector<int> markerIds;
  if (!detectMarkers(grey, board->dictionary, detectorParameters, markerCorners, markerIds) ||
      markerIds.empty()) {
    return false;  // the interpolation asserts on an empty marker list
  }
  try {
    cv::aruco::interpolateCornersCharuco(markerCorners, markerIds, grey, board, corners, ids,
                                         cv::noArray(), cv::noArray(),
                                         charucoParameters.minMarkers);
  } catch (const cv::Exception&) {
    corners.clear();
    ids.clear();
    return false;
  }
  for (cv::Point2f& c : corners) c -= cv::Point2f(interpolationOffset, interpolationOffset);
  return !corners.empty() && !ids.empty();
}

}  // namespace libQuorvel::arucoAdapter
