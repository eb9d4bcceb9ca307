#include "detection/FeatureCovariance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/NumericRoutines.h"
#include "model/Geometry.h"

namespace libQuorvel {

namespace {

constexpr int kSobelAperture = 3;
constexpr int kTensorKernel = 11;  // sigma 2.0, derived by the library from the size
constexpr int kBorder = cv::BORDER_REFLECT_101;
// Ellipse axes are the variances times 1e6 * sqrt(5.991), the 95 % quantile of
// chi-square with two degrees of freedom: clear corners draw small ellipses.
constexpr double kEllipseScale = 2447651.9360399265;
// Longest drawn axis, in image diagonals: longer ellipses cross the whole
// image anyway, and the library's fixed-point drawing overflows far beyond.
constexpr double kMaxAxisPerDiagonal = 2.0;
const cv::Scalar kEllipseColour(0, 0, 255);  // red, in blue-green-red order
const char* const kDebugFileName = "covars.png";

PixelCovariance undetermined() {
  const double inf = std::numeric_limits<double>::infinity();
  return {inf, inf, 0.0};
}

bool isFinite(const PixelCovariance& c) {
  return std::isfinite(c.xx) && std::isfinite(c.yy) && std::isfinite(c.xy);
}

// The inverse of [[sxx, sxy], [sxy, syy]]; undetermined when it is singular.
PixelCovariance invertTensor(double sxx, double syy, double sxy) {
  const double det = sxx * syy - sxy * sxy;
  if (!(det > 0.0)) return undetermined();
  const PixelCovariance c{syy / det, sxx / det, -sxy / det};
  return isFinite(c) ? c : undetermined();
}

void computeCovariances(const cv::Mat& grey, const PointList& points,
                        std::vector<PixelCovariance>& covariances) {
  cv::Mat gx, gy;
  cv::Sobel(grey, gx, CV_32F, 1, 0, kSobelAperture, 1.0, 0.0, kBorder);
  cv::Sobel(grey, gy, CV_32F, 0, 1, kSobelAperture, 1.0, 0.0, kBorder);
  const cv::Size kernel(kTensorKernel, kTensorKernel);
  cv::Mat sxx, syy, sxy;
  cv::GaussianBlur(gx.mul(gx), sxx, kernel, 0.0, 0.0, kBorder);
  cv::GaussianBlur(gy.mul(gy), syy, kernel, 0.0, 0.0, kBorder);
  cv::GaussianBlur(gy.mul(gx), sxy, kernel, 0.0, 0.0, kBorder);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const cv::Point2d p(points[i].x, points[i].y);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    covariances[i] = invertTensor(sampleBilinearReplicate(sxx, p), sampleBilinearReplicate(syy, p),
                                  sampleBilinearReplicate(sxy, p));
  }
}

void drawCovariances(const cv::Mat& grey, const PointList& points,
                     const std::vector<PixelCovariance>& covariances, const std::string& path) {
  cv::Mat canvas;
  cv::cvtColor(grey, canvas, cv::COLOR_GRAY2BGR);
  const double maxAxis = kMaxAxisPerDiagonal * std::hypot(grey.cols, grey.rows);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PixelCovariance& c = covariances[i];
    if (!isFinite(c) || !std::isfinite(points[i].x) || !std::isfinite(points[i].y)) continue;
    const double mean = (c.xx + c.yy) / 2;
    const double spread = std::sqrt(std::max(0.0, mean * mean - (c.xx * c.yy - c.xy * c.xy)));
    const double major = std::min(kEllipseScale * (mean + spread), maxAxis);
    const double minor = std::min(kEllipseScale * (mean - spread), maxAxis);
    if (!(minor >= 0.0)) continue;
    // Direction of the major axis; any direction for a circle.
    const double angle = 0.5 * std::atan2(2 * c.xy, c.xx - c.yy) * 180.0 / kPi;
    const cv::RotatedRect box(
        cv::Point2f(static_cast<float>(points[i].x), static_cast<float>(points[i].y)),
        cv::Size2f(static_cast<float>(major), static_cast<float>(minor)),
        static_cast<float>(angle));
    cv::ellipse(canvas, box, kEllipseColour, 1, cv::LINE_8);
  }
  cv::imwrite(path, canvas);
}

}  // namespace

void computeFeatureCovariance(const GreyImage& image, const PointList& points,
                              std::vector<PixelCovariance>& covariances,
                              const std::string& debugFolder) {
  covariances.assign(points.size(), undetermined());
  try {
    const cv::Mat grey = imageView(image);
    if (grey.empty()) return;
    computeCovariances(grey, points, covariances);
    if (!debugFolder.empty()) {
      drawCovariances(grey, points, covariances, debugFolder + "/" + kDebugFileName);
    }
  } catch (const std::exception&) {
    // Out of memory, or the debug image could not be written: the
    // covariances computed so far stand, the rest stay undetermined.
  }
}

}  // namespace libQuorvel
