#include "detection/SubpixelRefinement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/HomographySymmetry.h"

namespace libQuorvel {

namespace {

// cv::cornerSubPix ignores the (2 * 3 + 1)^2 pixels around the estimate,
// where the gradients of the four edges of a corner meet and mislead it.
constexpr int kForstnerDeadZone = 3;
// Step length in pixels below which the saddle iteration has converged.
constexpr double kPolynomialTolerance = 0.001;
constexpr double kMinimumHalfWindow = 4.0;
constexpr int kForstnerIterations = 10;
constexpr int kPolynomialIterations = 10;
constexpr int kSymmetryIterations = 100;
// Unknowns of the quadratic surface a, b, c, d, e, f.
constexpr int kSurfaceTerms = 6;

std::vector<cv::Point2f> toFloatPoints(const PointList& points) {
  std::vector<cv::Point2f> result;
  result.reserve(points.size());
  for (const Point2& p : points) {
    result.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  }
  return result;
}

void copyBack(const std::vector<cv::Point2f>& refined, PointList& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = {static_cast<double>(refined[i].x), static_cast<double>(refined[i].y)};
  }
}

// Cone max(0, (w + 1) - r), normalised to sum 1: it weighs the centre of the
// window most and fades to zero at radius w + 1.
cv::Mat coneKernel(int w) {
  cv::Mat kernel(2 * w + 1, 2 * w + 1, CV_64F);
  for (int dy = -w; dy <= w; ++dy) {
    for (int dx = -w; dx <= w; ++dx) {
      const double r = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      kernel.at<double>(dy + w, dx + w) = std::max(0.0, (w + 1) - r);
    }
  }
  kernel /= cv::sum(kernel)[0];
  return kernel;
}

// The sample offsets of the polynomial fit and the pseudo-inverse that turns
// their values into surface coefficients.
struct SaddleFit {
  std::vector<cv::Point> offsets;
  cv::Mat pseudoInverse;  // kSurfaceTerms x N, CV_64F; empty when it cannot be formed
};

SaddleFit makeSaddleFit(const cv::Mat& kernel, int w) {
  SaddleFit fit;
  for (int dy = -w; dy <= w; ++dy) {
    for (int dx = -w; dx <= w; ++dx) {
      if (kernel.at<double>(dy + w, dx + w) > 0.0) fit.offsets.emplace_back(dx, dy);
    }
  }
  cv::Mat design(static_cast<int>(fit.offsets.size()), kSurfaceTerms, CV_64F);
  for (int row = 0; row < design.rows; ++row) {
    const double dx = fit.offsets[row].x;
    const double dy = fit.offsets[row].y;
    double* a = design.ptr<double>(row);
    a[0] = dx * dx;
    a[1] = dy * dy;
    a[2] = dx * dy;
    a[3] = dx;
    a[4] = dy;
    a[5] = 1.0;
  }
  cv::Mat normalInverse;
  if (cv::invert(design.t() * design, normalInverse, cv::DECOMP_SVD) == 0.0) return fit;
  fit.pseudoInverse = normalInverse * design.t();
  if (!cv::checkRange(fit.pseudoInverse)) fit.pseudoInverse.release();
  return fit;
}

// Iterates one point to the saddle of the fitted surface; false when the
// point must keep its detected position.
bool refineSaddle(const cv::Mat& smoothed, const SaddleFit& fit, int w, int maxIterations,
                  Point2& point) {
  const double x0 = point.x;
  const double y0 = point.y;
  if (!std::isfinite(x0) || !std::isfinite(y0)) return false;
  const int n = static_cast<int>(fit.offsets.size());
  std::vector<double> samples(n);
  double x = x0;
  double y = y0;
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    if (x - w < 0 || x + w >= smoothed.cols - 1 || y - w < 0 || y + w >= smoothed.rows - 1) {
      return false;
    }
    const int ix = static_cast<int>(std::floor(x));
    const int iy = static_cast<int>(std::floor(y));
    const double fx = x - ix;
    const double fy = y - iy;
    const double w00 = (1 - fx) * (1 - fy);
    const double w01 = fx * (1 - fy);
    const double w10 = (1 - fx) * fy;
    const double w11 = fx * fy;
    for (int k = 0; k < n; ++k) {
      const double* top = smoothed.ptr<double>(iy + fit.offsets[k].y) + ix + fit.offsets[k].x;
      const double* bottom = top + smoothed.step1();
      samples[k] = w00 * top[0] + w01 * top[1] + w10 * bottom[0] + w11 * bottom[1];
    }
    double coefficient[kSurfaceTerms];
    for (int term = 0; term < kSurfaceTerms; ++term) {
      const double* row = fit.pseudoInverse.ptr<double>(term);
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += row[k] * samples[k];
      coefficient[term] = sum;
    }
    const double a = coefficient[0];
    const double b = coefficient[1];
    const double c = coefficient[2];
    const double d = coefficient[3];
    const double e = coefficient[4];
    const double det = 4 * a * b - c * c;
    // A positive determinant is an extremum; zero (or NaN) leaves the step undefined.
    if (!(det < 0.0)) return false;
    const double u = (c * e - 2 * b * d) / det;
    const double s = (c * d - 2 * a * e) / det;
    x += u;
    y += s;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    if (std::hypot(x - x0, y - y0) > w) return false;
    if (std::hypot(u, s) <= kPolynomialTolerance) break;
  }
  point = {x, y};
  return true;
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
  std::vector<cv::Point2f> corners = toFloatPoints(points);
  if (corners.empty()) return;
  const cv::Mat grey = imageToMatrix(image);
  cv::cornerSubPix(grey, corners, cv::Size(halfWindow, halfWindow),
                   cv::Size(kForstnerDeadZone, kForstnerDeadZone),
                   cv::TermCriteria(cv::TermCriteria::COUNT, maxIterations, 0.0));
  copyBack(corners, points);
}

void refineCornersEdgeCrossing(const GreyImage& image, int halfWindow, PointList& points) {
  std::vector<cv::Point2f> corners = toFloatPoints(points);
  if (corners.empty()) return;
  const cv::Mat grey = imageToMatrix(image);
  cv::find4QuadCornerSubpix(grey, corners, cv::Size(halfWindow, halfWindow));
  copyBack(corners, points);
}

void saddlePointPolynomialFit(const GreyImage& image, int halfWindow, PointList& points,
                              int maxIterations) {
  saddlePointPolynomialFitInternal(imageToMatrix(image), halfWindow, points, maxIterations);
}

void saddlePointPolynomialFitInternal(const cv::Mat& image, int halfWindow, PointList& points,
                                      int maxIterations) {
  const int w = halfWindow;
  if (maxIterations < 1 || w < 1 || points.empty() || image.empty() || image.channels() != 1) {
    return;
  }
  cv::Mat grey;
  image.convertTo(grey, CV_64F, 1.0 / 255.0);
  const cv::Mat kernel = coneKernel(w);
  cv::Mat smoothed;
  cv::filter2D(grey, smoothed, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
  const SaddleFit fit = makeSaddleFit(kernel, w);
  if (fit.pseudoInverse.empty()) return;

  const ParallelLoopBodyLambdaWrapper body([&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      refineSaddle(smoothed, fit, w, maxIterations, points[i]);
    }
  });
  cv::parallel_for_(cv::Range(0, static_cast<int>(points.size())), body);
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
