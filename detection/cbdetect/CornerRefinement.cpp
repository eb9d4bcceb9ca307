/*
 * Finds the two edge directions at each candidate corner and shifts the corner to where those
 * edges cross. Gradient images are computed once for the whole picture and then read by each
 * corner's window. Within a window, a histogram of edge angles gives two starting directions,
 * structure tensors sharpen them, and a least-squares solve places the point. A corner that fails
 * a step ends with zero directions, provided it came in with them at zero, and callers recognise
 * failure by that mark.
 */
#include "detection/cbdetect/CornerRefinement.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "model/Geometry.h"

namespace libQuorvel::cbdetect {

namespace {

constexpr int kHistogramBins = 32;
constexpr int kSmoothingReach = 2;  // offsets -2 .. 2 of the unit Gaussian
// Compared with the highest smoothed bin; below it the window counts as having no gradient.
constexpr double kEmptyHistogram = 0.00001;
constexpr double kMinModeSeparation = 0.3;  // radians
constexpr double kMinGradient = 0.1;        // weaker pixels take no part
// For unit vectors 0.25 is the cosine of about 75.5 degrees, so the pixel's edge may deviate from
// the tested direction by about 14.5 degrees.
constexpr double kEdgeAlignment = 0.25;     // |normal . edge| below this: pixel on that edge
constexpr double kEdgeLineDistance = 3.0;   // pixels from an edge line through the corner
constexpr double kSingularValueFloor = 1e-8;
constexpr double kMaxCornerShift = 4.0;  // pixels from the integer start

bool isZero(const cv::Point2d& p) { return p.x == 0.0 && p.y == 0.0; }

// Eigenvector of the smaller eigenvalue of a symmetric 2 x 2 matrix, as
// cv::eigen returns it.
cv::Point2d minorEigenvector(const cv::Matx22d& a) {
  cv::Mat values;
  cv::Mat vectors;
  cv::eigen(cv::Mat(a), values, vectors);
  return cv::Point2d(vectors.at<double>(1, 0), vectors.at<double>(1, 1));
}

// Works on pixel indices, so the starting point is truncated to integers and the window is clipped
// at the image border. The parallel caller relies on this method writing to nothing but its own
// corner.
void refineCorner(const cv::Mat& du, const cv::Mat& dv, const cv::Mat& angle, const cv::Mat& weight,
                  Corner& corner, double radius) {
  const int cu = static_cast<int>(corner.point.x);
  const int cv = static_cast<int>(corner.point.y);
  const int r = static_cast<int>(radius);
  const int x0 = std::max(0, cu - r);
  const int x1 = std::min(du.cols - 1, cu + r);
  const int y0 = std::max(0, cv - r);
  const int y1 = std::min(du.rows - 1, cv + r);
  if (x0 > x1 || y0 > y1) return;
  const cv::Rect window(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  edgeOrientations(angle(window), weight(window), corner);
  // The histogram step leaves the directions as they were when it finds no usable pair, so zeros
  // here mean failure and the position stays unchanged.
  if (isZero(corner.dir1) || isZero(corner.dir2)) return;

  // Direction refinement: structure tensor of the pixels lying on each edge.
  cv::Matx22d a1 = cv::Matx22d::zeros();
  cv::Matx22d a2 = cv::Matx22d::zeros();
  for (int u = x0; u <= x1; ++u) {
    for (int v = y0; v <= y1; ++v) {
      const double w = weight.at<double>(v, u);
      // Also keeps the division by w below away from zero.
      if (w < kMinGradient) continue;
      const cv::Point2d g(du.at<double>(v, u), dv.at<double>(v, u));
      const cv::Point2d o = g / w;
      const cv::Matx22d h(g.x * g.x, g.x * g.y, g.y * g.x, g.y * g.y);
      // The normal of a pixel on an edge is nearly perpendicular to that edge, hence a small dot
      // product. The two tests are independent, so a pixel can count for both edges.
      if (std::abs(o.dot(corner.dir1)) < kEdgeAlignment) a1 += h;
      if (std::abs(o.dot(corner.dir2)) < kEdgeAlignment) a2 += h;
    }
  }
  corner.dir1 = minorEigenvector(a1);
  corner.dir2 = minorEigenvector(a2);

  // Position refinement: least-squares meeting point of the edge lines.
  cv::Matx22d gMat = cv::Matx22d::zeros();
  // Each accepted pixel p with gradient g asks the corner q to satisfy g . (q - p) = 0. Summing
  // the squares gives the normal equations gMat * q = b, with gMat the sum of g g^T and b the sum
  // of g g^T p.
  cv::Vec2d b(0, 0);
  for (int u = x0; u <= x1; ++u) {
    for (int v = y0; v <= y1; ++v) {
      const double w = weight.at<double>(v, u);
      // The starting pixel is left out: its offset is zero, which puts it on both lines whatever
      // their directions.
      if (w < kMinGradient || (u == cu && v == cv)) continue;
      const cv::Point2d rel(u - cu, v - cv);
      const double d1 = distanceFromLine(rel, corner.dir1);
      const double d2 = distanceFromLine(rel, corner.dir2);
      const cv::Point2d g(du.at<double>(v, u), dv.at<double>(v, u));
      const cv::Point2d o = g / w;
      if ((d1 < kEdgeLineDistance && std::abs(o.dot(corner.dir1)) < kEdgeAlignment) ||
          (d2 < kEdgeLineDistance && std::abs(o.dot(corner.dir2)) < kEdgeAlignment)) {
        const cv::Matx22d h(g.x * g.x, g.x * g.y, g.y * g.x, g.y * g.y);
        gMat += h;
        b += h * cv::Vec2d(u, v);
      }
    }
  }
  cv::Mat singular;
  cv::SVD::compute(cv::Mat(gMat), singular, cv::SVD::NO_UV);
  // Counts the rank. Gradients of a single direction give rank 1, where the point could slide
  // along the edge and the system has no unique solution.
  const int strong = cv::countNonZero(singular > kSingularValueFloor);
  if (strong == 2) {
    const cv::Point2d old = corner.point;
    cv::Mat p;
    cv::solve(cv::Mat(gMat), cv::Mat(b), p, cv::DECOMP_LU);
    corner.point = cv::Point2d(p.at<double>(0), p.at<double>(1));
    const cv::Point2d shift = corner.point - old;
    // The new point is already stored at this stage; only the zeroed directions tell the caller to
    // reject it.
    if (std::sqrt(shift.x * shift.x + shift.y * shift.y) >= kMaxCornerShift) {
      corner.dir1 = cv::Point2d(0, 0);
      corner.dir2 = cv::Point2d(0, 0);
    }
  } else {
    corner.dir1 = cv::Point2d(0, 0);
    corner.dir2 = cv::Point2d(0, 0);
  }
}

}  // namespace

void getImageGradient(const cv::Mat& image, cv::Mat& du, cv::Mat& dv, cv::Mat& angle,
                      cv::Mat& weight) {
  // filter2D correlates, so rotating the kernel by 180 degrees yields a convolution. A ramp rising
  // by 1 per pixel to the right therefore gives du = -8. The sign does not matter to the
  // refinement, which uses gradient products, absolute dot products and angles modulo pi.
  const cv::Mat kernel = (cv::Mat_<double>(3, 3) << -1, 0, 1, -2, 0, 2, -1, 0, 1);
  cv::Mat flippedU;
  cv::Mat flippedV;
  cv::flip(kernel, flippedU, -1);
  cv::flip(kernel.t(), flippedV, -1);
  cv::filter2D(image, du, -1, flippedU, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
  cv::filter2D(image, dv, -1, flippedV, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
  cv::cartToPolar(du, dv, weight, angle, false);
  angle.forEach<double>([](double& a, const int*) {
    if (a > kPi) a -= kPi;
  });
}

void edgeOrientations(const cv::Mat& anglePatch, const cv::Mat& weightPatch, Corner& corner) {
  // Gradient normals become edge directions modulo pi on the fly, so the
  // patches (views into the full images) stay unchanged.
  const double binWidth = kPi / kHistogramBins;
  std::vector<double> histogram(kHistogramBins, 0.0);
  for (int y = 0; y < anglePatch.rows; ++y) {
    const double* a = anglePatch.ptr<double>(y);
    const double* w = weightPatch.ptr<double>(y);
    for (int x = 0; x < anglePatch.cols; ++x) {
      double edge = a[x] + kPi / 2;
      if (edge > kPi) edge -= kPi;
      // A gradient angle of 0 becomes an edge at pi/2 and lands in bin 16 of 32. An edge of
      // exactly pi would give bin 32, which the clamp puts into bin 31.
      const int bin =
          std::clamp(static_cast<int>(std::floor(edge / binWidth)), 0, kHistogramBins - 1);
      histogram[bin] += w[x];
    }
  }
  const std::vector<HistogramMode> modes = histogramModes(histogram);
  if (modes.size() < 2) return;
  double d = modes[0].first * binWidth;
  double e = modes[1].first * binWidth;
  if (d > e) std::swap(d, e);
  // Directions repeat after pi, so the gap is also measured across the wrap. Bins 1 and 31 are 30
  // bins apart one way but 2 the other, about 0.196 rad, and are rejected; 4 bins, about 0.39 rad,
  // is the smallest gap that passes.
  const double delta = std::min(e - d, d + kPi - e);
  if (delta <= kMinModeSeparation) return;
  corner.dir1 = cv::Point2d(std::cos(d), std::sin(d));
  corner.dir2 = cv::Point2d(std::cos(e), std::sin(e));
}

std::vector<HistogramMode> histogramModes(const std::vector<double>& histogram) {
  const int n = static_cast<int>(histogram.size());
  std::vector<HistogramMode> modes;
  if (n == 0) return modes;
  std::vector<double> smoothed(n, 0.0);
  for (int k = 0; k < n; ++k) {
    for (int j = -kSmoothingReach; j <= kSmoothingReach; ++j) {
      const double phi = std::exp(-(j * j) / 2.0) / std::sqrt(2 * kPi);
      // The double modulo keeps negative indices in range: for k = 0 and j = -2 it reads bin 30 of
      // 32.
      smoothed[k] += phi * histogram[((k + j) % n + n) % n];
    }
  }
  if (*std::max_element(smoothed.begin(), smoothed.end()) < kEmptyHistogram) return modes;
  for (int k = 0; k < n; ++k) {
    const double s = smoothed[k];
    // Strict on both sides, so a flat histogram has no modes.
    if (s > smoothed[(k + n - 1) % n] && s > smoothed[(k + 1) % n]) modes.emplace_back(k, s);
  }
  std::stable_sort(modes.begin(), modes.end(), [](const HistogramMode& a, const HistogramMode& b) {
    return a.second > b.second;
  });
  return modes;
}

void refineCornerPositions(const cv::Mat& du, const cv::Mat& dv, const cv::Mat& angle,
                           const cv::Mat& weight, CornerList& corners, double radius) {
  // Corners are independent of one another: refine them in parallel.
  cv::parallel_for_(cv::Range(0, static_cast<int>(corners.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i)
      refineCorner(du, dv, angle, weight, corners[i], radius);
  });
}

}  // namespace libQuorvel::cbdetect
