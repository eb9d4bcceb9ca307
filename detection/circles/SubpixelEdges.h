// Sub-pixel edge detector of the circle targets: derivative-of-Gaussian
// gradients, a thin edge map by non-maximum suppression and hysteresis on the
// Euclidean gradient magnitude (Canny), and a quadratic fit that places chosen
// edge pixels at sub-pixel accuracy.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "model/Types.h"

namespace libQuorvel {

// Gradient scale: the positive half of the derivative kernel sums to this,
// so a unit intensity step gives a response of about this much.
constexpr int kDerivativeKernelGain = 128;

// Antisymmetric derivative-of-Gaussian taps, 16-bit, (2 * round(3 sigma) + 1)
// long, positive to the right of the centre; for sigma 1: -5 -38 -85 0 85 38 5.
cv::Mat derivativeKernel(double sigma);

// Gradients dx, dy (CV_16S, image size; dx grows with intensity to the right,
// dy downwards) and the edge map (CV_8U, 255 on edges). low and high are in
// grey levels; they are scaled by the kernel gain before hysteresis.
void detectEdges(const cv::Mat& image, double sigma, int low, int high, cv::Mat& edges, cv::Mat& dx,
                 cv::Mat& dy);

// Non-maximum suppression and hysteresis on sqrt(dx^2 + dy^2) with thresholds
// on the scale of dx, dy. edges must be CV_8U of the gradients' size, all 0.
void hysteresisEdges(const cv::Mat& dx, const cv::Mat& dy, int lowThreshold, int highThreshold,
                     cv::Mat& edges);

// Gradient magnitudes of the 3 x 3 neighbourhood of point, row-major, with
// the neighbourhood clamped at the image border.
std::array<double, 9> neighbourMagnitudes(const cv::Mat& dx, const cv::Mat& dy,
                                          const cv::Point& point, int cols, int rows);

// For every edge pixel: its sub-pixel position across the edge, the direction
// of the edge normal (radians, [0, 2 pi)) and the strength (fitted magnitude
// over the kernel gain). A pixel without a maximum across the edge inside its
// own square keeps its integer position.
void subpixelEdgePoints(const std::vector<cv::Point>& points, const cv::Mat& dx, const cv::Mat& dy,
                        std::vector<Point2>& positions, std::vector<double>& angles,
                        std::vector<double>& strengths);

}  // namespace libQuorvel
