/*
 * Checks the plane fit, bilinear sampling and homography mapping on inputs small enough to work
 * out by hand, including empty ones. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "detection/NumericRoutines.h"

using libQuorvel::Point2;

TEST(FitPlaneToPoints, FindsPlaneAndCentroid) {
  // The plane z = 5, then a tilted plane through (1, 2, 3) with normal (1, 1, 1)/sqrt(3).
  std::vector<cv::Point3f> flat = {{0, 0, 5}, {4, 0, 5}, {4, 2, 5}, {0, 2, 5}};
  cv::Point3f normal, centroid;
  libQuorvel::fitPlaneToPoints(flat, normal, centroid);
  EXPECT_FLOAT_EQ(centroid.z, 5.0f);
  EXPECT_NEAR(centroid.x, 2.0f, 1e-6);
  EXPECT_NEAR(centroid.y, 1.0f, 1e-6);
  // A plane's normal may point to either side, so only its magnitude along z is checked.
  EXPECT_NEAR(std::abs(normal.z), 1.0f, 1e-6);

  const cv::Point3f n(1.0f / std::sqrt(3.0f), 1.0f / std::sqrt(3.0f), 1.0f / std::sqrt(3.0f));
  // Both a and b are perpendicular to n, so the grid stays in the plane. Its steps are symmetric
  // about c, which makes c the centroid.
  const cv::Point3f a(1, -1, 0), b(1, 1, -2), c(1, 2, 3);
  std::vector<cv::Point3f> tilted;
  for (int i = -2; i <= 2; ++i) {
    for (int j = -2; j <= 2; ++j) tilted.push_back(c + a * (0.5f * i) + b * (0.3f * j));
  }
  libQuorvel::fitPlaneToPoints(tilted, normal, centroid);
  EXPECT_NEAR(std::abs(normal.dot(n)), 1.0, 1e-5);
  EXPECT_NEAR(cv::norm(centroid - c), 0.0, 1e-5);

  // The normal still holds the tilted result here, so the zero vector shows that an empty set
  // overwrites it.
  libQuorvel::fitPlaneToPoints({}, normal, centroid);
  EXPECT_EQ(normal, cv::Point3f(0, 0, 0));
}

TEST(SampleBilinearReplicate, InterpolatesAndReplicatesTheBorder) {
  // x is the column and y the row: (0.5, 0.5) averages 0, 10, 30 and 40 to 20.
  cv::Mat image = (cv::Mat_<float>(2, 3) << 0, 10, 20, 30, 40, 50);
  struct Case {
    double x, y, value;
  };
  const Case cases[] = {
      {0, 0, 0},    {1.5, 0, 15}, {0.5, 0.5, 20}, {2, 1, 50},
      {-1, -1, 0},  {2.5, 0, 20}, {5, 7, 50},     // beyond the image: the border pixel
      {-0.5, 0, 0}, {0, -0.5, 0}, {1, 1.75, 40},  // between -1 and 0: the border, not extrapolated
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(libQuorvel::sampleBilinearReplicate(image, {c.x, c.y}), c.value, 1e-9)
        << c.x << ", " << c.y;
  }
  EXPECT_EQ(libQuorvel::sampleBilinearReplicate(cv::Mat(), {0, 0}), 0.0);
}

TEST(ApplyHomography, MapsThroughTheMatrixInSinglePrecision) {
  const std::vector<Point2> points = {{0.1, 0.2}, {1000.3, -7.77}};
  const auto same = libQuorvel::applyHomography(cv::Matx33d::eye(), points);
  ASSERT_EQ(same.size(), 2u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Exact equality with the rounded input: 0.1 must come back as the nearest float, not as the
    // original double.
    EXPECT_EQ(same[i].x, static_cast<double>(static_cast<float>(points[i].x)));
    EXPECT_EQ(same[i].y, static_cast<double>(static_cast<float>(points[i].y)));
  }
  // The bottom row forces a perspective division: (2, 2) maps to (5, 5, 2), hence 2.5 for both
  // coordinates.
  const cv::Matx33d H(2, 0, 1, 0, 3, -1, 0, 0.5, 1);
  const auto mapped = libQuorvel::applyHomography(H, {{2, 2}});
  EXPECT_NEAR(mapped[0].x, 5.0 / 2.0, 1e-6);
  EXPECT_NEAR(mapped[0].y, 5.0 / 2.0, 1e-6);
}
