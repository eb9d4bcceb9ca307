// Feature covariance from the structure tensor, on rendered corners, edges
// and flat patches.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "detection/FeatureCovariance.h"
#include "support/Render.h"

using namespace libQuorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

constexpr double kDegree = CV_PI / 180.0;

GreyImage render(const Pattern& pattern, double black, double white, double noise) {
  RenderSettings settings;
  settings.width = 64;
  settings.height = 64;
  settings.black = black;
  settings.white = white;
  settings.noiseSigma = noise;
  settings.blurSigma = 0.7;
  return toGreyImage(renderPlane(pattern, cv::Matx33d::eye(), settings));
}

// Four quadrants meeting at (32.3, 31.6).
const Pattern corner = [](double X, double Y) { return ((X < 32.3) == (Y < 31.6)) ? 0.0 : 1.0; };
// A straight edge through (32, 32) at 30 degrees to the x axis.
const double edgeAngle = 30 * kDegree;
const Pattern edge = [](double X, double Y) {
  return (-(X - 32) * std::sin(edgeAngle) + (Y - 32) * std::cos(edgeAngle)) < 0 ? 0.0 : 1.0;
};

double trace(const PixelCovariance& c) { return c.xx + c.yy; }

// Eigen decomposition of the 2 x 2 covariance: larger over smaller
// eigenvalue, and the direction of the larger one in radians.
void principalAxes(const PixelCovariance& c, double& elongation, double& angle) {
  const double mean = (c.xx + c.yy) / 2;
  const double spread = std::sqrt(mean * mean - (c.xx * c.yy - c.xy * c.xy));
  elongation = (mean + spread) / (mean - spread);
  angle = 0.5 * std::atan2(2 * c.xy, c.xx - c.yy);
}

// Runs a callable with a fresh, empty current directory.
template <typename Body>
void inEmptyDirectory(const fs::path& dir, Body body) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  body();
  fs::current_path(previous);
}

}  // namespace

TEST(FeatureCovariance, EdgesGiveCovariancesLongAlongTheEdge) {
  const GreyImage image = render(edge, 20, 235, 2.0);
  const GreyImage cornerImage = render(corner, 20, 235, 2.0);
  std::vector<PixelCovariance> onEdge, atCorner;
  computeFeatureCovariance(image, {{32.0, 32.0}}, onEdge);
  computeFeatureCovariance(cornerImage, {{32.3, 31.6}}, atCorner);
  double elongation = 0, angle = 0;
  principalAxes(onEdge[0], elongation, angle);
  EXPECT_GT(elongation, 20.0);
  EXPECT_NEAR(std::remainder(angle - edgeAngle, CV_PI), 0.0, 3 * kDegree);
  principalAxes(atCorner[0], elongation, angle);
  EXPECT_LT(elongation, 1.5);
  EXPECT_LT(trace(atCorner[0]), trace(onEdge[0]) / 10);
}

TEST(FeatureCovariance, ShrinksWithContrastSquared) {
  std::vector<PixelCovariance> low, high;
  computeFeatureCovariance(render(corner, 100, 155, 0.0), {{32.3, 31.6}}, low);
  computeFeatureCovariance(render(corner, 20, 235, 0.0), {{32.3, 31.6}}, high);
  const double expected = std::pow((235.0 - 20.0) / (155.0 - 100.0), 2);
  EXPECT_NEAR(trace(low[0]) / trace(high[0]), expected, 0.1 * expected);
}

// A flat patch has a singular structure tensor: the position is undetermined
// in every direction. That must be stated as infinite variance, not NaN, and
// must not break the debug drawing.
TEST(FeatureCovariance, FlatPatchesGiveInfiniteVarianceNeverNaN) {
  const GreyImage flat = render([](double, double) { return 0.5; }, 20, 235, 0.0);
  const PointList points = {{10, 10}, {32.5, 20.25}, {-5, 100}, {63, 0}};
  const fs::path dir = fs::temp_directory_path() / "quorvel_covariance_flat";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<PixelCovariance> covariances(1);
  EXPECT_NO_THROW(computeFeatureCovariance(flat, points, covariances, dir.string()));
  ASSERT_EQ(covariances.size(), points.size());
  for (const PixelCovariance& c : covariances) {
    EXPECT_TRUE(std::isinf(c.xx) && c.xx > 0);
    EXPECT_TRUE(std::isinf(c.yy) && c.yy > 0);
    EXPECT_EQ(c.xy, 0.0);
  }
  EXPECT_TRUE(fs::exists(dir / "covars.png"));
  fs::remove_all(dir);
}

TEST(FeatureCovariance, DebugImageOnlyInTheNamedFolder) {
  const GreyImage image = render(corner, 20, 235, 2.0);
  // A corner, a flat patch and an axis-aligned edge point (xy = 0).
  const PointList points = {{32.3, 31.6}, {8, 8}, {32.3, 10}};
  const fs::path dir = fs::temp_directory_path() / "quorvel_covariance_cwd";
  inEmptyDirectory(dir, [&] {
    std::vector<PixelCovariance> covariances;
    computeFeatureCovariance(image, points, covariances);
    EXPECT_TRUE(fs::is_empty(fs::current_path()));

    computeFeatureCovariance(image, points, covariances, (dir / "debug").string());
    EXPECT_TRUE(fs::is_empty(fs::current_path()));  // a missing folder is not created
    fs::create_directory(dir / "debug");
    computeFeatureCovariance(image, points, covariances, (dir / "debug").string());
    const cv::Mat drawn = cv::imread((dir / "debug" / "covars.png").string(), cv::IMREAD_COLOR);
    ASSERT_EQ(drawn.size(), cv::Size(64, 64));
    int red = 0;
    for (auto it = drawn.begin<cv::Vec3b>(); it != drawn.end<cv::Vec3b>(); ++it) {
      red += *it == cv::Vec3b(0, 0, 255);
    }
    EXPECT_GT(red, 0);
  });
  fs::remove_all(dir);
}
