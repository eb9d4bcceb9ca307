// "Homography symmetry" refinement of checkerboard corners. Around a corner
// the pattern is point-symmetric: the image of a pattern point and the image
// of its mirror through the corner have the same grey value. Per corner a
// local homography from the pattern plane to the image is fitted by
// Levenberg-Marquardt so that the grey values at mirrored sample pairs agree;
// the corner is where it maps the pattern origin.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "detection/DetectionTypes.h"

namespace libQuorvel {

using Matrix8f = cv::Matx<float, 8, 8>;
using Vector8f = cv::Vec<float, 8>;

// Refines every corner in place. targetPoints are the target points of the
// corners, parallel to points (only x and y are used: the target is planar).
// False, points untouched, when no homography between target plane and image
// can be found (fewer than four points, degenerate or mismatched lists);
// true otherwise, whether or not single corners moved. A corner whose
// refinement fails keeps its position. Deterministic: the random sample
// pattern comes from a Mersenne Twister seeded anew with 5489 at every call.
bool refineCornersSymmetry(const GreyImage& image, int halfWindow,
                           const std::vector<Point3>& targetPoints, PointList& points,
                           int maxIterations);

// The n = min(4 w^2, 100) sample offsets in [-1, 1)^2 of one call.
std::vector<cv::Point2f> symmetrySamplePattern(int halfWindow);

// Symmetry residuals of mirrored sample pairs (u, v), (-u, -v) of the local
// pattern plane, read from the single-precision image F through a homography
// H (H22 = 1; the eight free entries in row-major order H00 .. H21).
class CostFunction {
 public:
  CostFunction(const std::vector<cv::Point2f>& samples, const cv::Mat& image)
      : samples_(samples), image_(image) {}

  // Sum of squared residuals. False, cost +infinity, when a sample position
  // falls outside (0, width - 1) x (0, height - 1).
  bool ComputeCornerRefinementCost(const cv::Matx33f& H, float& cost) const;
  // The same with the normal equations J^T J and J^T r of the eight entries.
  bool ComputeCornerRefinementCostAndJacobian(const cv::Matx33f& H, float& cost, Matrix8f& JtJ,
                                              Vector8f& Jtr) const;

 private:
  const std::vector<cv::Point2f>& samples_;
  const cv::Mat& image_;  // CV_32FC1
};

// Refines one corner from start. local maps pattern offsets around the
// corner to image offsets from start (local(0, 0) = 0), localInverse is its
// inverse; the first n samples, scaled by w, are image offsets. True when
// result holds the refined corner; cost (optional) receives the last cost.
bool refineCornerLm(int n, const std::vector<cv::Point2f>& samples, const cv::Mat& F, int w,
                    const cv::Point2f& start, const cv::Matx33f& localInverse,
                    const cv::Matx33f& local, cv::Point2f& result, float* cost, int maxIterations);

}  // namespace libQuorvel
