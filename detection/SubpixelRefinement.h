// Sub-pixel refinement of checkerboard corners (saddle points). Every method
// takes a half window w (it looks at the (2w + 1) x (2w + 1) neighbourhood of
// a point) and overwrites the points in place, keeping their number and
// order so that the feature ids that belong to them stay valid.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/DetectionTypes.h"
#include "model/NameTables.h"

namespace libQuorvel {

// Runs a callable on the index ranges handed out by cv::parallel_for_. An
// empty callable throws std::bad_function_call.
class ParallelLoopBodyLambdaWrapper : public cv::ParallelLoopBody {
 public:
  explicit ParallelLoopBodyLambdaWrapper(std::function<void(const cv::Range&)> body);
  ~ParallelLoopBodyLambdaWrapper() override;
  void operator()(const cv::Range& range) const override;

 private:
  std::function<void(const cv::Range&)> body_;
};

// "Förstner operator": cv::cornerSubPix with search window (w, w), the dead
// zone of forstnerDeadZone and exactly maxIterations iterations; nothing for
// maxIterations <= 0. The results carry single-precision values. A point the
// library cannot take (not finite, or a coordinate of 2^30 or more) keeps its
// position. Throws cv::Exception where the library refuses (w < 1, image
// smaller than 2w + 5).
void refineCornersSubPix(const GreyImage& image, int halfWindow, PointList& points,
                         int maxIterations);

// "Edge crossing": cv::find4QuadCornerSubpix with region (w, w); its success
// flag carries no information per point and is ignored. The corners it moves
// come back in the pixel-centre convention (the library's are half a pixel
// right of and below it). Throws cv::Exception
// where the library refuses (a region reaching outside the image).
void refineCornersEdgeCrossing(const GreyImage& image, int halfWindow, PointList& points);

// The largest half window of the "Polynomial" method (a 65 x 65 pixel
// window): about 0.1 s per call to build its filter, 0.1 ms per point and step.
constexpr int kMaxPolynomialHalfWindow = 32;

// "Polynomial": fits a x^2 + b y^2 + c xy + d x + e y + f to the
// cone-smoothed image around each point and moves to the saddle, at most
// maxIterations times. A point keeps its position when its window leaves the
// image, the surface has no saddle or the estimate wanders more than w from
// the start. Nothing for maxIterations < 1 or w < 1. Never throws.
// Half windows above kMaxPolynomialHalfWindow are taken at that size: the
// filter of the fit costs the fourth power of w to build and a step its
// square (a half window of 200 took minutes), while a window of that size
// already finds a sharp corner to within 0.05 pixels.
void saddlePointPolynomialFit(const GreyImage& image, int halfWindow, PointList& points,
                              int maxIterations);
// The same on a single-channel matrix: 8-bit grey values (read as value / 255,
// without an image-wide copy) or doubles.
void saddlePointPolynomialFitInternal(const cv::Mat& image, int halfWindow, PointList& points,
                                      int maxIterations);

// The smallest distance between two of the points; 0 for fewer than two.
double smallestPointDistance(const PointList& points);

// A half window that reaches no further than half the smallest distance
// between two points (at least 1): a window reaching past it sees the
// neighbouring feature and can pull the point onto it.
int neighbourSafeHalfWindow(const PointList& points, int halfWindow);

// The dead zone of the "Förstner operator": 3 from a half window of 7 up,
// none (-1) below, where it would leave too thin a ring of the window.
int forstnerDeadZone(int halfWindow);

// A refined point that left its window (moved more than halfWindow from its
// detected position) found another feature, not its own: it keeps the
// detected position.
void keepWithinWindow(const PointList& detected, int halfWindow, PointList& refined);

// The half window for a set of detected points: the integer part of
// max(trunc(m) * factor, 4) with m the smallest distance between two points
// (0 for fewer than two points).
int refinementHalfWindow(const PointList& points, double factor);

// Refines detected corners with the chosen method at the half window of
// refinementHalfWindow, limited by neighbourSafeHalfWindow (10 iterations
// for "Förstner operator" and "Polynomial", 100 for "Homography symmetry"). targetPoints are the
// target points of the features, parallel to points; only "Homography symmetry" uses them. "Ellipse
// fit" and "None" leave the points alone. False when the refinement could not run (a library error,
// such as an image too small for the window, or no homography between target and image); the points
// are then unchanged. A point the method moved out of its window keeps its detected position. Never
// throws.
bool refineFeatures(const GreyImage& image, SubpixelMethod method,
                    const std::vector<Point3>& targetPoints, PointList& points, double factor);

// The same at a given half window, without the limits.
bool refineWithHalfWindow(const GreyImage& image, SubpixelMethod method,
                          const std::vector<Point3>& targetPoints, PointList& points,
                          int halfWindow);

}  // namespace libQuorvel
