// Detectors of the "Symmetric Circles" and "Asymmetric Circles" targets: dark
// circles on a light background in a regular or staggered grid, found by the
// image library's blob detector and circle-grid finder, and the "Ellipse fit"
// refinement of their centres.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/DetectionTypes.h"
#include "detection/circles/EllipseFit.h"

namespace libQuorvel {

// File name of the debug image of the blob detection.
inline constexpr const char* kCircleDebugImageName = "imColor.png";

// Circle centres in grid order (feature id = position) and the radius of each
// circle's own blob. polarity 1 looks for light circles instead of dark ones.
// With a non-empty debugFolder the detected blobs are drawn into
// debugFolder/"imColor.png"; by default nothing is written.
bool detectCircleGrid(const GreyImage& image, const GridSize& gridSize, int polarity,
                      PointList& points, std::vector<double>& radii, bool asymmetric,
                      const std::string& debugFolder = {});

// The detectors of the two circle target types.
bool detectSymmetricCircles(const GreyImage& image, const GridSize& gridSize, int polarity,
                            PointList& points, std::vector<double>& radii,
                            const std::string& debugFolder = {});
bool detectAsymmetricCircles(const GreyImage& image, const GridSize& gridSize, int polarity,
                             PointList& points, std::vector<double>& radii,
                             const std::string& debugFolder = {});

// How far the ordered centres of a grid stray from the geometry of a grid
// seen through a lens: along every row and column, the worst sideways bend
// of three consecutive centres (over their span), the worst departure of the
// middle one from an even split of the span (0 at an even split, 0.5 at an
// end), and the worst relative departure of the cross-ratio of four
// consecutive centres from that of equally spaced points (4/3), which
// perspective preserves; and whether all cells turn the same way.
struct GridOrderDeviation {
  double bend = 0.0;
  double split = 0.0;
  double crossRatio = 0.0;
  bool cellsAgree = true;
};
GridOrderDeviation gridOrderDeviation(const PointList& points, const GridSize& gridSize,
                                      bool asymmetric);

// Whether centres in grid order can be the image of the grid: rejects the
// orders in which the finder has joined centres of different rows or columns.
bool isPlausibleGridOrder(const PointList& points, const GridSize& gridSize, bool asymmetric);

// One conic per point: the robust ellipse fit to the sub-pixel edges around
// the point, within 1.75 radii, found at a gradient scale that grows with the
// median radius; edge points that stayed on their pixel or whose gradient
// does not run along the line from the point are left out. All zero where no
// ellipse was found.
std::vector<Conic> detectEllipses(const cv::Mat& grey, const PointList& points,
                                  const std::vector<double>& radii);

// Replaces each centre by the centre of its fitted ellipse or, with
// perspectiveBiasCorrection, by the image of the circle's true centre: the
// pole of the target plane's vanishing line with respect to the ellipse; in
// either case only if within 10 pixels. targetPoints (plane z = 0) pair with points
// and are used only for the correction. False when the sizes do not match or
// the target-to-image homography cannot be estimated.
bool refineCircleCentersEllipse(const GreyImage& image, const std::vector<Point3>& targetPoints,
                                PointList& points, const std::vector<double>& radii,
                                bool perspectiveBiasCorrection);

}  // namespace libQuorvel
