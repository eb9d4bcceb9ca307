// Projection error ellipses: circles and ellipses sampled on screen at the
// radii and along the axes an eigen-decomposition of the covariance gives,
// and the tooltip tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QTest>

#include <Eigen/Eigenvalues>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/plots/PlotProjectionError.h"

namespace {

constexpr double kChi2Root95 = 2.4476519360399265;  // sqrt(5.991)

bool reddish(const QImage& image, QPointF p) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const QColor c(image.pixel(static_cast<int>(p.x()) + dx, static_cast<int>(p.y()) + dy));
      if (c.red() > 200 && c.green() < 120) return true;
    }
  }
  return false;
}

// A 1000 x 500 image in a 410 x 210 widget: 0.4 widget pixels per image
// pixel, the image at (5, 5).
class ProjectionErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plot.resize(410, 210);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  }
  PlotProjectionError plot;
};

TEST_F(ProjectionErrorTest, EllipsesLieOnTheCovarianceAxes) {
  // The covariance R(30 deg) diag(a^2, b^2) R^T with a = 4, b = 1.5 and
  // the circle of sigma 5.
  const double t = 30.0 * M_PI / 180.0, a = 4.0, b = 1.5;
  Eigen::Matrix2d rotation;
  rotation << std::cos(t), -std::sin(t), std::sin(t), std::cos(t);
  const Eigen::Matrix2d tilted =
      rotation * Eigen::Vector2d(a * a, b * b).asDiagonal() * rotation.transpose();
  struct Case {
    const char* name;
    libQuorvel::PixelCovariance cov;
  };
  const Case cases[] = {{"isotropic", {25.0, 25.0, 0.0}},
                        {"tilted", {tilted(0, 0), tilted(1, 1), tilted(0, 1)}}};
  const double ellipseScale = 10.0;
  plot.setEllipseScale(ellipseScale);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plot.setData({1000, 500}, {{{500.0, 250.0}, c.cov}});
    EXPECT_DOUBLE_EQ(plot.pixelScale(), 0.4);
    const QImage image = plottest::screen(&plot);
    const QPointF centre(205.0, 105.0);
    Eigen::Matrix2d sigma;
    sigma << c.cov.xx, c.cov.xy, c.cov.xy, c.cov.yy;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> eigen(sigma);
    for (int axis = 0; axis < 2; ++axis) {
      const Eigen::Vector2d direction = eigen.eigenvectors().col(axis);
      // Half axis of the 95 % ellipse on screen: sqrt(5.991 lambda) * scale * 0.4.
      const double half = kChi2Root95 * std::sqrt(eigen.eigenvalues()(axis)) * ellipseScale * 0.4;
      for (double sign : {1.0, -1.0}) {
        const QPointF d(sign * direction.x(), sign * direction.y());
        EXPECT_TRUE(reddish(image, centre + half * d)) << "axis " << axis;
        EXPECT_FALSE(reddish(image, centre + 0.75 * half * d)) << "axis " << axis;
        EXPECT_FALSE(reddish(image, centre + 1.25 * half * d)) << "axis " << axis;
      }
    }
    EXPECT_FALSE(reddish(image, centre));
  }
}

TEST_F(ProjectionErrorTest, ToolTipTablesAndTheirReach) {
  plot.setData({1000, 500}, {{{100.5, 20.25}, {4.0, 1.0, 0.0}}, {{3.0, 4.0}, {2.0, 2.0, 1.0}}});
  struct Hover {
    const char* name;
    QPoint offset;  // widget pixels from the point
    int point;
    const char* text;
  };
  const Hover hovers[] = {
      {"axis-aligned",
       {0, 0},
       0,
       "Point:\n(100.50, 20.25)px\n\nσₘᵢₙ:  1.000px\n\nσₘₐₓ:  2.000px\n\n"
       "Area. 95% ellipse: 37.640000px\n\nCovariance:\n4.000e+00 0.000e+00\n0.000e+00 1.000e+00"},
      // Eigenvalues 3 and 1; area 18.82 sqrt(3).
      {"correlated, 6 px away",
       {6, 0},
       1,
       "Point:\n( 3.00,  4.00)px\n\nσₘᵢₙ:  1.000px\n\nσₘₐₓ:  1.732px\n\n"
       "Area. 95% ellipse: 32.597196px\n\nCovariance:\n2.000e+00 1.000e+00\n1.000e+00 2.000e+00"},
      {"11 px away", {11, 0}, 0, ""},
  };
  for (double scale : {1.0, 10.0}) {
    plot.setEllipseScale(scale);  // the numbers do not scale with the ellipses
    for (const Hover& h : hovers) {
      SCOPED_TRACE(h.name);
      const QPointF at = plot.toWidget(h.point == 0 ? libQuorvel::Point2{100.5, 20.25}
                                                    : libQuorvel::Point2{3.0, 4.0});
      EXPECT_EQ(plottest::toolTipAt(&plot, at.toPoint() + h.offset), QString::fromUtf8(h.text));
    }
  }
  // Zoomed in, the reach is still 10 widget pixels.
  plot.resize(2010, 1010);
  const QPointF at = plot.toWidget({100.5, 20.25});
  EXPECT_NE(plottest::toolTipAt(&plot, at.toPoint() + QPoint(9, 0)), "");
  EXPECT_EQ(plottest::toolTipAt(&plot, at.toPoint() + QPoint(0, 11)), "");
}

TEST(PlotProjectionError, EmptyAndBrokenDataPaintWithoutFailing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>> broken = {
      {{10, 10}, {-1.0, 2.0, 0.5}},
      {{20, 20}, {1.0, -2.0, 3.0}},
      {{nan, 5}, {1, 1, 0}},
      {{30, 30}, {0.0, 0.0, 0.0}},
      {{40, 40}, {nan, 1, 0}}};
  PlotProjectionError plot;
  plot.resize(300, 200);
  plot.grab();  // before any data: no image size yet
  plottest::toolTipAt(&plot, QPoint(10, 10));
  plot.setData({640, 480}, {});
  const QImage frameOnly = plottest::screen(&plot);
  EXPECT_EQ(frameOnly.pixel(plot.toWidget({0, 100}).toPoint()), qRgb(0, 0, 0));
  plot.setData({640, 480}, broken);
  plot.grab();
  for (int x = 0; x < 300; x += 10) plottest::toolTipAt(&plot, QPoint(x, x / 2));
  plot.setData({0, 0}, broken);
  plot.grab();
  plot.clear();
  plot.grab();
}

TEST(PlotProjectionError, Screenshot) {
  // A 1920 x 1080 camera: about 0.05 px in the centre growing to 0.3 px in
  // the corners, stretched radially.
  std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>> points;
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 9; ++j) {
      const double u = 60 + 120 * i, v = 60 + 120 * j;
      const double dx = (u - 960) / 960, dy = (v - 540) / 960;
      const double r2 = dx * dx + dy * dy;
      const double radial = 0.05 + 0.25 * r2, tangential = 0.05 + 0.08 * r2;
      const double t = std::atan2(dy, dx);
      const double c = std::cos(t), s = std::sin(t);
      const double rr = radial * radial, tt = tangential * tangential;
      points.push_back(
          {{u, v}, {c * c * rr + s * s * tt, s * s * rr + c * c * tt, c * s * (rr - tt)}});
    }
  }
  PlotProjectionError plot;
  plot.resize(800, 460);
  plot.setEllipseScale(60.0);
  plot.setData({1920, 1080}, points);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_projection_error"));
}

}  // namespace
