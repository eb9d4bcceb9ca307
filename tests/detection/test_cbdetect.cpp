// Stages of the checkerboard corner detector, each against an independent
// reference (OpenCV filtering, hand-made histograms and corner grids).
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detection/cbdetect/BoardRecovery.h"
#include "detection/cbdetect/CornerLikelihood.h"
#include "detection/cbdetect/CornerRefinement.h"
#include "detection/cbdetect/CornerScore.h"
#include "detection/cbdetect/Detector.h"
#include "support/Render.h"

using namespace libQuorvel::cbdetect;

namespace {

// The likelihood as one filter2D per flipped template, combined per set.
cv::Mat referenceLikelihood(const cv::Mat& image) {
  // Starting from zero clips the result: a pixel where no template set responds positively stays
  // at 0. The image must be CV_64F, because filter2D keeps its depth (-1) and the maximum needs
  // equal types.
  cv::Mat likelihood = cv::Mat::zeros(image.size(), CV_64F);
  for (int radius : templateRadii()) {
    for (const auto& pair : kTemplateAnglePairs) {
      std::vector<cv::Mat> templates;
      makeCornerTemplates(pair[0], pair[1], radius, templates);
      std::vector<cv::Mat> r(4);
      for (int t = 0; t < 4; ++t) {
        cv::Mat flipped;
        // filter2D computes a correlation. Flipping the template about both axes (code -1) turns
        // that into a convolution with the original template.
        cv::flip(templates[t], flipped, -1);
        // The border mode takes part in the comparison, since the test looks at the whole image:
        // cornerLikelihood has to mirror the edge pixels in the same way.
        cv::filter2D(image, r[t], -1, flipped, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
      }
      const cv::Mat mu = (r[0] + r[1] + r[2] + r[3]) / 4;
      const cv::Mat minA = cv::min(r[0], r[1]), maxA = cv::max(r[0], r[1]);
      const cv::Mat minB = cv::min(r[2], r[3]), maxB = cv::max(r[2], r[3]);
      // c1 is high when both A quadrants are brighter than the mean and both B quadrants darker;
      // c2 is the opposite polarity. Responses 1, 1, 0, 0 have mu = 0.5 and give c1 = 0.5, c2 =
      // -0.5. A plain edge with 1, 0, 1, 0 gives -0.5 for both, so it adds nothing.
      const cv::Mat c1 = cv::min(cv::Mat(minA - mu), cv::Mat(mu - maxB));
      const cv::Mat c2 = cv::min(cv::Mat(mu - maxA), cv::Mat(minB - mu));
      likelihood = cv::max(likelihood, cv::Mat(cv::max(c1, c2)));
    }
  }
  return likelihood;
}

cv::Mat normalisedBoardImage(cv::Size size, double roll, double noise = 2.0) {
  using namespace quorvel::test;
  RenderSettings settings;
  settings.width = size.width;
  settings.height = size.height;
  settings.supersampling = 4;
  settings.noiseSigma = noise;
  // 3 x 4 inner corners mean 4 rows of 5 squares, so with squares of 20 the board measures 100 x
  // 80. These numbers must follow the arguments of checkerboardPattern below.
  const cv::Matx33d H = viewHomography(5 * 20, 4 * 20, size, 0.4, -0.3, roll, 0.8);
  const cv::Mat grey = renderPlane(checkerboardPattern(3, 4, 20), H, settings);
  cv::Mat image;
  grey.convertTo(image, CV_64F, 1.0 / 255);
  return image;
}

// An ideal X-junction at the window centre with edges along a and b.
cv::Mat junction(int radius, double a, double b) {
  // The odd width puts the junction exactly on the pixel (radius, radius).
  const int w = 2 * radius + 1;
  cv::Mat m(w, w, CV_64F);
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = x - radius;
      const double v = y - radius;
      // s1 and s2 are signed distances from the two edge lines, and pixels on the same side of
      // both become white. For a = 0 and b = pi / 2, the offset u = 3, v = -2 gives s1 = -2, s2 =
      // -3 and is white, while v = 2 gives opposite signs and is black.
      const double s1 = -std::sin(a) * u + std::cos(a) * v;
      const double s2 = -std::sin(b) * u + std::cos(b) * v;
      m.at<double>(y, x) = (s1 * s2 > 0) ? 1.0 : 0.0;
    }
  }
  return m;
}

Corner cornerWithDirections(double a, double b) {
  Corner c;
  c.dir1 = {std::cos(a), std::sin(a)};
  c.dir2 = {std::cos(b), std::sin(b)};
  return c;
}

// cornerScore needs the gradient weights of the same window, so they are computed first; du, dv
// and angle are not used further.
double scoreOf(const cv::Mat& window, const Corner& corner) {
  cv::Mat du, dv, angle, weight;
  getImageGradient(window, du, dv, angle, weight);
  return cornerScore(window, weight, corner);
}

// Corners on a regular grid, row-major, spacing 20 pixels.
CornerList gridCorners(int rows, int cols) {
  CornerList corners;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      Corner corner = cornerWithDirections(0, CV_PI / 2);
      // The corner at row r and column c has the index r * cols + c, which the board tests rely
      // on. With 5 columns, index 7 is row 1, column 2, at (140, 120).
      corner.point = {100.0 + 20 * c, 100.0 + 20 * r};
      corners.push_back(corner);
    }
  }
  return corners;
}

}  // namespace

TEST(CornerTemplates, QuadrantsSumToOneAndLieWhereTheyShould) {
  std::vector<cv::Mat> t;
  // Radius 4 gives 9 x 9 templates with the centre at (4, 4).
  makeCornerTemplates(kTemplateAnglePairs[0][0], kTemplateAnglePairs[0][1], 4, t);
  ASSERT_EQ(t.size(), 4u);
  // A1 upper right, A2 lower left, B1 upper left, B2 lower right.
  const std::array<cv::Point, 4> inside = {cv::Point(7, 1), cv::Point(1, 7), cv::Point(1, 1),
                                           cv::Point(7, 7)};
  for (int k = 0; k < 4; ++k) {
    // With a sum of 1 each response is a weighted mean of grey values, which makes the four
    // quadrants comparable whatever their pixel counts.
    EXPECT_NEAR(cv::sum(t[k])[0], 1.0, 1e-12);
    EXPECT_GT(t[k].at<double>(inside[k]), 0.0) << k;
    EXPECT_EQ(t[k].at<double>(4, 4), 0.0);  // the centre lies on both lines
  }
}

TEST(CornerLikelihood, EqualsPerTemplateFilteringAndIgnoresPolarity) {
  cv::Mat image = normalisedBoardImage({150, 120}, 0.3);
  const cv::Mat reference = referenceLikelihood(image);
  const cv::Mat ours = cornerLikelihood(image, templateRadii());
  EXPECT_LT(cv::norm(ours, reference, cv::NORM_INF), 1e-12);
  // Because the templates sum to 1, inverting the image turns each response r into 1 - r. That
  // swaps the two polarities, c1 and c2 in the reference, and their maximum stays the same.
  const cv::Mat inverted = cornerLikelihood(1.0 - image, templateRadii());
  EXPECT_LT(cv::norm(inverted, ours, cv::NORM_INF), 1e-12);
}

// One likelihood map that is zero except at the listed pixels. Points are (x, y), and the expected
// ones stand in the order of the output.
struct SuppressionCase {
  const char* name;
  cv::Size size;
  std::vector<std::pair<cv::Point, double>> values;
  std::vector<cv::Point> expected;
};

TEST(SuppressNonMaxima, BlocksTiesAndNeighbourhood) {
  // The positions depend on kSuppressionMargin and kSuppressionBlockSize and must be worked out
  // again if these change. The plateau case shows a scan column by column: (18, 16) comes before
  // (18, 17) and (19, 15), whereas a scan by rows would meet (19, 15) first. A later pixel has to
  // be clearly stronger to win, as 0.5009 does not displace 0.5.
  const std::vector<SuppressionCase> cases = {
      {"30 columns give no block", {30, 40}, {{{20, 20}, 1.0}}, {}},
      {"31 columns give one block column", {31, 31}, {{{20, 18}, 1.0}}, {{20, 18}}},
      {"plateau keeps the first of the scan",
       {31, 31},
       {{{18, 17}, 0.5}, {{18, 16}, 0.5005}, {{19, 15}, 0.5}},
       {{18, 16}}},
      {"within tolerance the earlier pixel wins",
       {31, 31},
       {{{16, 20}, 0.5}, {{17, 20}, 0.5009}},
       {{16, 20}}},
      {"a stronger pixel outside the block vetoes",
       {45, 31},
       {{{20, 20}, 0.5}, {{27, 20}, 0.6}},
       {{27, 20}}},
      {"value equal to the threshold is kept", {31, 31}, {{{15, 15}, 0.05}}, {{15, 15}}},
      {"block columns first, then rows",
       {42, 42},
       {{{15, 26}, 1.0}, {{26, 15}, 1.0}, {{15, 15}, 1.0}},
       {{15, 15}, {15, 26}, {26, 15}}},
  };
  for (const SuppressionCase& c : cases) {
    cv::Mat likelihood = cv::Mat::zeros(c.size, CV_64F);
    for (const auto& [p, v] : c.values) likelihood.at<double>(p) = v;
    CornerList corners;
    suppressNonMaxima(likelihood, corners, 0.05, kSuppressionMargin, kSuppressionBlockSize);
    // The sizes must agree before the loop, which indexes both lists and so also checks the order.
    ASSERT_EQ(corners.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      EXPECT_EQ(corners[i].point, cv::Point2d(c.expected[i])) << c.name;
    }
  }
}

TEST(ImageGradient, AnglesAreReducedModuloPi) {
  // Brighter towards the bottom: dv (upper minus lower rows) is negative and
  // (du, dv) points at 3 pi / 2.
  cv::Mat image(9, 9, CV_64F);
  for (int y = 0; y < 9; ++y) image.row(y).setTo(0.1 * y);
  cv::Mat du, dv, angle, weight;
  getImageGradient(image, du, dv, angle, weight);
  EXPECT_NEAR(dv.at<double>(4, 4), -0.8, 1e-12);
  EXPECT_NEAR(du.at<double>(4, 4), 0.0, 1e-12);
  // 3 pi / 2 less pi is pi / 2. An edge thus has the same angle whichever of its sides is
  // brighter. The angle is given a wider tolerance than the gradients.
  EXPECT_NEAR(angle.at<double>(4, 4), CV_PI / 2, 0.01);
  EXPECT_NEAR(weight.at<double>(4, 4), 0.8, 1e-12);
}

TEST(EdgeOrientations, NeedTwoModesMoreThanPointThreeApart) {
  struct Case {
    int binA, binB;
    bool set;
  };
  // A bin is about 0.098 wide, so 3 bins are 0.295 and too close, while 4 bins are 0.393 and
  // enough. The distance is cyclic: bins 0 and 29 are only 3 apart, bins 0 and 27 are 5 apart.
  const double binWidth = CV_PI / 32;
  for (const Case& c : std::vector<Case>{
           {10, 13, false}, {10, 14, true}, {0, 29, false}, {0, 27, true}, {5, 5, false}}) {
    // Gradient normals are edge directions turned by pi / 2.
    cv::Mat angle(1, 2, CV_64F);
    // Bin centres keep rounding from moving an angle into the next bin. Bin 27 becomes 2.70 + 1.57
    // = 4.27, which fmod brings back to 1.13.
    angle.at<double>(0) = std::fmod((c.binA + 0.5) * binWidth + CV_PI / 2, CV_PI);
    angle.at<double>(1) = std::fmod((c.binB + 0.5) * binWidth + CV_PI / 2, CV_PI);
    const cv::Mat weight = (cv::Mat_<double>(1, 2) << 1.0, 0.9);
    Corner corner;
    edgeOrientations(angle, weight, corner);
    // A zero dir1 marks a corner for which no two separate modes were found.
    const bool set = corner.dir1 != cv::Point2d(0, 0);
    EXPECT_EQ(set, c.set) << c.binA << " " << c.binB;
    if (set) {
      // dir1 takes the smaller angle and dir2 the larger. The angle reported is the lower edge of
      // the bin: bin 10 gives 10 * binWidth although the input lay at 10.5.
      EXPECT_NEAR(std::atan2(corner.dir1.y, corner.dir1.x), std::min(c.binA, c.binB) * binWidth,
                  1e-12);
      EXPECT_NEAR(std::atan2(corner.dir2.y, corner.dir2.x), std::max(c.binA, c.binB) * binWidth,
                  1e-12);
    }
  }
}

TEST(HistogramModes, WrapAroundAndStrongestFirst) {
  std::vector<double> h(32, 0.0);
  // A peak in bin 0 has bin 31 as its left neighbour, so it is found only if the search wraps
  // around.
  h[0] = 1.0;
  h[16] = 2.0;
  const auto modes = histogramModes(h);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].first, 16);
  EXPECT_EQ(modes[1].first, 0);
  EXPECT_TRUE(histogramModes(std::vector<double>(32, 0.0)).empty());
}

TEST(CornerScore, PrefersTheTrueDirectionsWhateverPolarityOrSign) {
  const int r = 8;
  const double a = 0.3, b = 0.3 + CV_PI / 2;
  const cv::Mat window = junction(r, a, b);
  const double right = scoreOf(window, cornerWithDirections(a, b));
  EXPECT_GT(right, 0.1);
  // Turned by pi / 4, both directions run through the middle of the quadrants instead of along the
  // edges. The minimum of 0.1 above keeps this ratio from being met by two negligible scores.
  EXPECT_GT(right, 2 * scoreOf(window, cornerWithDirections(a + CV_PI / 4, b + CV_PI / 4)));
  EXPECT_NEAR(scoreOf(1.0 - window, cornerWithDirections(a, b)), right, 1e-9);
  // Adding pi reverses the direction vector but leaves the line it describes unchanged.
  EXPECT_NEAR(scoreOf(window, cornerWithDirections(a + CV_PI, b)), right, 1e-9);
}

TEST(RateCorners, RadiusFitsOnlyStrictlyInside) {
  // A junction at column 5, row 20.
  const cv::Mat image = junction(20, 0.0, CV_PI / 2).colRange(15, 41).clone();
  cv::Mat du, dv, angle, weight;
  getImageGradient(image, du, dv, angle, weight);
  // Only radius 4: a corner at column 4 (or 4.5, rounded to even) does not fit.
  CornerList corners(3, cornerWithDirections(0.0, CV_PI / 2));
  // At column 4 a window of radius 4 would cover columns 0 to 8 and still lie in the image, yet it
  // is refused; column 5 is the first accepted. Row 20 is far from both borders, so only the
  // column decides.
  corners[0].point = {4.0, 20.0};
  corners[1].point = {4.5, 20.0};
  corners[2].point = {5.0, 20.0};
  rateCorners(image, weight, corners, {4});
  EXPECT_EQ(corners[0].score, 0.0);
  EXPECT_EQ(corners[1].score, 0.0);
  EXPECT_GT(corners[2].score, 0.0);
}

TEST(BoardRecovery, PerfectGridGivesOneBoard) {
  const CornerList corners = gridCorners(4, 4);
  const std::vector<BoardCandidate> boards = collectBoards(corners, false);
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].board.total(), 16u);
  // A perfectly regular grid scores minus its number of corners, here -16.
  EXPECT_DOUBLE_EQ(boards[0].energy, -16.0);
  EXPECT_EQ(cv::countNonZero(boards[0].board == kEmptyCell), 0);
}

TEST(BoardRecovery, PartialGrowthLeavesEmptyCells) {
  CornerList corners = gridCorners(4, 5);
  corners.erase(corners.begin() + 4);  // top right corner missing
  cv::Mat board;
  double energy = 0;
  ASSERT_TRUE(findBestBoard(corners, board, energy, true));
  // Index 4 was row 0, column 4. With empty cells allowed the board keeps all 4 x 5 cells and
  // marks that one; without them the three remaining corners of the column cannot join. Only the
  // total is checked, so either orientation of the board passes.
  EXPECT_EQ(board.total(), 20u);
  EXPECT_EQ(cv::countNonZero(board == kEmptyCell), 1);
  ASSERT_TRUE(findBestBoard(corners, board, energy, false));
  EXPECT_EQ(cv::countNonZero(board == kEmptyCell), 0);
  EXPECT_EQ(board.total(), 16u);  // the fifth column stays out
}

TEST(BoardRecovery, ExtensionNeedsACornerWithinFivePixels) {
  for (const auto& [offset, grows] :
       std::vector<std::pair<double, bool>>{{4.99, true}, {5.0, false}}) {
    CornerList corners = gridCorners(3, 4);
    // Column 3 holds the candidates of the right side; push them away.
    for (int r = 0; r < 3; ++r) corners[r * 4 + 3].point.y += offset;
    cv::Mat board(3, 3, CV_32S);
    for (int r = 0; r < 3; ++r) {
      // Cells hold indices into corners, so the stride is the grid's 4 columns although the board
      // has 3: cell (1, 2) holds 6.
      for (int c = 0; c < 3; ++c) board.at<int>(r, c) = r * 4 + c;
    }
    const cv::Mat grown = extendBoard(corners, board, BoardSide::Right, false);
    // The columns at x = 100, 120 and 140 predict the next one at 160, so the offset is the whole
    // distance. The limit is strict: 4.99 adds a column, and 5.0 leaves the board at 3.
    EXPECT_EQ(grown.cols, grows ? 4 : 3) << offset;
  }
  EXPECT_EQ(extrapolateCorner({0, 0}, {10, 0}, {20, 0}), cv::Point2d(30, 0));
}

TEST(FindBoardCorners, ConstantImageHasNoCornersAndNoBoard) {
  CornerList corners;
  findBoardCorners(cv::Mat(200, 200, CV_8U, cv::Scalar(128)), corners, 0.05F, 10, 0.01F);
  EXPECT_TRUE(corners.empty());
  cv::Mat board;
  double energy = 0;
  // An empty corner list has to give false and not an error.
  EXPECT_FALSE(findBestBoard(corners, board, energy, true));
}

TEST(FindBoardCorners, DirectionsAreNormalisedAtAnyRotation) {
  for (double roll : {0.0, 0.7, 2.0, 3.5, 5.0}) {
    cv::Mat grey;
    normalisedBoardImage({200, 160}, roll, 0.0).convertTo(grey, CV_8U, 255);
    CornerList corners;
    findBoardCorners(grey, corners, 0.05F, 10, 0.01F);
    // The board has 3 x 4 = 12 inner corners; further detections are allowed.
    EXPECT_GE(corners.size(), 12u) << roll;
    for (const Corner& c : corners) {
      // A direction and its opposite describe the same edge. This condition picks the one on the
      // side of (1, 1).
      EXPECT_GE(c.dir1.x + c.dir1.y, 0.0);
      // The cross product fixes the order of the two: for dir1 = (1, 0), dir2 = (0, 1) gives 1 and
      // passes, while (0, -1) gives -1 and fails.
      EXPECT_GE(c.dir1.x * c.dir2.y - c.dir1.y * c.dir2.x, 0.0);
    }
  }
}
