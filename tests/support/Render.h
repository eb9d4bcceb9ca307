// A small, exact renderer of planar calibration targets for tests and
// benchmarks. A target is a pattern on the plane (X, Y); a homography carries
// it into the image, where each pixel integrates the pattern over its area by
// supersampling. Pixel centres sit at integer coordinates.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include "detection/DetectionTypes.h"
#include "model/Types.h"

namespace quorvel::test {

// Intensity at a target-plane point: 0 black .. 1 white; a negative value
// means "not covered by this pattern" (see overlay).
using Pattern = std::function<double(double X, double Y)>;

struct RenderSettings {
  int width = 1024;
  int height = 768;
  int supersampling = 16;   // sqrt of the samples per pixel where the pattern varies
  double blurSigma = 0.0;   // Gaussian blur after sampling, pixels
  double noiseSigma = 0.0;  // additive Gaussian noise, grey levels
  unsigned seed = 1;
  // The noise field of the seed with its sign flipped: two renders that
  // differ only in this flag form an antithetic pair, whose mean of an
  // error that is linear in the noise carries none of it.
  bool negatedNoise = false;
  double black = 20.0;   // grey level of intensity 0
  double white = 235.0;  // grey level of intensity 1
};

// Renders the pattern seen through H (target (X, Y, 1) to pixel); CV_8UC1.
// Pixels whose area the pattern does not cover are white.
cv::Mat renderPlane(const Pattern& pattern, const cv::Matx33d& H, const RenderSettings& settings);

// The target point (X, Y) a pixel position sees; false where it sees none.
using PlaneOfPixel = std::function<bool(double x, double y, double& X, double& Y)>;

// Renders the pattern through any lens: the same sampling, blur and noise as
// renderPlane with the pixel-to-target mapping given.
cv::Mat renderMapped(const Pattern& pattern, const PlaneOfPixel& planeOf,
                     const RenderSettings& settings);

libQuorvel::GreyImage toGreyImage(const cv::Mat& grey);
libQuorvel::Point2 applyHomography(const cv::Matx33d& H, double X, double Y);
std::vector<libQuorvel::Point2> applyHomography(const cv::Matx33d& H,
                                                const std::vector<libQuorvel::Point3>& points);

// A pinhole view (focal length = image width) of a targetWidth x targetHeight
// target centred in the image: tilts about the target's x and y axes and an
// in-plane roll, in radians. The target spans `fill` of the smaller image side
// when seen head-on; `shift` moves its centre by fractions of the image size.
cv::Matx33d viewHomography(double targetWidth, double targetHeight, cv::Size image, double tiltX,
                           double tiltY, double roll, double fill = 0.7,
                           cv::Point2d shift = {0.0, 0.0});

// Checkerboard of (innerRows + 1) x (innerCols + 1) squares from (0, 0),
// top-left square black, white outside.
Pattern checkerboardPattern(int innerRows, int innerCols, double square);
// Inner corners row by row: id = r * innerCols + c at ((c + 1) s, (r + 1) s).
std::vector<libQuorvel::Point3> checkerboardCorners(int innerRows, int innerCols, double square);

// The bits of a dictionary marker, CV_8U n x n, 1 = white, without border.
cv::Mat markerBits(const cv::Ptr<cv::aruco::Dictionary>& dictionary, int id);
// A marker whose outer square runs from (x0, y0) to (x0 + side, y0 + side):
// the bits inside a one-cell black border. -1 outside the square.
Pattern markerPattern(const cv::Mat& bits, double x0, double y0, double side);
// Corners of such a marker in the dictionary's order: top-left, top-right,
// bottom-right, bottom-left.
std::vector<libQuorvel::Point3> markerCorners(double x0, double y0, double side);

// The first layer that covers a point decides it; elsewhere `background`.
Pattern overlay(std::vector<Pattern> layers, double background = 1.0);

// A ChArUco board of squaresX x squaresY squares: markers of the given length
// centred in the white squares, row by row from the top-left, with ids
// firstMarkerId, firstMarkerId + 1, ...
Pattern charucoPattern(int squaresX, int squaresY, double squareLength, double markerLength,
                       const cv::Ptr<cv::aruco::Dictionary>& dictionary, int firstMarkerId,
                       bool topLeftBlack);
// Inner corners: id = r * (squaresX - 1) + c at ((c + 1) s, (r + 1) s).
std::vector<libQuorvel::Point3> charucoCorners(int squaresX, int squaresY, double squareLength);

}  // namespace quorvel::test
