#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detection/circles/SubpixelEdges.h"
#include "support/RenderCircles.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// The circle targets' edge settings and their thresholds on the gradient scale.
constexpr double kSigma = 1.0;
constexpr int kLow = 20, kHigh = 40;
constexpr int kLowScaled = kLow * kDerivativeKernelGain,
              kHighScaled = kHigh * kDerivativeKernelGain;

cv::Mat renderedCircles(double tilt, double noise) {
  CircleGridLayout layout;
  layout.asymmetric = true;
  layout.rows = 5;
  layout.columns = 3;
  const cv::Size2d extent = circleGridExtent(layout);
  RenderSettings settings;
  settings.width = 320;
  settings.height = 240;
  settings.blurSigma = 0.8;
  settings.noiseSigma = noise;
  return renderPlane(circleGridPattern(layout),
                     viewHomography(extent.width, extent.height, {settings.width, settings.height},
                                    tilt, 0.3, 0.2),
                     settings);
}

cv::Mat smoothedNoise() {
  cv::Mat noise(120, 160, CV_8U);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
  return noise;
}

cv::Mat verticalStep(int rows, int cols, int firstBright) {
  cv::Mat image = cv::Mat::zeros(rows, cols, CV_8U);
  image.colRange(firstBright, cols).setTo(255);
  return image;
}

}  // namespace

TEST(SubpixelEdges, DerivativeKernelOfSigmaOne) {
  const cv::Mat kernel = derivativeKernel(1.0);
  ASSERT_EQ(kernel.type(), CV_16S);
  ASSERT_EQ(kernel.total(), 7u);
  const short expected[7] = {-5, -38, -85, 0, 85, 38, 5};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(kernel.at<short>(i), expected[i]) << "tap " << i;
}

// With the same gradients and thresholds the edge map is the library's Canny
// with the Euclidean magnitude.
TEST(SubpixelEdges, EdgeMapEqualsCanny) {
  const struct {
    const char* name;
    cv::Mat image;
  } cases[] = {
      {"circles head-on", renderedCircles(0.0, 0.0)},
      {"circles tilted, noisy", renderedCircles(1.0, 3.0)},
      {"smoothed noise", smoothedNoise()},
      {"vertical step", verticalStep(20, 30, 11)},
  };
  for (const auto& c : cases) {
    cv::Mat edges, dx, dy, reference;
    detectEdges(c.image, kSigma, kLow, kHigh, edges, dx, dy);
    cv::Canny(dx, dy, reference, kLowScaled, kHighScaled, true);
    EXPECT_GT(cv::countNonZero(edges), 0) << c.name;
    EXPECT_EQ(cv::countNonZero(edges != reference), 0) << c.name;
  }
}

TEST(SubpixelEdges, VerticalStepGivesTheLastDarkColumn) {
  cv::Mat edges, dx, dy;
  detectEdges(verticalStep(16, 24, 10), kSigma, kLow, kHigh, edges, dx, dy);
  EXPECT_EQ(dx.at<short>(8, 9), dx.at<short>(8, 10));
  for (int x = 0; x < edges.cols; ++x) {
    EXPECT_EQ(cv::countNonZero(edges.col(x)), x == 9 ? edges.rows : 0) << "column " << x;
  }
}

// Hand-made gradients: lone horizontal maxima in a zero field.
TEST(SubpixelEdges, HysteresisThresholds) {
  const auto run = [](const std::vector<std::pair<cv::Point, cv::Vec2s>>& gradients) {
    cv::Mat dx = cv::Mat::zeros(7, 9, CV_16S), dy = cv::Mat::zeros(7, 9, CV_16S);
    for (const auto& [p, g] : gradients) dx.at<short>(p) = g[0], dy.at<short>(p) = g[1];
    cv::Mat edges = cv::Mat::zeros(dx.size(), CV_8U);
    hysteresisEdges(dx, dy, kLowScaled, kHighScaled, edges);
    return edges;
  };
  const short high = kHighScaled, above = kHighScaled + 1, weak = kLowScaled + 1;

  // Exactly the high threshold does not start an edge ...
  EXPECT_EQ(run({{{4, 3}, {high, 0}}}).at<uchar>(3, 4), 0);
  // ... but joins one through a neighbour above it.
  const cv::Mat joined = run({{{4, 2}, {above, 0}}, {{4, 3}, {high, 0}}, {{5, 4}, {weak, 0}}});
  EXPECT_EQ(joined.at<uchar>(2, 4), 255);
  EXPECT_EQ(joined.at<uchar>(3, 4), 255);
  EXPECT_EQ(joined.at<uchar>(4, 5), 255);
  // A weak maximum alone is no edge.
  EXPECT_EQ(run({{{4, 3}, {weak, 0}}}).at<uchar>(3, 4), 0);
}

// Gradients near the 16-bit limits: squared magnitudes reach 2^31 and the
// 67.5 degree sector test multiplies |dx| by 79109; both need 64 bits.
TEST(SubpixelEdges, HysteresisWithoutOverflow) {
  cv::Mat dx = cv::Mat::zeros(5, 5, CV_16S), dy = cv::Mat::zeros(5, 5, CV_16S);
  // A diagonal gradient of squared magnitude 2^31 at (1, 1).
  dx.at<short>(1, 1) = -32768, dy.at<short>(1, 1) = -32768;
  // A gradient at 47.5 degrees (diagonal sector) at (3, 3) whose vertical
  // neighbours are stronger: only the diagonal test makes it a maximum.
  dx.at<short>(3, 3) = 30000, dy.at<short>(3, 3) = 32767;
  dx.at<short>(2, 3) = -32768, dy.at<short>(2, 3) = 32767;
  cv::Mat edges = cv::Mat::zeros(dx.size(), CV_8U);
  hysteresisEdges(dx, dy, kLowScaled, kHighScaled, edges);
  EXPECT_EQ(edges.at<uchar>(1, 1), 255);
  EXPECT_EQ(edges.at<uchar>(3, 3), 255);
}

TEST(SubpixelEdges, FlatNeighbourhoodKeepsItsPixel) {
  const cv::Mat dx(5, 5, CV_16S, cv::Scalar(300)), dy(5, 5, CV_16S, cv::Scalar(400));
  std::vector<Point2> positions;
  std::vector<double> angles, strengths;
  subpixelEdgePoints({{2, 2}, {0, 4}}, dx, dy, positions, angles, strengths);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].x, 2.0);
  EXPECT_EQ(positions[0].y, 2.0);
  EXPECT_EQ(positions[1].x, 0.0);
  EXPECT_EQ(positions[1].y, 4.0);
  EXPECT_DOUBLE_EQ(strengths[0], 500.0 / kDerivativeKernelGain);
  subpixelEdgePoints({}, dx, dy, positions, angles, strengths);
  EXPECT_TRUE(positions.empty() && angles.empty() && strengths.empty());
}

// The sub-pixel points of a rendered disc lie closer to its true circle than
// the edge pixels, by far where the edge runs along a pixel axis.
TEST(SubpixelEdges, PointsOfARenderedDiscLieOnItsCircle) {
  const double radius = 17.3;
  const cv::Point2d centre(40.37, 38.81);
  RenderSettings settings;
  settings.width = 80;
  settings.height = 80;
  settings.blurSigma = 0.8;
  const Pattern disc = [&](double X, double Y) {
    return std::hypot(X - centre.x, Y - centre.y) < radius ? 0.0 : 1.0;
  };
  const cv::Mat image = renderPlane(disc, cv::Matx33d::eye(), settings);
  cv::Mat edges, dx, dy;
  detectEdges(image, kSigma, kLow, kHigh, edges, dx, dy);
  std::vector<cv::Point> pixels;
  cv::findNonZero(edges, pixels);
  ASSERT_GT(pixels.size(), 80u);
  std::vector<Point2> positions;
  std::vector<double> angles, strengths;
  subpixelEdgePoints(pixels, dx, dy, positions, angles, strengths);

  double pixelError = 0, subpixelError = 0, axisError = 0;
  int axisCount = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const double ex = pixels[i].x - centre.x, ey = pixels[i].y - centre.y;
    pixelError += std::abs(std::hypot(ex, ey) - radius);
    const double e =
        std::abs(std::hypot(positions[i].x - centre.x, positions[i].y - centre.y) - radius);
    subpixelError += e;
    // Within about 10 degrees of a pixel axis.
    if (std::min(std::abs(ex), std::abs(ey)) < 0.18 * std::hypot(ex, ey))
      axisError += e, ++axisCount;
    EXPECT_GE(angles[i], 0.0);
    EXPECT_LT(angles[i], 2 * CV_PI);
  }
  pixelError /= pixels.size();
  subpixelError /= pixels.size();
  ASSERT_GT(axisCount, 8);
  EXPECT_LT(subpixelError, 0.7 * pixelError);
  EXPECT_LT(axisError / axisCount, 0.1);
}

// Straight edges at angles between the pixel axes: the sub-pixel points of
// the pixels that the fit moves lie on the true edge, at least one for every
// diagonal step along it. A normal taken along the edge (a wrong sign of the
// fit's xy term) moves the points of a slanted edge sideways or not at all.
TEST(SubpixelEdges, PointsOfSlantedEdgesLieOnTheEdge) {
  for (const double degrees : {30.0, 45.0, 60.0, 120.0, 135.0}) {
    SCOPED_TRACE(testing::Message() << "edge normal at " << degrees << " degrees");
    const double angle = degrees * CV_PI / 180;
    const cv::Point2d normal(std::cos(angle), std::sin(angle)), through(32.3, 31.8);
    const Pattern halfPlane = [&](double X, double Y) {
      return (X - through.x) * normal.x + (Y - through.y) * normal.y < 0 ? 0.0 : 1.0;
    };
    RenderSettings settings;
    settings.width = 64;
    settings.height = 64;
    settings.blurSigma = 0.8;
    const cv::Mat image = renderPlane(halfPlane, cv::Matx33d::eye(), settings);
    cv::Mat edges, dx, dy;
    detectEdges(image, kSigma, kLow, kHigh, edges, dx, dy);
    std::vector<cv::Point> pixels;
    cv::findNonZero(edges(cv::Rect(8, 8, 48, 48)), pixels);
    for (cv::Point& p : pixels) p += cv::Point(8, 8);
    ASSERT_GT(pixels.size(), 40u);
    std::vector<Point2> positions;
    std::vector<double> angles, strengths;
    subpixelEdgePoints(pixels, dx, dy, positions, angles, strengths);
    double worst = 0;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      if (positions[i].x == pixels[i].x && positions[i].y == pixels[i].y) continue;
      ++moved;
      const double d =
          (positions[i].x - through.x) * normal.x + (positions[i].y - through.y) * normal.y;
      worst = std::max(worst, std::abs(d));
    }
    EXPECT_GT(moved, 40u);
    EXPECT_LT(worst, 0.05);
  }
}
