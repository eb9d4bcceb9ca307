// The plane homography helper against a known matrix, and its refusals.
#include <gtest/gtest.h>

#include "model/CvPoints.h"
#include "model/PlaneHomography.h"

using namespace libQuorvel;

namespace {

// Checks a homography fit by pushing a grid of plane points through a known matrix and asking the
// helper to recover that mapping from the resulting pixels. The fits are judged by where they send
// each point, not entry by entry, and three input variants run through the same checks. The
// remaining tests cover refused input, which must leave the output matrix alone, and the
// conversions to float points that feed the helper.
Point2 mapped(const cv::Matx33d& H, double x, double y) {
  const cv::Vec3d p = H * cv::Vec3d(x, y, 1.0);
  return {p[0] / p[2], p[1] / p[2]};
}

}  // namespace

TEST(PlaneHomography, RecoversAKnownHomographyFromEveryInputForm) {
  const cv::Matx33d truth(120.0, 8.0, 300.0, -5.0, 110.0, 200.0, 0.01, -0.02, 1.0);
  std::vector<Point3> plane;
  std::vector<Point2> image;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      // Column j gives x and row i gives y; the last point (2, 1.5) has divisor 1 + 0.02 - 0.03 =
      // 0.99 and lands at u = 552 / 0.99, about 557.6.
      plane.push_back({0.5 * j, 0.5 * i, 0.0});
      image.push_back(mapped(truth, 0.5 * j, 0.5 * i));
    }
  }
  // Plane points as (x, y), as homogeneous (x, y, 1), and the RANSAC fit.
  std::vector<Point3> homogeneous = plane;
  // With z left at 0, the homogeneous form would describe points at infinity.
  for (Point3& p : homogeneous) p.z = 1.0;
  struct Case {
    const char* name;
    bool homogeneousSource;
    HomographyFit fit;
  };
  const Case cases[] = {{"plane points", false, HomographyFit::AllPoints},
                        {"homogeneous points", true, HomographyFit::AllPoints},
                        {"RANSAC", false, HomographyFit::Ransac}};
  for (const Case& c : cases) {
    cv::Matx33d H;
    const bool ok = c.homogeneousSource
                        ? findPlaneHomography(toCvPoints(homogeneous), toCvPoints(image), c.fit, H)
                        : findPlaneHomography(toCvPlanePoints(plane), toCvPoints(image), c.fit, H);
    ASSERT_TRUE(ok) << c.name;
    EXPECT_NEAR(H(2, 2), 1.0, 1e-12) << c.name;
    for (std::size_t k = 0; k < plane.size(); ++k) {
      const Point2 p = mapped(H, plane[k].x, plane[k].y);
      // The points were rounded to float, whose spacing near 557 is about 6e-5, so the match can't
      // be exact.
      EXPECT_NEAR(p.x, image[k].x, 1e-3) << c.name << " point " << k;
      EXPECT_NEAR(p.y, image[k].y, 1e-3) << c.name << " point " << k;
    }
  }
}

TEST(PlaneHomography, RefusesTooFewPointsAndLeavesTheMatrix) {
  const std::vector<Point2> three = {{0, 0}, {1, 0}, {0, 1}};
  // The 7 on the diagonal is a marker that reveals any write to H; both refusals below rely on it.
  cv::Matx33d H = cv::Matx33d::eye() * 7.0;
  EXPECT_FALSE(
      findPlaneHomography(toCvPoints(three), toCvPoints(three), HomographyFit::AllPoints, H));
  EXPECT_EQ(H(0, 0), 7.0);
  // Lists of different lengths make the library throw; the helper says false.
  const std::vector<Point2> four = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_FALSE(
      findPlaneHomography(toCvPoints(four), toCvPoints(three), HomographyFit::AllPoints, H));
  EXPECT_EQ(H(0, 0), 7.0);
}

TEST(CvPoints, ConvertsToSinglePrecisionInOrder) {
  // Floats near 1e6 are 0.0625 apart, so 1e6 + 0.3 becomes 1000000.3125.
  const std::vector<Point2> points = {{0.1, 2.5}, {-3.0, 1e6 + 0.3}};
  const std::vector<cv::Point2f> converted = toCvPoints(points);
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[0].x, 0.1f);
  EXPECT_EQ(converted[1].y, static_cast<float>(1e6 + 0.3));
  const std::vector<Point3> spatial = {{1.5, -2.0, 0.25}};
  EXPECT_EQ(toCvPoints(spatial)[0], cv::Point3f(1.5f, -2.0f, 0.25f));
  EXPECT_EQ(toCvPlanePoints(spatial)[0], cv::Point2f(1.5f, -2.0f));
}
