// "Polynomial" corner refinement: a quadratic surface fitted to the
// cone-smoothed image around each point, iterated to its saddle.
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detection/SubpixelRefinement.h"

namespace libQuorvel {

namespace {

// Step length in pixels below which the iteration has converged.
constexpr double kTolerance = 0.001;
// Unknowns of the surface a dx^2 + b dy^2 + c dx dy + d dx + e dy + f.
constexpr int kSurfaceTerms = 6;
constexpr double kGreyScale = 1.0 / 255.0;

// Cone max(0, (w + 1) - r) normalised to sum 1: it weighs the centre of the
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

// The fit maps the smoothed samples at the mask offsets linearly to the six
// coefficients, and the smoothing is linear too: both together are one
// (4w + 1)^2 filter per coefficient on the image itself. A step therefore
// reads only the pixels around its point (borders replicated, as the
// smoothing would), and the image is never smoothed as a whole.
struct SaddleFilter {
  int w = 0;
  int side = 0;                 // 4w + 1
  std::vector<double> weights;  // kSurfaceTerms planes of side x side
  bool valid = false;
};

SaddleFilter makeSaddleFilter(int w, double scale) {
  SaddleFilter filter;
  filter.w = w;
  filter.side = 4 * w + 1;
  const cv::Mat kernel = coneKernel(w);
  std::vector<cv::Point> offsets;  // the mask, dy outer, dx inner
  for (int dy = -w; dy <= w; ++dy) {
    for (int dx = -w; dx <= w; ++dx) {
      if (kernel.at<double>(dy + w, dx + w) > 0.0) offsets.emplace_back(dx, dy);
    }
  }
  cv::Mat design(static_cast<int>(offsets.size()), kSurfaceTerms, CV_64F);
  for (int row = 0; row < design.rows; ++row) {
    const double dx = offsets[row].x;
    const double dy = offsets[row].y;
    double* a = design.ptr<double>(row);
    a[0] = dx * dx;
    a[1] = dy * dy;
    a[2] = dx * dy;
    a[3] = dx;
    a[4] = dy;
    a[5] = 1.0;
  }
  cv::Mat normalInverse;
  if (cv::invert(design.t() * design, normalInverse, cv::DECOMP_SVD) == 0.0) return filter;
  const cv::Mat pseudoInverse = normalInverse * design.t();
  if (!cv::checkRange(pseudoInverse)) return filter;

  // Sample k reads S(p + o_k) = sum_j K(j) I(p + o_k + j - w): its weight
  // lands on the image offset o_k + j - w.
  const int plane = filter.side * filter.side;
  filter.weights.assign(static_cast<std::size_t>(kSurfaceTerms) * plane, 0.0);
  for (int k = 0; k < static_cast<int>(offsets.size()); ++k) {
    for (int j = 0; j < kernel.rows; ++j) {
      for (int i = 0; i < kernel.cols; ++i) {
        const double kij = kernel.at<double>(j, i) * scale;
        if (kij == 0.0) continue;
        const int my = offsets[k].y + j - w + 2 * w;
        const int mx = offsets[k].x + i - w + 2 * w;
        for (int t = 0; t < kSurfaceTerms; ++t) {
          filter.weights[static_cast<std::size_t>(t) * plane + my * filter.side + mx] +=
              pseudoInverse.at<double>(t, k) * kij;
        }
      }
    }
  }
  filter.valid = true;
  return filter;
}

// Working memory of one thread.
struct SaddleBuffers {
  std::vector<double> patch;    // (side + 1)^2 pixels, borders replicated
  std::vector<double> blended;  // side^2 bilinear values
};

template <typename Pixel>
void gatherPatch(const cv::Mat& image, int left, int top, int size, std::vector<double>& patch) {
  patch.resize(static_cast<std::size_t>(size) * size);
  std::vector<int> columns(size);
  for (int c = 0; c < size; ++c) columns[c] = std::clamp(left + c, 0, image.cols - 1);
  for (int r = 0; r < size; ++r) {
    const Pixel* row = image.ptr<Pixel>(std::clamp(top + r, 0, image.rows - 1));
    double* out = patch.data() + static_cast<std::size_t>(r) * size;
    for (int c = 0; c < size; ++c) out[c] = static_cast<double>(row[columns[c]]);
  }
}

// Iterates one point to the saddle of the fitted surface; false when it must
// keep its detected position.
template <typename Pixel>
bool refineSaddle(const cv::Mat& image, const SaddleFilter& filter, int maxIterations,
                  SaddleBuffers& buffers, Point2& point) {
  const int w = filter.w;
  const int side = filter.side;
  const int plane = side * side;
  const double x0 = point.x;
  const double y0 = point.y;
  if (!std::isfinite(x0) || !std::isfinite(y0)) return false;
  double x = x0;
  double y = y0;
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    if (x - w < 0 || x + w >= image.cols - 1 || y - w < 0 || y + w >= image.rows - 1) {
      return false;
    }
    const int ix = static_cast<int>(std::floor(x));
    const int iy = static_cast<int>(std::floor(y));
    const double fx = x - ix;
    const double fy = y - iy;
    gatherPatch<Pixel>(image, ix - 2 * w, iy - 2 * w, side + 1, buffers.patch);
    buffers.blended.resize(plane);
    for (int r = 0; r < side; ++r) {
      const double* upper = buffers.patch.data() + static_cast<std::size_t>(r) * (side + 1);
      const double* lower = upper + side + 1;
      double* out = buffers.blended.data() + static_cast<std::size_t>(r) * side;
      for (int c = 0; c < side; ++c) {
        out[c] = (1 - fx) * (1 - fy) * upper[c] + fx * (1 - fy) * upper[c + 1] +
                 (1 - fx) * fy * lower[c] + fx * fy * lower[c + 1];
      }
    }
    double coefficient[kSurfaceTerms];
    for (int t = 0; t < kSurfaceTerms; ++t) {
      const double* weights = filter.weights.data() + static_cast<std::size_t>(t) * plane;
      double sum = 0.0;
      for (int m = 0; m < plane; ++m) sum += weights[m] * buffers.blended[m];
      coefficient[t] = sum;
    }
    const double a = coefficient[0];
    const double b = coefficient[1];
    const double c = coefficient[2];
    const double d = coefficient[3];
    const double e = coefficient[4];
    const double det = 4 * a * b - c * c;
    // Positive: an extremum, not a saddle; zero (or NaN): the step is undefined.
    if (!(det < 0.0)) return false;
    const double u = (c * e - 2 * b * d) / det;
    const double s = (c * d - 2 * a * e) / det;
    x += u;
    y += s;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    if (std::hypot(x - x0, y - y0) > w) return false;
    if (std::hypot(u, s) <= kTolerance) break;
  }
  point = {x, y};
  return true;
}

template <typename Pixel>
void refineAll(const cv::Mat& image, const SaddleFilter& filter, int maxIterations,
               PointList& points) {
  const ParallelLoopBodyLambdaWrapper body([&](const cv::Range& range) {
    SaddleBuffers buffers;
    for (int i = range.start; i < range.end; ++i) {
      refineSaddle<Pixel>(image, filter, maxIterations, buffers, points[i]);
    }
  });
  cv::parallel_for_(cv::Range(0, static_cast<int>(points.size())), body);
}

}  // namespace

void saddlePointPolynomialFit(const GreyImage& image, int halfWindow, PointList& points,
                              int maxIterations) {
  saddlePointPolynomialFitInternal(imageView(image), halfWindow, points, maxIterations);
}

void saddlePointPolynomialFitInternal(const cv::Mat& image, int halfWindow, PointList& points,
                                      int maxIterations) {
  const int w = std::min(halfWindow, kMaxPolynomialHalfWindow);
  if (maxIterations < 1 || w < 1 || points.empty() || image.empty() || image.channels() != 1) {
    return;
  }
  // Windows beyond the image refuse every point anyway.
  if (2 * static_cast<long long>(w) + 1 >= std::min(image.cols, image.rows)) return;
  if (image.depth() == CV_8U) {
    const SaddleFilter filter = makeSaddleFilter(w, kGreyScale);
    if (filter.valid) refineAll<std::uint8_t>(image, filter, maxIterations, points);
    return;
  }
  cv::Mat values = image;
  if (image.depth() != CV_64F) image.convertTo(values, CV_64F);
  const SaddleFilter filter = makeSaddleFilter(w, 1.0);
  if (filter.valid) refineAll<double>(values, filter, maxIterations, points);
}

}  // namespace libQuorvel
