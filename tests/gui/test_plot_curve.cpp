// The convergence curve plot: axes, ticks and dots by pixel at the places
// the data give, the sampled polynomial, tooltips in data terms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QTest>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/plots/PlotCurve2D.h"

namespace {

bool isBlack(const QImage& image, int x, int y) { return image.pixel(x, y) == qRgb(0, 0, 0); }

// Rows of the 5-px y ticks above the x axis: dark pixels at x = 7.
std::vector<int> yTickRows(const QImage& image) {
  std::vector<int> rows;
  for (int y = 0; y < image.height() - 5; ++y)
    if (qGray(image.pixel(7, y)) < 60) rows.push_back(y);
  return rows;
}

TEST(PlotCurve2D, AxesAndTicksFollowTheExtents) {
  PlotCurve2D plot;
  plot.resize(400, 200);
  // Fresh: both axes, the ticks at the origin only (they lie on the axes).
  QImage image = plottest::screen(&plot);
  EXPECT_TRUE(isBlack(image, 200, 195));  // x axis
  EXPECT_TRUE(isBlack(image, 5, 100));    // y axis
  EXPECT_EQ(yTickRows(image), std::vector<int>{});
  int xTicks = 0;
  for (int x = 6; x < 395; ++x) xTicks += isBlack(image, x, 192);
  EXPECT_EQ(xTicks, 0);

  struct Case {
    const char* name;
    double largestY;
    std::vector<int> tickRows;  // 190 px of axis for largestY
  };
  const Case cases[] = {
      {"below one half: no step, no y tick", 0.45, {}},
      // Step 1.2 (12.3 rounds to 12): ticks every 1.2 * 190 / 12.3 px.
      {"up to 12.3: step 1.2", 12.3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotCurve2D p;
    p.resize(400, 200);
    p.addDataPoint({4.0, c.largestY}, "Convergence");
    const std::vector<int> rows = yTickRows(plottest::screen(&p));
    if (c.largestY < 0.5) {
      EXPECT_DOUBLE_EQ(p.yTickStep(), 0.0);
      EXPECT_EQ(rows, std::vector<int>{});
      continue;
    }
    EXPECT_DOUBLE_EQ(p.yTickStep(), 1.2);
    std::vector<int> expected;
    for (int i = 1; i <= 10; ++i)
      expected.push_back(static_cast<int>(std::floor(195 - i * 1.2 * 190 / 12.3)));
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_NEAR(rows[i], expected[rows.size() - 1 - i], 1);
  }
}

TEST(PlotCurve2D, DotsAndSegmentsSitOnTheData) {
  PlotCurve2D plot;
  plot.resize(400, 200);
  plot.addCurve({{0.0, 4.0}, {5.0, 2.0}, {10.0, 1.0}}, "b");
  plot.addDataPoint({2.0, 3.0}, "a");
  plot.addHorizontalLine(5.0);
  const QImage image = plottest::screen(&plot);
  // 39 px per iteration, 47.5 px per pixel of error; y0 = 195.
  const auto pixel = [](double x, double y) {
    return QPoint(static_cast<int>(std::lround(x * 39 + 5)),
                  static_cast<int>(std::lround(195 - y * 47.5)));
  };
  for (QPoint p : {pixel(0, 4), pixel(5, 2), pixel(10, 1), pixel(2, 3)}) {
    const QColor c(image.pixel(p));
    EXPECT_GT(c.blue(), 200) << p.x() << "," << p.y();
    EXPECT_LT(c.red(), 80) << p.x() << "," << p.y();
  }
  // Half way along the first segment; the dashed red marker at iteration 5.
  EXPECT_GT(QColor(image.pixel(pixel(2.5, 3))).blue(), 100);
  int red = 0;
  for (int y = 10; y < 190; ++y) {
    bool onLine = false;
    for (int x = pixel(5, 0).x() - 1; x <= pixel(5, 0).x(); ++x) {
      const QColor c(image.pixel(x, y));
      onLine = onLine || c.red() > c.green() + 60;
    }
    red += onLine;
  }
  EXPECT_GT(red, 40);
  EXPECT_LT(red, 170);  // dashed, not solid
}

TEST(PlotCurve2D, PolynomialIsSampledOnTheUnitInterval) {
  PlotCurve2D plot;
  plot.addPolynomium({2.0, 0.0, 1.0}, "p");
  const auto& points = plot.curves().at("p");
  ASSERT_EQ(points.size(), 100u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double x = i / 99.0;
    EXPECT_DOUBLE_EQ(points[i].x, x);
    EXPECT_NEAR(points[i].y, 2 * x * x + 1, 1e-12);
  }
  EXPECT_DOUBLE_EQ(plot.largestAbsY(), 3.0);
}

TEST(PlotCurve2D, ToolTipFindsAPointWithinATenthInDataUnits) {
  PlotCurve2D plot;
  plot.resize(400, 200);
  plot.addCurve({{12.0, 0.45321}}, "Convergence");
  // 32.5 px per iteration and 190 / 0.45321 px per pixel of error.
  const double sx = 390 / 12.0, sy = 190 / 0.45321;
  const auto at = [&](double x, double y) {
    return QPoint(static_cast<int>(std::lround(x * sx + 5)),
                  static_cast<int>(std::lround(195 - y * sy)));
  };
  struct Hover {
    const char* name;
    QPoint at;
    const char* text;
  };
  const Hover hovers[] = {
      {"on the point", at(12, 0.45321), "iteration: 12\ncost: 0.4532px"},
      {"0.06 iterations off", at(11.94, 0.45321), "iteration: 12\ncost: 0.4532px"},
      {"0.15 iterations off", at(11.85, 0.45321), ""},
      {"0.15 px of error off", at(12, 0.30321), ""},
  };
  for (const Hover& h : hovers) {
    SCOPED_TRACE(h.name);
    EXPECT_EQ(plottest::toolTipAt(&plot, h.at), h.text);
  }
}

TEST(PlotCurve2D, DegenerateDataPaintsWithoutFailing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<libQuorvel::Point2>> cases = {
      {}, {{nan, 1}}, {{1, inf}, {inf, 2}, {-inf, nan}}, {{1e12, 1e-300}}, {{-5, -3}}};
  for (const auto& points : cases) {
    for (QSize size : {QSize(300, 200), QSize(4, 4), QSize(0, 0)}) {
      PlotCurve2D plot;
      plot.resize(size);
      plot.addCurve(points, "c");
      plot.addHorizontalLine(nan);
      plot.addHorizontalLine(inf);
      EXPECT_TRUE(std::isfinite(plot.largestAbsX()));
      EXPECT_TRUE(std::isfinite(plot.largestAbsY()));
      plot.grab();
      plottest::toolTipAt(&plot, QPoint(2, 2));
      plot.clear();
      plot.grab();
    }
  }
}

TEST(PlotCurve2D, Screenshot) {
  PlotCurve2D plot;
  plot.resize(640, 320);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  // A solver run: the error falls from 24 px to about 0.4 px in 60 iterations.
  for (int i = 0; i <= 60; ++i)
    plot.addDataPoint({static_cast<double>(i), 0.4 + 23.6 * std::exp(-i / 6.0)}, "Convergence");
  plot.addHorizontalLine(30.0);
  plot.update();
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_curve"));
}

}  // namespace
