// The pieces of the fisheye focal-length search, exposed for testing.
#pragma once

#include <vector>

#include "engine/IntrinsicMethods.h"

namespace libQuorvel {

struct Circle {
  double x = 0.0;
  double y = 0.0;
  double radius = 0.0;
};

// Algebraic least-squares circle (Kasa's fit); collinear points give
// non-finite values.
Circle leastSquaresCircle(const std::vector<Point2>& points);

// None, one (tangent) or two crossing points of two circles.
std::vector<Point2> circlePairIntersections(const Circle& a, const Circle& b);

// Pose of one view through an undistorted equidistant camera of focal length
// focal. False when the view has too few points in front of the camera or the
// pose solver refuses them.
bool fisheyeViewPose(double focal, double cx, double cy, const std::vector<Point3>& objectPoints,
                     const std::vector<Point2>& imagePoints, Rotation& rotation,
                     Translation& translation);

// The view's object points projected through that camera.
std::vector<Point2> projectViewFisheye(double focal, double cx, double cy,
                                       const std::vector<Point3>& objectPoints,
                                       const Rotation& rotation, const Translation& translation);

// Mean distance in pixels between the observed and projected points of all
// views.
double meanReprojectionDistance(double focal, double cx, double cy,
                                const ObjectPointSets& objectPoints,
                                const ImagePointSets& imagePoints,
                                const std::vector<Rotation>& rotations,
                                const std::vector<Translation>& translations);

}  // namespace libQuorvel
