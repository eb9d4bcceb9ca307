// Ellipse fits to the sub-pixel edge points of one imaged circle: the direct
// least-squares fit of Fitzgibbon, Pilu and Fisher in the numerically stable
// form of Halir and Flusser, and a random-sample consensus wrapper around it.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "model/Types.h"

namespace libQuorvel {

// (A, B, C, D, E, F) of A x^2 + B x y + C y^2 + D x + E y + F = 0, pixels.
using Conic = std::array<double, 6>;

// Full lengths of the two ellipse axes; not-a-number for a conic that is no
// ellipse.
using EllipseAxes = std::array<float, 2>;

// First-order distance of a point to the conic: |value| / |gradient|.
double conicDistance(const Conic& conic, const Point2& point);

// Number of singular values above 1e-4.
int matrixRank(const cv::Matx33d& m);

// The ellipse that best fits the points in the algebraic sense. False (conic
// and axes untouched) when the points lie on a line.
bool fitEllipse(const std::vector<Point2>& points, Conic& conic, EllipseAxes& axes);

// Robust fit: random five-point samples (fixed seed, so calls repeat exactly)
// whose ellipse has half axes within [minHalfAxis, maxHalfAxis] compete by the
// number of points closer than half a pixel; the winner's inliers are refitted.
// conic and axes are in-out (pass a zero conic); inliers is refilled. False
// when no sample gathers five inliers, fewer than five points are given, or
// the refitted ellipse leaves the axis window (conic then holds the refit).
bool fitEllipseRobust(const std::vector<Point2>& points, Conic& conic, EllipseAxes& axes,
                      std::vector<Point2>& inliers, double inlierRatio, double minHalfAxis,
                      double maxHalfAxis);

}  // namespace libQuorvel
