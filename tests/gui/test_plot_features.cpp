// The feature residual plot: residual lines from the features' places on
// the target, and the per-feature statistics in the tooltip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <QTest>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/plots/PlotFeatures.h"

namespace {

bool red(const QColor& c) { return c.red() > 200 && c.green() < 120; }

// Features on a 3 x 2 grid of 20 mm: the box is x in [-0.002, 0.042], y in
// [-0.001, 0.021]; in a 450 x 230 widget 10,000 px per metre at (5, 5).
class PlotFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    points = {{0, 0, 0},    {0.02, 0, 0},        {0.04, 0, 0},
              {0, 0.02, 0}, {0.02, 0.02, 0.001}, {0.04, 0.02, 0}};
    residuals = {{{3, 4}}, {{1, 0}, {0, 3}, {4, 0}, {0, -10}}, {}, {{0.5, 0.5}}, {{-1, 0}},
                 {{0, 1}}};
    plot.resize(450, 230);
    plot.setErrorScale(5.0);
    plot.setData(points, residuals);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  }
  std::vector<libQuorvel::Point3> points;
  std::vector<std::vector<libQuorvel::Point2>> residuals;
  PlotFeatures plot;
};

TEST_F(PlotFeaturesTest, ResidualLinesStartAtTheFeatures) {
  // Feature (0.02, 0) lies at widget (225, 15); its residual (0, -10) runs
  // 50 px up at error scale 5, (4, 0) 20 px to the right.
  EXPECT_NEAR(plot.toWidget(points[1]).x(), 225.0, 1e-9);
  EXPECT_NEAR(plot.toWidget(points[1]).y(), 15.0, 1e-9);
  QImage image = plottest::screen(&plot);
  EXPECT_TRUE(red(image.pixel(235, 15)));
  EXPECT_FALSE(red(image.pixel(250, 15)));
  EXPECT_EQ(image.pixel(100, 5), qRgb(0, 0, 0));  // the box's top edge
  plot.setErrorScale(0.0);
  image = plottest::screen(&plot);
  int reds = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) reds += red(image.pixel(x, y));
  EXPECT_LE(reds, 6 * 2);  // at most the zero-length caps
  EXPECT_EQ(image.pixel(100, 5), qRgb(0, 0, 0));
}

TEST_F(PlotFeaturesTest, ToolTipGivesThePositionAndTheResidualStatistics) {
  struct Hover {
    const char* name;
    int point;
    QPoint offset;
    const char* text;
  };
  const Hover hovers[] = {
      {"one residual: mean, median and RMS agree",
       0,
       {0, 0},
       "Id: 0\no: [0.000; 0.000; 0.000]mm\nMean RPE:\t5.000px\nMedian RPE:\t5.000px\nRMS "
       "RPE:\t5.000px"},
      // Lengths 1, 3, 4, 10: the median is the mean of 3 and 4, RMS sqrt(31.5).
      {"even count",
       1,
       {2, 2},
       "Id: 1\no: [20.000; 0.000; 0.000]mm\nMean RPE:\t4.500px\nMedian RPE:\t3.500px\nRMS "
       "RPE:\t5.612px"},
      {"no residuals",
       2,
       {0, 0},
       "Id: 2\no: [40.000; 0.000; 0.000]mm\nMean RPE:\tnanpx\nMedian RPE:\tnanpx\nRMS RPE:\tnanpx"},
      {"z in millimetres too",
       4,
       {0, 3},
       "Id: 4\no: [20.000; 20.000; 1.000]mm\nMean RPE:\t1.000px\nMedian RPE:\t1.000px\nRMS "
       "RPE:\t1.000px"},
      {"beyond sqrt(10) px", 4, {3, 2}, ""},
  };
  for (const Hover& h : hovers) {
    SCOPED_TRACE(h.name);
    const QPoint at = plot.toWidget(points[h.point]).toPoint() + h.offset;
    EXPECT_EQ(plottest::toolTipAt(&plot, at), h.text);
  }
  // Of two features at one place the earlier one is named.
  plot.setData({{0.01, 0.01, 0}, {0.01, 0.01, 0}, {0, 0, 0}}, {{{1, 0}}, {{2, 0}}, {}});
  EXPECT_TRUE(
      plottest::toolTipAt(&plot, plot.toWidget({0.01, 0.01, 0}).toPoint()).startsWith("Id: 0\n"));
}

TEST(PlotFeatures, DegenerateDataPaintsWithoutFailing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<libQuorvel::Point3> points;
    std::vector<std::vector<libQuorvel::Point2>> residuals;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one feature", {{0.1, 0.2, 0}}, {{{1, 1}}}},
      {"one row", {{0, 0, 0}, {0.1, 0, 0}}, {{}, {}}},
      {"fewer residual lists", {{0, 0, 0}, {0.1, 0.1, 0}}, {{{1, 0}}}},
      {"not a number", {{nan, 0, 0}, {0.1, 0.1, 0}}, {{{nan, 1}}, {{1, nan}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotFeatures plot;
    plot.resize(200, 150);
    plot.setErrorScale(10);
    plot.setData(c.points, c.residuals);
    plot.grab();
    for (int x = 0; x < 200; x += 5) plottest::toolTipAt(&plot, QPoint(x, 75));
    plot.resize(0, 0);
    plot.grab();
  }
}

TEST(PlotFeatures, Screenshot) {
  // A 9 x 6 checkerboard of 30 mm seen 40 times: residuals of about 0.2 px
  // with a slight outward trend at the board's rim.
  std::mt19937 rng(4);
  std::normal_distribution<double> g(0.0, 0.2);
  std::vector<libQuorvel::Point3> points;
  std::vector<std::vector<libQuorvel::Point2>> residuals;
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 9; ++c) {
      points.push_back({0.03 * c, 0.03 * r, 0.0});
      const double dx = (c - 4) / 4.0, dy = (r - 2.5) / 2.5;
      std::vector<libQuorvel::Point2> observed;
      for (int k = 0; k < 40; ++k) observed.push_back({g(rng) + 0.15 * dx, g(rng) + 0.15 * dy});
      residuals.push_back(observed);
    }
  }
  PlotFeatures plot;
  plot.resize(640, 440);
  plot.setErrorScale(40.0);
  plot.setData(points, residuals);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_features"));
}

}  // namespace
