// The unprojection map of real camera models: the sampled rays against
// OpenCV's own undistortion and the Double Sphere projection formula, the
// vectors as drawn, and the samples a model cannot unproject left out.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <QTest>

#include <opencv2/calib3d.hpp>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/plots/PlotUnprojectionMap.h"
#include "model/CameraModels.h"

namespace {

using namespace libQuorvel;

constexpr ImageSize kHd{1920, 1080};
constexpr double kF = 1000.0, kCx = 959.5, kCy = 539.5;

template <class Model>
Camera camera(ImageSize size, std::initializer_list<std::pair<const char*, double>> values) {
  Camera c;
  c.model = std::make_unique<Model>(size);
  for (const auto& [name, value] : values) EXPECT_TRUE(c.model->setParameter(name, value)) << name;
  return c;
}

Camera openCv(ImageSize size = kHd) {
  return camera<CameraModelOpenCV>(
      size, {{"f", kF}, {"cx", kCx}, {"cy", kCy}, {"k1", -0.12}, {"k2", 0.03}, {"p1", 1e-3}});
}
Camera fisheye() {
  return camera<CameraModelOpenCVFisheye>(
      kHd, {{"f", 800.0}, {"cx", kCx}, {"cy", kCy}, {"k1", 0.05}, {"k2", -0.01}});
}
Camera doubleSphere(double f = 600.0, double alpha = 0.6) {
  return camera<CameraModelDoubleSphere>(
      kHd, {{"f", f}, {"cx", kCx}, {"cy", kCy}, {"xi", -0.2}, {"alpha", alpha}});
}
Camera centralBSpline() {
  Camera c;
  c.model = std::make_unique<CameraModelCentralBSpline>(kHd);
  c.model->initializeParameters(kF, 1.0, kCx, kCy, -0.05);
  return c;
}

// The sample pixels, (10 i + 5, 10 j + 5), as OpenCV point lists.
std::vector<cv::Point2d> samples(const cv::Mat& rays) {
  std::vector<cv::Point2d> pixels;
  for (int j = 0; j < rays.rows; ++j)
    for (int i = 0; i < rays.cols; ++i) pixels.emplace_back(10 * i + 5, 10 * j + 5);
  return pixels;
}

// Largest difference of x/z and y/z between the map and a reference.
double largestDifference(const cv::Mat& rays, const std::vector<cv::Point2d>& normalised) {
  double worst = 0.0;
  for (int j = 0; j < rays.rows; ++j) {
    for (int i = 0; i < rays.cols; ++i) {
      const cv::Vec3f r = rays.at<cv::Vec3f>(j, i);
      const cv::Point2d& n = normalised[j * rays.cols + i];
      worst = std::max({worst, std::abs(r[0] / r[2] - n.x), std::abs(r[1] / r[2] - n.y)});
    }
  }
  return worst;
}

TEST(PlotUnprojectionMap, EveryModelFamilyGivesTheRaysOfItsModel) {
  const cv::Matx33d K(kF, 0, kCx, 0, kF, kCy, 0, 0, 1);
  const cv::TermCriteria exact(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-14);
  struct Case {
    const char* name;
    Camera camera;
    std::function<double(const cv::Mat&)> worst;  // against the reference
    double tolerance;
  };
  const Case cases[] = {
      {"OpenCV", openCv(),
       [&](const cv::Mat& rays) {
         std::vector<cv::Point2d> normalised;
         cv::undistortPoints(samples(rays), normalised, K,
                             std::vector<double>{-0.12, 0.03, 1e-3, 0, 0}, cv::noArray(),
                             cv::noArray(), exact);
         return largestDifference(rays, normalised);
       },
       1e-5},
      {"OpenCV Fisheye", fisheye(),
       [&](const cv::Mat& rays) {
         std::vector<cv::Point2d> normalised;
         const cv::Matx33d Kf(800, 0, kCx, 0, 800, kCy, 0, 0, 1);
         cv::fisheye::undistortPoints(samples(rays), normalised, Kf,
                                      std::vector<double>{0.05, -0.01, 0, 0}, cv::noArray(),
                                      cv::noArray(), exact);
         return largestDifference(rays, normalised);
       },
       1e-5},
      // Usenko et al.'s projection of each ray must give back its sample pixel.
      {"Double Sphere", doubleSphere(),
       [](const cv::Mat& rays) {
         const double xi = -0.2, alpha = 0.6, f = 600.0;
         double worst = 0.0;
         for (int j = 0; j < rays.rows; ++j) {
           for (int i = 0; i < rays.cols; ++i) {
             const cv::Vec3d r = rays.at<cv::Vec3f>(j, i);
             const double d1 = cv::norm(r);
             const double d2 =
                 std::sqrt(r[0] * r[0] + r[1] * r[1] + (xi * d1 + r[2]) * (xi * d1 + r[2]));
             const double denominator = alpha * d2 + (1 - alpha) * (xi * d1 + r[2]);
             worst = std::max({worst, std::abs(f * r[0] / denominator + kCx - (10 * i + 5)),
                               std::abs(f * r[1] / denominator + kCy - (10 * j + 5))});
           }
         }
         return worst / f;  // in normalised units like the others
       },
       1e-5},
      // The spline is fitted to the radial camera with k1 = -0.05: its rays
      // follow that camera's within the fit's error, and its own projection
      // search, started at the image centre, finds each sample pixel again.
      {"CentralBSpline", centralBSpline(),
       [&](const cv::Mat& rays) {
         std::vector<cv::Point2d> normalised;
         cv::undistortPoints(samples(rays), normalised, K, std::vector<double>{-0.05, 0, 0, 0, 0},
                             cv::noArray(), cv::noArray(), exact);
         const Camera model = centralBSpline();
         double back = 0.0;
         for (int j = 0; j < rays.rows; j += 7) {
           for (int i = 0; i < rays.cols; i += 7) {
             const cv::Vec3f r = rays.at<cv::Vec3f>(j, i);
             double u = kCx, v = kCy;
             EXPECT_TRUE(model.model->project(r[0], r[1], r[2], u, v));
             back = std::max({back, std::abs(u - (10 * i + 5)), std::abs(v - (10 * j + 5))});
           }
         }
         EXPECT_LT(back, 1e-3);
         return largestDifference(rays, normalised);
       },
       5e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotUnprojectionMap plot;
    plot.resize(1000, 570);
    plot.setCamera(c.camera);
    ASSERT_EQ(plot.rays().rows, 108);
    ASSERT_EQ(plot.rays().cols, 192);
    EXPECT_EQ(plot.drawnVectors(), 192 * 108);
    EXPECT_LT(c.worst(plot.rays()), c.tolerance);
  }
}

TEST(PlotUnprojectionMap, VectorsHaveTheRaysLengthTimesTheScale) {
  // 1400 x 560: 550 / 1080 widget px per image px, the frame centred with
  // (1400 - 1920 s) / 2 free pixels left and right of it.
  PlotUnprojectionMap plot;
  plot.resize(1400, 560);
  plot.setCamera(openCv());
  plot.setScale(40.0);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  const double s = 550.0 / 1080.0, left = (1400 - 1920 * s) / 2;
  EXPECT_NEAR(plot.toWidget(-0.5, 0).x(), left - 0.5 * s, 1e-9);
  std::vector<cv::Point2d> normalised;
  cv::undistortPoints(std::vector<cv::Point2d>{{5, 545}}, normalised,
                      cv::Matx33d(kF, 0, kCx, 0, kF, kCy, 0, 0, 1),
                      std::vector<double>{-0.12, 0.03, 1e-3, 0, 0});
  const QPointF start = plot.toWidget(5, 545);
  const QPointF vector = 40.0 * QPointF(normalised[0].x, normalised[0].y);
  const auto red = [](QColor c) { return c.red() > 150 && c.green() < 150; };
  const QImage image = plottest::screen(&plot);
  EXPECT_TRUE(red(image.pixel((start + 0.6 * vector).toPoint())));
  EXPECT_FALSE(red(image.pixel((start + 1.4 * vector).toPoint())));

  plot.setScale(0.0);  // no length: nothing red left of the frame
  const QImage still = plottest::screen(&plot);
  for (int x = 0; x < static_cast<int>(left) - 1; ++x) EXPECT_FALSE(red(still.pixel(x, 280))) << x;
  // The frame runs along the outer edge of the border pixels, u = -0.5.
  int frame = 0;
  for (int x = static_cast<int>(left) - 2; x <= static_cast<int>(left) + 1; ++x)
    frame += still.pixel(x, 280) == qRgb(0, 0, 0);
  EXPECT_EQ(frame, 1);
}

TEST(PlotUnprojectionMap, SamplesTheModelCannotUnprojectAreLeftOut) {
  // Alpha 0.9 and a short focal length: only pixels with (m_x^2 + m_y^2) <
  // 1 / (2 alpha - 1) = 1.25, about 335 px around the centre, unproject.
  PlotUnprojectionMap plot;
  plot.resize(1000, 570);
  plot.setCamera(doubleSphere(300.0, 0.9));
  int left = 0;
  for (int j = 0; j < plot.rays().rows; ++j) {
    for (int i = 0; i < plot.rays().cols; ++i) {
      const double mx = (10 * i + 5 - kCx) / 300.0, my = (10 * j + 5 - kCy) / 300.0;
      const cv::Vec3f r = plot.rays().at<cv::Vec3f>(j, i);
      const bool kept = std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]);
      if (mx * mx + my * my >= 1.25) {
        EXPECT_FALSE(kept) << i << "," << j;
      } else if (mx * mx + my * my < 1.0) {
        EXPECT_TRUE(kept) << i << "," << j;
      }
      left += !kept;
    }
  }
  EXPECT_GT(left, 0);
  EXPECT_EQ(plot.drawnVectors(), 192 * 108 - left);
  plot.setScale(30.0);
  const QImage image = plottest::screen(&plot);
  const QPoint corner = plot.toWidget(40, 40).toPoint();
  for (int dy = -15; dy <= 15; ++dy)
    for (int dx = -15; dx <= 15; ++dx)
      EXPECT_LT(QColor(image.pixel(corner + QPoint(dx, dy))).red() -
                    QColor(image.pixel(corner + QPoint(dx, dy))).green(),
                60);
}

TEST(PlotUnprojectionMap, OddSizesAndMissingCamerasPaintWithoutFailing) {
  PlotUnprojectionMap plot;
  plot.resize(300, 200);
  plot.grab();                        // before any camera
  plot.setCamera(openCv({1925, 7}));  // the last 5 columns are not sampled
  EXPECT_EQ(plot.rays().cols, 192);
  EXPECT_EQ(plot.rays().rows, 0);
  plot.grab();
  plot.setCamera(Camera{});
  plot.grab();
  plot.setCamera(openCv({0, 0}));
  plot.grab();
  EXPECT_EQ(plottest::toolTipAt(&plot, QPoint(150, 100)), "");
}

TEST(PlotUnprojectionMap, Screenshots) {
  struct Shot {
    const char* name;
    Camera camera;
    double scale;
  };
  const Shot shots[] = {{"plot_unprojection_opencv", openCv(), 6.0},
                        {"plot_unprojection_fisheye", fisheye(), 4.0}};
  for (const Shot& s : shots) {
    PlotUnprojectionMap plot;
    plot.resize(960, 560);
    plot.setCamera(s.camera);
    plot.setScale(s.scale);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), s.name));
  }
}

}  // namespace
