// Per-camera pictures of the residuals: error maps that colour the image by
// the residual of the nearest feature (the Voronoi cells of the feature
// positions), by length and by direction, each with a legend disc; and the
// residual density, a Gaussian kernel density estimate of the residual
// vectors on a square grid around zero.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// Side of the density grid that is evaluated, and of the image it is
// interpolated to.
inline constexpr int kDensityGrid = 40;
inline constexpr int kDensityImage = 400;

// Colour (blue, green, red; the fourth channel is ignored) of a residual.
using ResidualColour = std::function<cv::Scalar(const Point2& residual)>;

// BGR of an 8-bit hue (0 .. 180) at full saturation and value, converted by
// the library's HSV conversion.
cv::Vec3b hueColour(int hue);
// Hue angle / pi * 90 + 90 (0 .. 180) at full saturation and value: right 90,
// down (image y) 135, left 0 or 180.
cv::Scalar directionColour(const Point2& residual);
// Grey level |residual| / largestLength * 255.
cv::Scalar magnitudeColour(const Point2& residual, double largestLength);

// One map of the given size: the Voronoi cell of every point strictly inside
// the image takes its residual's colour (a point at the position of an
// earlier one is skipped), and a legend disc of the colour function sits in
// the bottom-left corner.
Image3b renderVoronoiErrorMap(const std::vector<Point2>& points,
                              const std::vector<Point2>& residuals, const ResidualColour& colour,
                              const ImageSize& size);

// Bytes per image pixel of a camera's error maps while they are made and
// handed on: both maps, their copy in the result signal and the window's
// images of them.
inline constexpr std::uint64_t kErrorMapBytesPerPixel = 24;

// Empty when the error maps of cameras of these sizes fit into the available
// memory (model/MemoryBudget.h), else why not.
std::string errorMapsShortfall(const std::vector<ImageSize>& imageSizes);

// (magnitude map, direction map) per camera index 0 .. imageSizes.size() - 1;
// a camera without residual entries gets two black maps of its size. Nothing
// at all when errorMapsShortfall refuses the sizes.
std::vector<std::pair<Image3b, Image3b>> computeErrorMaps(
    const std::vector<DetectionResiduals>& residuals, const std::vector<ImageSize>& imageSizes);

// The density of all residual vectors of the given detections on a
// kDensityGrid² grid spanning [-r99, r99) in x and (-r99, r99] in y (y up),
// r99 the 99th percentile of the residual lengths, interpolated to
// kDensityImage² values; (density, r99). Without residual entries: zeros and
// r99 = 0.
std::pair<Image<double>, double> computeResidualDensity(
    const std::vector<DetectionResiduals>& residuals);

// Gaussian kernel density of 2D points with per-axis bandwidths by the rule
// of thumb sigma * n^(-1/6); kernels are cut off at three bandwidths. It
// reuses its search buffers, so one estimator serves one thread at a time.
class KernelDensityEstimator {
 public:
  explicit KernelDensityEstimator(std::vector<Point2> points);
  ~KernelDensityEstimator();
  KernelDensityEstimator(const KernelDensityEstimator&) = delete;
  KernelDensityEstimator& operator=(const KernelDensityEstimator&) = delete;

  // 0 when there are no points or a bandwidth is zero.
  double evaluateDensity(const Point2& q);

  double bandwidthX() const { return hx_; }
  double bandwidthY() const { return hy_; }
  double searchRadius() const { return radius_; }

 private:
  struct Tree;

  std::vector<double> coordinates_;  // x, y per point, the tree's data
  double hx_ = 0.0, hy_ = 0.0;
  double normalisation_ = 0.0;
  double radius_ = 0.0;
  std::unique_ptr<Tree> tree_;
  std::vector<int> indices_;  // neighbours of the last query
  std::vector<double> distances_;
};

}  // namespace libQuorvel
