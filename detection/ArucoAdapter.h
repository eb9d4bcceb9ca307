// The marker and ChArUco detection of OpenCV's contrib aruco module, shaped
// like the newer detector objects the detectors are written against: one
// place that knows the module's calling conventions, its board layouts, its
// pixel convention and its assertions. Every function catches the library's
// errors and reports them as false.
#pragma once

#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>

namespace libQuorvel::arucoAdapter {

using MarkerCorners = std::vector<std::vector<cv::Point2f>>;

// Marker detection; corners clockwise from each marker's top-left corner.
bool detectMarkers(const cv::Mat& grey, const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                   const cv::Ptr<cv::aruco::DetectorParameters>& parameters, MarkerCorners& corners,
                   std::vector<int>& ids);

// The squares that carry markers, in marker order (row by row from the
// top-left). The current layout has a black top-left square; the legacy
// layout, for an even number of square rows, a white one with marker 0 on it.
std::vector<cv::Point> charucoMarkerSquares(cv::Size squares, bool legacyPattern);

// A board of squares.width x squares.height squares, markers 0, 1, ... of the
// dictionary in the given layout; empty when the library refuses the sizes.
cv::Ptr<cv::aruco::CharucoBoard> createCharucoBoard(
    cv::Size squares, float squareLength, float markerLength,
    const cv::Ptr<cv::aruco::Dictionary>& dictionary, bool legacyPattern);

struct CharucoParameters {
  int minMarkers = 2;  // adjacent markers a corner needs
};

// Detects the board's markers and interpolates its inner corners (local
// homographies, no camera model, no marker refinement). False when no marker
// or no corner was found.
bool detectCharucoBoard(const cv::Mat& grey, const cv::Ptr<cv::aruco::CharucoBoard>& board,
                        const CharucoParameters& charucoParameters,
                        const cv::Ptr<cv::aruco::DetectorParameters>& detectorParameters,
                        std::vector<cv::Point2f>& corners, std::vector<int>& ids);

}  // namespace libQuorvel::arucoAdapter
