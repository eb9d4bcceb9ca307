#include "detection/SubpixelRefinement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/HomographySymmetry.h"
#include "model/CvPoints.h"

namespace libQuorvel {

namespace {

// cv::cornerSubPix ignores the (2 * 3 + 1)^2 pixels around the estimate,
// where the gradients of the four edges of a corner meet and mislead it.
constexpr int kForstnerDeadZone = 3;
constexpr double kMinimumHalfWindow = 4.0;
constexpr int kForstnerIterations = 10;
constexpr int kPolynomialIterations = 10;
constexpr int kSymmetryIterations = 100;
// cv::cornerSubPix turns positions into integers unchecked: a coordinate that
// is not a number, or of at least this size, overflows and crashes it.
constexpr float kLargestSubPixCoordinate = 1 << 30;

void copyBack(const std::vector<cv::Point2f>& refined, PointList& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = {static_cast<double>(refined[i].x), static_cast<double>(refined[i].y)};
  }
}

bool subPixRefinable(const cv::Point2f& p) {
  return std::abs(p.x) < kLargestSubPixCoordinate && std::abs(p.y) < kLargestSubPixCoordinate;
}

}  // namespace

ParallelLoopBodyLambdaWrapper::ParallelLoopBodyLambdaWrapper(
    std::function<void(const cv::Range&)> body)
    : body_(std::move(body)) {}

ParallelLoopBodyLambdaWrapper::~ParallelLoopBodyLambdaWrapper() = default;

void ParallelLoopBodyLambdaWrapper::operator()(const cv::Range& range) const { body_(range); }

void refineCornersSubPix(const GreyImage& image, int halfWindow, PointList& points,
                         int maxIterations) {
  if (maxIterations <= 0) return;
  std::vector<cv::Point2f> corners = toCvPoints(points);
  if (corners.empty()) return;
  const cv::Mat grey = imageView(image);
  const auto refine = [&](std::vector<cv::Point2f>& some) {
    cv::cornerSubPix(grey, some, cv::Size(halfWindow, halfWindow),
                     cv::Size(kForstnerDeadZone, kForstnerDeadZone),
                     cv::TermCriteria(cv::TermCriteria::COUNT, maxIterations, 0.0));
  };
  if (std::all_of(corners.begin(), corners.end(), subPixRefinable)) {
    refine(corners);
    copyBack(corners, points);
    return;
  }
  // The library refines every corner on its own, so the others can go
  // without the ones it cannot take; those keep their positions.
  std::vector<std::size_t> kept;
  std::vector<cv::Point2f> some;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (!subPixRefinable(corners[i])) continue;
    kept.push_back(i);
    some.push_back(corners[i]);
  }
  if (some.empty()) return;
  refine(some);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    points[kept[k]] = {static_cast<double>(some[k].x), static_cast<double>(some[k].y)};
  }
}

void refineCornersEdgeCrossing(const GreyImage& image, int halfWindow, PointList& points) {
  std::vector<cv::Point2f> corners = toCvPoints(points);
  if (corners.empty()) return;
  const cv::Mat grey = imageView(image);
  cv::find4QuadCornerSubpix(grey, corners, cv::Size(halfWindow, halfWindow));
  copyBack(corners, points);
}

int refinementHalfWindow(const PointList& points, double factor) {
  double smallest = 0.0;
  if (points.size() >= 2) {
    double smallestSquared = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i) {
      for (std::size_t j = i + 1; j < points.size(); ++j) {
        const double dx = points[i].x - points[j].x;
        const double dy = points[i].y - points[j].y;
        smallestSquared = std::min(smallestSquared, dx * dx + dy * dy);
      }
    }
    smallest = std::sqrt(smallestSquared);
  }
  const double w = std::max(std::trunc(smallest) * factor, kMinimumHalfWindow);
  // The window must stay addressable; anything this large fails later anyway.
  if (!(w < static_cast<double>(std::numeric_limits<int>::max() / 4))) {
    return std::numeric_limits<int>::max() / 4;
  }
  return static_cast<int>(w);
}

bool refineFeatures(const GreyImage& image, SubpixelMethod method,
                    const std::vector<Point3>& targetPoints, PointList& points, double factor) {
  if (points.empty()) return true;
  const int w = refinementHalfWindow(points, factor);
  try {
    switch (method) {
      case SubpixelMethod::ForstnerOperator:
        refineCornersSubPix(image, w, points, kForstnerIterations);
        return true;
      case SubpixelMethod::EdgeCrossing:
        refineCornersEdgeCrossing(image, w, points);
        return true;
      case SubpixelMethod::Polynomial:
        saddlePointPolynomialFit(image, w, points, kPolynomialIterations);
        return true;
      case SubpixelMethod::HomographySymmetry:
        if (targetPoints.size() != points.size()) return false;
        return refineCornersSymmetry(image, w, targetPoints, points, kSymmetryIterations);
      case SubpixelMethod::EllipseFit:
      case SubpixelMethod::None:
        return true;
    }
  } catch (const std::exception&) {
    // cv::Exception from the library's preconditions, or no memory for a window.
    return false;
  }
  return true;
}

}  // namespace libQuorvel
