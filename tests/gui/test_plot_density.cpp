// The density plot: the grey picture dark at the peak, nine closed red rings
// at the radii a Gaussian gives, aligned with the picture at any aspect.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QTest>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/plots/PlotDensity.h"

namespace {

bool isRed(const QColor& c) { return c.red() > c.green() + 80 && c.red() > c.blue() + 80; }

TEST(PlotDensity, NineRingsAtTheGaussianRadiiOverADarkCentre) {
  const double size = 2.0, s = 0.6;
  PlotDensity plot;
  plot.setData(plottest::gaussianDensity(100, size, s), size);
  ASSERT_EQ(plot.levels().size(), 9u);
  ASSERT_EQ(plot.contours().size(), 9u);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(plot.contours()[i].polylines.size(), 1u);
    const auto& ring = plot.contours()[i].polylines[0];
    EXPECT_EQ(ring.front(), ring.back());
    // The peak is 1, so level q lies at r = s sqrt(-2 ln q), in data units.
    const double radius = s * std::sqrt(-2.0 * std::log(plot.levels()[i]));
    for (const cv::Point2f& p : ring) EXPECT_NEAR(std::hypot(p.x, p.y), radius, 0.02);
  }
  EXPECT_EQ(qGray(plot.picture().pixel(50, 50)), 0);
  EXPECT_EQ(qGray(plot.picture().pixel(0, 0)), 255);

  // On screen, wide and tall: the picture stays square and centred, the
  // 50 % ring crosses the horizontal axis where the picture's scale puts it.
  for (QSize widget : {QSize(600, 300), QSize(300, 500)}) {
    SCOPED_TRACE(widget.width());
    plot.resize(widget);
    const QImage image = plottest::screen(&plot);
    const int side = std::min(widget.width(), widget.height()) - 10;
    const QPoint centre(widget.width() / 2, widget.height() / 2);
    EXPECT_LT(qGray(image.pixel(centre + QPoint(2, 2))), 40);
    const QRect square((widget.width() - side) / 2, (widget.height() - side) / 2, side, side);
    EXPECT_NE(image.pixel(square.left() - 2, centre.y()),
              image.pixel(square.left() + 3, centre.y() + 3));
    const double d = side / (2 * size);
    const double r50 = s * std::sqrt(-2.0 * std::log(0.5)) * d;
    bool found = false;
    for (int dx = -2; dx <= 2; ++dx)
      found = found || isRed(image.pixel(centre.x() + static_cast<int>(r50) + dx, centre.y() + 1));
    EXPECT_TRUE(found);
  }

  // Hovering reads data units: 0 at the centre, y growing upwards.
  plot.resize(400, 400);
  const double d = 390 / 4.0;
  EXPECT_EQ(plottest::toolTipAt(&plot, QPoint(200, 200)), "x: 0px\ny: 0px");
  EXPECT_EQ(
      plottest::toolTipAt(&plot, QPoint(200 + static_cast<int>(d), 200 - static_cast<int>(d / 2))),
      QStringLiteral("x: %1px\ny: %2px")
          .arg(QString::number(static_cast<int>(d) / d, 'g', 3),
               QString::number(static_cast<int>(d / 2) / d, 'g', 3)));
}

TEST(PlotDensity, ConstantGridIsBlackWithOneLinePerLevel) {
  PlotDensity plot;
  plot.setData(cv::Mat(20, 20, CV_32FC1, cv::Scalar(3.0)), 1.0);
  EXPECT_EQ(qGray(plot.picture().pixel(10, 10)), 0);
  for (const IsolineLevel& level : plot.contours()) EXPECT_EQ(level.polylines.size(), 1u);
}

TEST(PlotDensity, ClearKeepsFrameAndCross) {
  PlotDensity plot;
  plot.resize(300, 300);
  plot.setData(plottest::gaussianDensity(50, 1.0, 0.3), 1.0);
  plot.clear();
  const QImage image = plottest::screen(&plot);
  const QRgb background = image.pixel(1, 1);
  EXPECT_EQ(image.pixel(5, 100), qRgb(0, 0, 0));  // frame
  EXPECT_NE(image.pixel(100, 150), background);   // cross
  EXPECT_EQ(image.pixel(100, 100), background);   // no picture
}

TEST(PlotDensity, BadGridsAreRefusedOrDrawnWithoutFailing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  cv::Mat holes = plottest::gaussianDensity(30, 1.0, 0.3);
  holes.at<double>(15, 15) = nan;
  holes.at<double>(3, 4) = inf;
  holes.at<double>(20, 4) = -inf;
  cv::Mat allNaN(10, 10, CV_64FC1, cv::Scalar(nan));
  struct Case {
    const char* name;
    cv::Mat grid;
    double size;
    bool accepted;
  };
  const Case cases[] = {
      {"three channels", cv::Mat(10, 10, CV_64FC3, cv::Scalar(1, 2, 3)), 1.0, false},
      {"empty", cv::Mat(), 1.0, false},
      {"holes", holes, 1.0, true},
      {"all NaN", allNaN, 1.0, true},
      {"size 0", plottest::gaussianDensity(10, 1.0, 0.3), 0.0, true},
      {"bytes", cv::Mat(5, 7, CV_8UC1, cv::Scalar(9)), 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotDensity plot;
    plot.resize(200, 150);
    plot.setData(plottest::gaussianDensity(10, 1.0, 0.3), 1.0);
    plot.setData(c.grid, c.size);
    // A refused grid leaves the earlier one in place.
    EXPECT_EQ(plot.halfWidth(), c.accepted ? c.size : 1.0);
    plot.grab();
    plottest::toolTipAt(&plot, QPoint(10, 10));
    plot.clear();
    plot.grab();
  }
}

TEST(PlotDensity, Screenshot) {
  // Residuals of a well calibrated camera: a slightly elongated, tilted
  // bump of about 0.3 px spread over [-1.5, 1.5] px.
  const int n = 100;
  const double size = 1.5;
  cv::Mat density(n, n, CV_64FC1);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double x = (c + 0.5 - n / 2.0) * size / (n / 2.0);
      const double y = -(r + 0.5 - n / 2.0) * size / (n / 2.0);
      const double u = 0.9 * x + 0.4 * y, v = -0.4 * x + 0.9 * y;
      density.at<double>(r, c) =
          std::exp(-(u * u / 0.18 + v * v / 0.08)) +
          0.25 * std::exp(-((x - 0.6) * (x - 0.6) + (y + 0.5) * (y + 0.5)) / 0.05);
    }
  }
  PlotDensity plot;
  plot.resize(520, 420);
  plot.setData(density, size);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_density"));
}

}  // namespace
