#include "detection/circles/SubpixelEdges.h"

#include "model/Geometry.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

namespace libQuorvel {

namespace {

constexpr double kTwoPi = 2.0 * kPi;

// Kernel half-width in standard deviations.
constexpr double kKernelSpanSigmas = 3.0;

// Direction sectors of the suppression, in fixed point: |dy| << 15 compared
// with tan(22.5 deg) and tan(67.5 deg) times |dx| << 15.
constexpr int kTangentShift = 15;
constexpr std::int64_t kTan22 = 13573;
constexpr std::int64_t kTan67 = 79109;

// Hysteresis states of a pixel.
enum PixelState : std::uint8_t { kCandidate = 0, kNotEdge = 1, kEdge = 2 };

constexpr std::size_t kMinStackReserve = 1024;
constexpr std::uint8_t kEdgeValue = 255;

}  // namespace

cv::Mat derivativeKernel(double sigma) {
  const int half = sigma > 0.0 ? static_cast<int>(std::nearbyint(kKernelSpanSigmas * sigma)) : 0;
  if (half < 1) return cv::Mat::zeros(1, 1, CV_16S);
  const float s = static_cast<float>(sigma);
  std::vector<float> taps(2 * half + 1, 0.0f);
  float sum = 0.0f;
  for (int c = 1; c <= half; ++c) {
    const float cf = static_cast<float>(c);
    const float g = -cf * std::exp(-(cf * cf) / (2.0f * s * s));
    taps[half + c] = g;
    taps[half - c] = -g;
    sum += g;
  }
  const float scale = static_cast<float>(kDerivativeKernelGain) / sum;
  cv::Mat kernel(2 * half + 1, 1, CV_16S);
  for (int i = 0; i < kernel.rows; ++i)
    kernel.at<short>(i) = cv::saturate_cast<short>(taps[i] * scale);
  return kernel;
}

void detectEdges(const cv::Mat& image, double sigma, int low, int high, cv::Mat& edges, cv::Mat& dx,
                 cv::Mat& dy) {
  cv::Mat kernel;
  derivativeKernel(sigma).convertTo(kernel, CV_32F);
  // Smoothing along the edge with the Gaussian of the same sigma (unit sum,
  // so the thresholds keep their scale). Without it every gradient sees the
  // noise of a single row or column, and the sub-pixel positions along a
  // noisy edge scatter several times more.
  const cv::Mat smooth = sigma > 0.0 && kernel.rows > 1
                             ? cv::getGaussianKernel(kernel.rows, sigma, CV_32F)
                             : cv::Mat::ones(1, 1, CV_32F);
  cv::sepFilter2D(image, dx, CV_16S, kernel, smooth, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
  cv::sepFilter2D(image, dy, CV_16S, smooth, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
  edges = cv::Mat::zeros(image.size(), CV_8U);
  hysteresisEdges(dx, dy, low * kDerivativeKernelGain, high * kDerivativeKernelGain, edges);
}

void hysteresisEdges(const cv::Mat& dx, const cv::Mat& dy, int lowThreshold, int highThreshold,
                     cv::Mat& edges) {
  CV_Assert(dx.type() == CV_16S && dy.type() == CV_16S && dx.size() == dy.size());
  CV_Assert(edges.type() == CV_8U && edges.size() == dx.size());
  const int rows = dx.rows, cols = dx.cols;
  if (rows == 0 || cols == 0) return;

  // Squared magnitudes and states with a one-pixel frame (magnitude 0, not an
  // edge), so the neighbour tests need no bounds checks. Squares of 16-bit
  // values reach 2^31: summed in 64 bits, stored unsigned.
  const int stride = cols + 2;
  std::vector<std::uint32_t> magnitude(static_cast<std::size_t>(rows + 2) * stride, 0);
  std::vector<std::uint8_t> state(magnitude.size(), kNotEdge);
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const short* gx = dx.ptr<short>(y);
      const short* gy = dy.ptr<short>(y);
      std::uint32_t* m = &magnitude[static_cast<std::size_t>(y + 1) * stride + 1];
      for (int x = 0; x < cols; ++x) {
        m[x] =
            static_cast<std::uint32_t>(std::int64_t{gx[x]} * gx[x] + std::int64_t{gy[x]} * gy[x]);
      }
    }
  });

  const std::int64_t low = std::int64_t{lowThreshold} * lowThreshold;
  const std::int64_t high = std::int64_t{highThreshold} * highThreshold;
  std::vector<std::size_t> stack;
  stack.reserve(std::max(kMinStackReserve, static_cast<std::size_t>(rows) * cols / 10));

  for (int y = 0; y < rows; ++y) {
    const short* gx = dx.ptr<short>(y);
    const short* gy = dy.ptr<short>(y);
    bool seededRun = false;  // a seed since the last non-edge pixel of this row
    for (int x = 0; x < cols; ++x) {
      const std::size_t i = static_cast<std::size_t>(y + 1) * stride + x + 1;
      const std::int64_t m = magnitude[i];
      bool maximum = false;
      if (m > low) {
        const std::int64_t ax = std::abs(int{gx[x]});
        const std::int64_t ay = std::int64_t{std::abs(int{gy[x]})} << kTangentShift;
        if (ay < kTan22 * ax) {
          maximum = m > magnitude[i - 1] && m >= magnitude[i + 1];
        } else if (ay > kTan67 * ax) {
          maximum = m > magnitude[i - stride] && m >= magnitude[i + stride];
        } else {
          const std::ptrdiff_t s = (gx[x] < 0) != (gy[x] < 0) ? -1 : 1;
          maximum = m > magnitude[i - stride - s] && m > magnitude[i + stride + s];
        }
      }
      if (!maximum) {
        state[i] = kNotEdge;
        seededRun = false;
      } else if (!seededRun && m > high && state[i - stride] != kEdge) {
        state[i] = kEdge;
        stack.push_back(i);
        seededRun = true;
      } else {
        state[i] = kCandidate;
      }
    }
  }

  const std::ptrdiff_t neighbours[8] = {-stride - 1, -stride,    -stride + 1, -1,
                                        1,           stride - 1, stride,      stride + 1};
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    for (const std::ptrdiff_t d : neighbours) {
      const std::size_t j = i + d;
      if (state[j] == kCandidate) {
        state[j] = kEdge;
        stack.push_back(j);
      }
    }
  }

  for (int y = 0; y < rows; ++y) {
    std::uint8_t* out = edges.ptr<std::uint8_t>(y);
    const std::uint8_t* s = &state[static_cast<std::size_t>(y + 1) * stride + 1];
    for (int x = 0; x < cols; ++x) {
      if (s[x] == kEdge) out[x] = kEdgeValue;
    }
  }
}

std::array<double, 9> neighbourMagnitudes(const cv::Mat& dx, const cv::Mat& dy,
                                          const cv::Point& point, int cols, int rows) {
  const int xs[3] = {point.x > 0 ? point.x - 1 : point.x, point.x,
                     point.x + 1 < cols ? point.x + 1 : point.x};
  const int ys[3] = {point.y > 0 ? point.y - 1 : point.y, point.y,
                     point.y + 1 < rows ? point.y + 1 : point.y};
  std::array<double, 9> m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const double gx = dx.at<short>(ys[r], xs[c]);
      const double gy = dy.at<short>(ys[r], xs[c]);
      m[3 * r + c] = std::sqrt(gx * gx + gy * gy);
    }
  }
  return m;
}

void subpixelEdgePoints(const std::vector<cv::Point>& points, const cv::Mat& dx, const cv::Mat& dy,
                        std::vector<Point2>& positions, std::vector<double>& angles,
                        std::vector<double>& strengths) {
  positions.resize(points.size());
  angles.resize(points.size());
  strengths.resize(points.size());
  for (std::size_t p = 0; p < points.size(); ++p) {
    const cv::Point& pt = points[p];
    const std::array<double, 9> m = neighbourMagnitudes(dx, dy, pt, dx.cols, dx.rows);

    // Least-squares quadratic k0 + kx x + ky y + kxx x^2 + kyy y^2 + q x y
    // over the 3 x 3 neighbourhood, x to the right, y downwards.
    const double k0 =
        (2 * m[1] - m[0] - m[2] + 2 * m[3] + 5 * m[4] + 2 * m[5] - m[6] + 2 * m[7] - m[8]) / 9;
    const double kx = (m[2] - m[0] - m[3] + m[5] - m[6] + m[8]) / 6;
    const double ky = (m[6] + m[7] + m[8] - m[0] - m[1] - m[2]) / 6;
    const double kxx =
        (m[0] - 2 * m[1] + m[2] + m[3] - 2 * m[4] + m[5] + m[6] - 2 * m[7] + m[8]) / 6;
    const double kyy = (m[0] + m[1] + m[2] - 2 * (m[3] + m[4] + m[5]) + m[6] + m[7] + m[8]) / 6;
    // The xy coefficient of the fit: corners (-1, -1) and (1, 1) count +1,
    // (1, -1) and (-1, 1) count -1. With the opposite sign the normal of a
    // diagonal edge comes out mirrored, along the edge, and its points do not
    // move across it.
    const double q = (m[0] - m[2] - m[6] + m[8]) / 4;

    // The Hessian [[A, q], [q, B]], diagonalised by one Jacobi rotation.
    const double a = 2 * kxx, b = 2 * kyy;
    double co = 1, si = 0, l1 = a, l2 = b;
    if (q != 0) {
      const double theta = (a - b) / (2 * q);
      double t = 1 / (std::abs(theta) + std::sqrt(theta * theta + 1));
      if (theta < 0) t = -t;
      co = 1 / std::sqrt(t * t + 1);
      si = t * co;
      l1 = a + t * q;
      l2 = b - t * q;
    }
    double lambda, nx, ny;
    const bool firstDominates =
        std::abs(l1) > std::abs(l2) || (std::abs(l1) == std::abs(l2) && l1 <= l2);
    if (firstDominates) {
      lambda = l1, nx = co, ny = si;
    } else {
      lambda = l2, nx = -si, ny = co;
    }

    // Step to the maximum of the surface along the normal.
    double u = 0;
    if (lambda < 0) u = -(nx * kx + ny * ky) / (2 * q * nx * ny + nx * nx * a + ny * ny * b);
    Point2 position{static_cast<double>(pt.x), static_cast<double>(pt.y)};
    if (std::abs(nx * u) <= 0.5 && std::abs(ny * u) <= 0.5)
      position = {pt.x + nx * u, pt.y + ny * u};
    positions[p] = position;

    double angle = std::atan2(nx, ny);
    if (angle < 0) angle += kTwoPi;
    angles[p] = angle;
    strengths[p] = k0 / kDerivativeKernelGain;
  }
}

}  // namespace libQuorvel
