// Marching-squares lines on small grids whose lines are known by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "gui/plots/Isoline.h"

namespace {

cv::Mat grid(int rows, int cols, std::initializer_list<double> values) {
  cv::Mat m(rows, cols, CV_64FC1);
  auto it = values.begin();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.at<double>(r, c) = *it++;
  return m;
}

// Every line is closed and stays within the padded grid.
void expectClosedInside(const IsolineLevel& level, int rows, int cols) {
  for (const auto& line : level.polylines) {
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.front(), line.back());
    for (const cv::Point2f& p : line) {
      EXPECT_GE(p.x, -1.0f);
      EXPECT_LE(p.x, static_cast<float>(cols));
      EXPECT_GE(p.y, -1.0f);
      EXPECT_LE(p.y, static_cast<float>(rows));
    }
  }
}

TEST(Isoline, DiamondAroundOnePeak) {
  const cv::Mat g = grid(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0});
  const auto result = traceIsoline(g, {0.5});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].level, 0.5);
  ASSERT_EQ(result[0].polylines.size(), 1u);
  const std::vector<cv::Point2f> expected = {{1, 0.5f}, {0.5f, 1}, {1, 1.5f},
                                             {1.5f, 1}, {1, 0.5f}, {1, 0.5f}};
  EXPECT_EQ(result[0].polylines[0], expected);
}

TEST(Isoline, TableOfGrids) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    cv::Mat grid;
    std::vector<double> levels;
    std::vector<int> linesPerLevel;
  };
  const Case cases[] = {
      // A high ring along the border: one line outside it through the padding,
      // one around the low interior.
      {"border ring", grid(4, 4, {1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}), {0.5}, {2}},
      // Highs on one diagonal: the block's mean 0.5 joins them for levels
      // below it and separates them above it.
      {"saddle joined", grid(2, 2, {1, 0, 0, 1}), {0.4}, {1}},
      {"saddle separated", grid(2, 2, {1, 0, 0, 1}), {0.6}, {2}},
      {"empty grid", cv::Mat(0, 0, CV_64FC1), {0.5, 1.0}, {0, 0}},
      // Below every sample: one line round the whole grid; at or above: none.
      {"constant", grid(3, 3, {2, 2, 2, 2, 2, 2, 2, 2, 2}), {1.0, 2.0, 3.0}, {1, 0, 0}},
      {"two peaks", grid(3, 5, {0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}), {0.5}, {2}},
      {"not a number counts as low", grid(3, 3, {nan, 0, 0, 0, 1, 0, 0, 0, 0}), {0.5}, {1}},
      {"no levels", grid(2, 2, {1, 0, 0, 1}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = traceIsoline(c.grid, c.levels);
    ASSERT_EQ(result.size(), c.levels.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
      EXPECT_EQ(result[i].level, c.levels[i]);
      EXPECT_EQ(static_cast<int>(result[i].polylines.size()), c.linesPerLevel[i]);
      expectClosedInside(result[i], c.grid.rows, c.grid.cols);
    }
  }
}

TEST(Isoline, LinesThroughThePaddingLieOutsideTheGrid) {
  // The border ring's outer line runs between the padding and the first and
  // last samples; its inner line crosses between the samples.
  const auto result =
      traceIsoline(grid(4, 4, {1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}), {0.5});
  ASSERT_EQ(result[0].polylines.size(), 2u);
  int outer = 0, inner = 0;
  for (const auto& line : result[0].polylines) {
    float lo = 10, hi = -10;
    for (const auto& p : line) {
      lo = std::min({lo, p.x, p.y});
      hi = std::max({hi, p.x, p.y});
    }
    if (lo > -1 && lo < 0 && hi > 3 && hi < 4) ++outer;
    if (lo > 0 && hi < 3) ++inner;
  }
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
}

TEST(Isoline, AreaOfAGaussianRingMatchesTheCircle) {
  // exp(-r^2 / (2 s^2)) crosses level q at r = s sqrt(-2 ln q): the traced
  // polygon must enclose that circle's area.
  const int n = 81;
  const double s = 10.0;
  cv::Mat g(n, n, CV_64FC1);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      g.at<double>(r, c) =
          std::exp(-((r - 40.0) * (r - 40.0) + (c - 40.0) * (c - 40.0)) / (2 * s * s));
  for (double q : {0.1, 0.5, 0.9}) {
    SCOPED_TRACE(q);
    const auto result = traceIsoline(g, {q});
    ASSERT_EQ(result[0].polylines.size(), 1u);
    const double radius = s * std::sqrt(-2.0 * std::log(q));
    const double area = std::abs(cv::contourArea(result[0].polylines[0]));
    EXPECT_NEAR(area, M_PI * radius * radius, 0.02 * M_PI * radius * radius);
  }
}

}  // namespace
