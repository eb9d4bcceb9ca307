// "Checkerboard" on rendered boards: ids and corners against ground truth.
#include <gtest/gtest.h>

#include <algorithm>

#include "detection/CheckerboardDetection.h"
#include "support/FeatureChecks.h"
#include "support/Render.h"

using namespace quorvel::test;
using libQuorvel::GridSize;
using libQuorvel::PointList;

namespace {

// Corner error on sharp renders (the finder's own sub-pixel step), and with
// blur and noise.
constexpr double sharpTolerance = 0.15;
constexpr double blurredTolerance = 0.25;

struct View {
  double tiltX, tiltY, roll;
  cv::Point2d shift;
};

cv::Matx33d boardView(int rows, int cols, const View& v, cv::Size image = {1024, 768}) {
  return viewHomography(cols + 1, rows + 1, image, v.tiltX, v.tiltY, v.roll, 0.7, v.shift);
}

}  // namespace

TEST(DetectCheckerboard, AsymmetricBoardsKeepOneLabellingInEveryPose) {
  // With an odd number of squares one way and an even number the other, the
  // board's two ends differ; the finder starts at the end whose corner square
  // is white, so in our renders (top-left square black) it numbers the
  // corners from the bottom-right, whatever the pose.
  struct Case {
    int rows, cols;
  };
  const Case boards[] = {{6, 7}, {7, 6}, {5, 8}};
  const View views[] = {{0, 0, 0, {}},
                        {0.4, -0.3, 0.5, {}},
                        {-0.5, 0.2, 2.0, {}},
                        {0.2, 0.6, -2.6, {}},
                        {0.3, 0.3, -1.2, {}}};
  for (const Case& b : boards) {
    for (const View& v : views) {
      const cv::Matx33d H = boardView(b.rows, b.cols, v);
      const cv::Mat image = renderPlane(checkerboardPattern(b.rows, b.cols, 1.0), H, {});
      PointList points;
      ASSERT_TRUE(libQuorvel::detectCheckerboard(
          toGreyImage(image), GridSize{std::uint64_t(b.rows), std::uint64_t(b.cols)}, points))
          << b.rows << "x" << b.cols << " roll " << v.roll;
      auto truth = applyHomography(H, checkerboardCorners(b.rows, b.cols, 1.0));
      std::reverse(truth.begin(), truth.end());
      ASSERT_EQ(points.size(), truth.size());
      EXPECT_LT(maxDistance(points, truth), sharpTolerance)
          << b.rows << "x" << b.cols << " roll " << v.roll;
    }
  }
}

TEST(DetectCheckerboard, SymmetricBoardsUpToTheirHalfTurn) {
  // An even number of squares both ways looks the same after a half turn.
  const int rows = 5, cols = 7;
  for (const double roll : {0.0, 1.0, 2.5, -2.0}) {
    const cv::Matx33d H = boardView(rows, cols, {0.3, -0.2, roll, {}});
    RenderSettings settings;
    settings.blurSigma = 1.0;
    settings.noiseSigma = 3.0;
    const cv::Mat image = renderPlane(checkerboardPattern(rows, cols, 1.0), H, settings);
    PointList points;
    ASSERT_TRUE(libQuorvel::detectCheckerboard(toGreyImage(image), {rows, cols}, points)) << roll;
    auto truth = applyHomography(H, checkerboardCorners(rows, cols, 1.0));
    ASSERT_EQ(points.size(), truth.size());
    if (pointDistance(points.front(), truth.front()) > 1.0)
      std::reverse(truth.begin(), truth.end());
    EXPECT_LT(maxDistance(points, truth), blurredTolerance) << roll;
  }
}

TEST(DetectCheckerboard, RefusesPartialViewsAndOtherGrids) {
  const int rows = 6, cols = 7;
  const View partial{0.1, 0.1, 0.2, {0.45, 0.0}};
  const cv::Mat cut =
      renderPlane(checkerboardPattern(rows, cols, 1.0), boardView(rows, cols, partial), {});
  PointList points;
  EXPECT_FALSE(libQuorvel::detectCheckerboard(toGreyImage(cut), {rows, cols}, points));

  const cv::Mat whole =
      renderPlane(checkerboardPattern(rows, cols, 1.0), boardView(rows, cols, {}), {});
  EXPECT_FALSE(libQuorvel::detectCheckerboard(toGreyImage(whole), {rows + 1, cols}, points));
  EXPECT_FALSE(libQuorvel::detectCheckerboard(toGreyImage(whole), {0, cols}, points));
}
