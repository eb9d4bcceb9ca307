// The renderer is the ground truth of every detection test: check it
// against OpenCV's own finders, which know nothing of how it draws.
#include <gtest/gtest.h>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "support/Render.h"

using namespace quorvel::test;

namespace {

double maxDistance(const std::vector<cv::Point2f>& found,
                   const std::vector<libQuorvel::Point2>& truth, double shift = 0.0) {
  double worst = 0.0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    worst = std::max(worst,
                     std::hypot(found[i].x - shift - truth[i].x, found[i].y - shift - truth[i].y));
  }
  return worst;
}

}  // namespace

TEST(Renderer, PixelsIntegrateTheirArea) {
  // A slanted black half-plane X < a + 0.2 Y through the identity homography:
  // each pixel's intensity is its uncovered area, to within the sampling
  // error (worst about 3 % of a pixel, none on average).
  const double a = 10.3, slope = 0.2;
  const Pattern halfPlane = [=](double X, double Y) { return X < a + slope * Y ? 0.0 : 1.0; };
  RenderSettings settings;
  settings.width = 24;
  settings.height = 8;
  settings.black = 0;
  settings.white = 250;
  const cv::Mat image = renderPlane(halfPlane, cv::Matx33d::eye(), settings);
  double bias = 0.0;
  for (int y = 0; y < settings.height; ++y) {
    for (int x = 0; x < settings.width; ++x) {
      // Mean over the pixel of the white fraction of each row segment.
      double white = 0.0;
      const int steps = 1000;
      for (int k = 0; k < steps; ++k) {
        const double edge = a + slope * (y - 0.5 + (k + 0.5) / steps);
        white += std::clamp(x + 0.5 - edge, 0.0, 1.0);
      }
      const double expected = 250.0 * white / steps;
      EXPECT_NEAR(image.at<std::uint8_t>(y, x), expected, 250.0 * 0.03 + 0.5) << x << "," << y;
      bias += image.at<std::uint8_t>(y, x) - expected;
    }
  }
  EXPECT_LT(std::abs(bias) / settings.height, 0.5 * 250.0 * 0.01);  // per row: 1 % of an edge pixel
}

TEST(Renderer, CheckerboardCornersMatchOpenCV) {
  struct Case {
    const char* name;
    double tiltX, tiltY, roll;
  };
  const Case cases[] = {{"head-on", 0, 0, 0}, {"tilted", 0.5, -0.3, 0.2}};
  for (const Case& c : cases) {
    const int rows = 6, cols = 9;
    const cv::Matx33d H =
        viewHomography(10 * 30.0, 7 * 30.0, {1024, 768}, c.tiltX, c.tiltY, c.roll);
    RenderSettings settings;
    settings.blurSigma = 1.0;  // cornerSubPix is biased on aliased edges
    const cv::Mat image = renderPlane(checkerboardPattern(rows, cols, 30.0), H, settings);
    std::vector<cv::Point2f> corners;
    ASSERT_TRUE(cv::findChessboardCorners(image, {cols, rows}, corners)) << c.name;
    cv::cornerSubPix(image, corners, {7, 7}, {-1, -1},
                     {cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 1e-4});
    const auto truth = applyHomography(H, checkerboardCorners(rows, cols, 30.0));
    ASSERT_EQ(corners.size(), truth.size());
    // The finder may start at either end of the board.
    if (std::hypot(corners[0].x - truth[0].x, corners[0].y - truth[0].y) > 5.0) {
      std::reverse(corners.begin(), corners.end());
    }
    EXPECT_LT(maxDistance(corners, truth), 0.06) << c.name;
  }
}

TEST(Renderer, CharucoBoardMatchesOpenCVLayout) {
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_100);
  const int squaresX = 7, squaresY = 5;
  const double square = 40.0, marker = 28.0;
  const cv::Matx33d H =
      viewHomography(squaresX * square, squaresY * square, {1024, 768}, 0.3, 0.2, 0.1);
  const cv::Mat image = renderPlane(
      charucoPattern(squaresX, squaresY, square, marker, dictionary, 0, true), H, RenderSettings{});

  std::vector<std::vector<cv::Point2f>> markerCornersFound;
  std::vector<int> markerIds;
  auto params = cv::aruco::DetectorParameters::create();
  cv::aruco::detectMarkers(image, dictionary, markerCornersFound, markerIds, params);
  ASSERT_EQ(markerIds.size(), 17u);  // one marker per white square

  // 4.6's board: top-left square black, marker 0 on square (1, 0).
  const auto board =
      cv::aruco::CharucoBoard::create(squaresX, squaresY, square, marker, dictionary);
  std::vector<cv::Point2f> corners;
  std::vector<int> ids;
  cv::aruco::interpolateCornersCharuco(markerCornersFound, markerIds, image, board, corners, ids);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>((squaresX - 1) * (squaresY - 1)));
  const auto truth = applyHomography(H, charucoCorners(squaresX, squaresY, square));
  std::vector<libQuorvel::Point2> expected;
  for (int id : ids) expected.push_back(truth[static_cast<std::size_t>(id)]);
  // interpolateCornersCharuco reports corners half a pixel off the
  // pixel-centre convention.
  EXPECT_LT(maxDistance(corners, expected, 0.5), 0.1);
}
