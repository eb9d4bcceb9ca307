// Gradients, edge directions and sub-pixel corner refinement: every candidate
// gets the two edge directions that meet at it (orientation histogram, then a
// gradient structure tensor) and moves to the point where the edge lines
// through it meet. Corners that fail keep or get zero directions.
#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/cbdetect/Corner.h"

namespace libQuorvel::cbdetect {

// Sobel derivatives of a CV_64FC1 image as true convolutions (reflected
// border), the gradient magnitude and the gradient angle reduced into [0, pi].
void getImageGradient(const cv::Mat& image, cv::Mat& du, cv::Mat& dv, cv::Mat& angle,
                      cv::Mat& weight);

// Sets dir1 and dir2 of the corner from the two strongest modes of the edge
// orientation histogram of a window (angle and weight patches of one window,
// read only); leaves them untouched when there are fewer than two modes or
// they lie 0.3 rad or less apart.
void edgeOrientations(const cv::Mat& anglePatch, const cv::Mat& weightPatch, Corner& corner);

// (bin, smoothed value), strongest first.
using HistogramMode = std::pair<int, double>;

// Modes of a 32-bin circular orientation histogram after Gaussian smoothing;
// empty for a (nearly) empty histogram.
std::vector<HistogramMode> histogramModes(const std::vector<double>& histogram);

// Refines the directions and the position of every corner, each independently
// on a window of half-width radius.
void refineCornerPositions(const cv::Mat& du, const cv::Mat& dv, const cv::Mat& angle,
                           const cv::Mat& weight, CornerList& corners, double radius);

}  // namespace libQuorvel::cbdetect
