// Error maps against the nearest-feature rule evaluated pixel by pixel, and
// the residual density against a direct Gaussian kernel sum.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "engine/ResidualMaps.h"

using namespace libQuorvel;

namespace {

using Bgr = std::array<std::uint8_t, 3>;

// BGR of the 8-bit hue of a direction, by the library's own conversion.
Bgr hueColour(double dx, double dy) {
  const int hue = static_cast<int>(std::atan2(dy, dx) / M_PI * 90.0 + 90.0);
  cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(hue, 255, 255)), bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  const cv::Vec3b v = bgr.at<cv::Vec3b>(0, 0);
  return {v[0], v[1], v[2]};
}

Bgr grey(double level) {
  const auto g = static_cast<std::uint8_t>(std::lround(level));
  return {g, g, g};
}

struct Feature {
  Point2 point, residual;
};

DetectionResiduals residualsOf(Id camera, const std::vector<Feature>& features) {
  DetectionResiduals d;
  d.cameraId = camera;
  for (const Feature& f : features) {
    FeatureResidual r;
    r.point = f.point;
    r.error = f.residual;
    d.residuals.push_back(r);
  }
  return d;
}

std::vector<DetectionResiduals> gaussianResiduals(int n, double mx, double my, double sx, double sy,
                                                  unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> x(mx, sx), y(my, sy);
  std::vector<Feature> features;
  for (int i = 0; i < n; ++i) features.push_back({{1.0, 1.0}, {x(generator), y(generator)}});
  return {residualsOf(0, features)};
}

}  // namespace

TEST(ErrorMaps, EveryCellHasItsResidualsColour) {
  const ImageSize size{120, 80};
  // Residuals in all directions; a point on the border, one that reaches the
  // border in single precision and a repeated position take no cell.
  const std::vector<Feature> features = {
      {{20.5, 15.2}, {1.0, 0.0}}, {{70.0, 12.0}, {-2.0, 0.0}}, {{100.3, 40.7}, {0.0, 3.0}},
      {{55.0, 45.0}, {0.0, 0.0}}, {{30.0, 40.0}, {2.4, -3.2}}, {{80.0, 70.0}, {-1.0, -1.0}},
      {{0.0, 30.0}, {9.0, 9.0}},  {{55.0, 45.0}, {5.0, 0.5}},  {{119.9999999, 20.0}, {-3.0, 1.0}}};
  const std::vector<Feature> cells(features.begin(), features.begin() + 6);
  const auto maps =
      computeErrorMaps({residualsOf(0, features), residualsOf(2, {})}, {size, size, {64, 48}});
  ASSERT_EQ(maps.size(), 3u);
  const double largest = std::hypot(9.0, 9.0);
  const int legend = 20;  // min(80, 120) / 4
  int checked = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      if (x < legend && y >= size.height - legend) continue;
      // The nearest cell, unless a second one is about as near.
      std::vector<double> distances;
      for (const Feature& f : cells) distances.push_back(std::hypot(x - f.point.x, y - f.point.y));
      std::vector<double> sorted = distances;
      std::sort(sorted.begin(), sorted.end());
      if (sorted[1] - sorted[0] < 2.0) continue;
      const Feature& owner =
          cells[std::min_element(distances.begin(), distances.end()) - distances.begin()];
      const double length = std::hypot(owner.residual.x, owner.residual.y);
      ASSERT_EQ(maps[0].first.at(x, y), grey(length / largest * 255.0)) << x << "," << y;
      if (length > 0) {
        ASSERT_EQ(maps[0].second.at(x, y), hueColour(owner.residual.x, owner.residual.y))
            << x << "," << y;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 8000);

  // The legend: centre 0, right edge 0.9 of the largest length pointing right.
  const int centreRow = size.height - legend + 10;
  EXPECT_EQ(maps[0].first.at(10, centreRow), grey(0));
  EXPECT_EQ(maps[0].first.at(19, centreRow), grey(229));  // truncated 229.5
  EXPECT_EQ(maps[0].second.at(19, centreRow), hueColour(1.0, 0.0));
  EXPECT_EQ(maps[0].second.at(10, size.height - 1), hueColour(0.0, 1.0));  // down in image rows
  EXPECT_EQ(maps[0].first.at(0, size.height - 1), maps[0].first.at(1, size.height - legend - 1))
      << "outside the disc the map stays";

  // Cameras without residual entries: black maps of their own size.
  for (std::size_t c : {1u, 2u}) {
    const Image3b& m = maps[c].first;
    EXPECT_EQ(m.size.width, c == 1 ? 120 : 64);
    EXPECT_EQ(std::count(m.pixels.begin(), m.pixels.end(), Bgr{0, 0, 0}),
              static_cast<std::ptrdiff_t>(m.pixels.size()));
  }
}

TEST(ErrorMaps, DirectionColours) {
  struct Case {
    const char* name;
    Point2 residual;
    Bgr expected;
  };
  const Case cases[] = {{"right: cyan", {2.0, 0.0}, {255, 255, 0}},
                        {"left: red", {-1.0, 0.0}, {0, 0, 255}},
                        {"down: hue 135", {0.0, 1.0}, hueColour(0.0, 1.0)}};
  for (const Case& c : cases) {
    const cv::Scalar s = directionColour(c.residual);
    EXPECT_EQ((Bgr{static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]),
                   static_cast<std::uint8_t>(s[2])}),
              c.expected)
        << c.name;
  }
  EXPECT_EQ(hueColour(0.0, 1.0)[0], 255);  // hue 135 is 270 degrees: blue with some red
  EXPECT_EQ(magnitudeColour({3.0, 4.0}, 5.0), cv::Scalar(255, 255, 255));
  EXPECT_EQ(magnitudeColour({0.0, 0.0}, 5.0), cv::Scalar(0, 0, 0));
  EXPECT_EQ(magnitudeColour({0.0, 0.0}, 0.0), cv::Scalar(0, 0, 0));  // all residuals zero
}

TEST(ResidualDensity, PeakPercentileAndBandwidths) {
  struct Case {
    int n;
    std::size_t percentileIndex;
  };
  for (const Case& c : {Case{100, 99}, Case{1000, 990}}) {
    const auto residuals = gaussianResiduals(c.n, 1.5, -1.0, 0.4, 0.3, static_cast<unsigned>(c.n));
    std::vector<double> lengths;
    for (const auto& r : residuals[0].residuals)
      lengths.push_back(std::hypot(r.error.x, r.error.y));
    std::sort(lengths.begin(), lengths.end());
    const auto [density, r99] = computeResidualDensity(residuals);
    EXPECT_DOUBLE_EQ(r99, lengths[c.percentileIndex]) << c.n;
    ASSERT_EQ(density.size.width, 400);
    ASSERT_EQ(density.size.height, 400);
    // The peak sits at the cluster: x to the right, y upwards.
    const auto peak =
        std::max_element(density.pixels.begin(), density.pixels.end()) - density.pixels.begin();
    const double column = static_cast<double>(peak % 400) / 10.0,
                 row = static_cast<double>(peak / 400) / 10.0;
    EXPECT_NEAR(column / 40 * 2 * r99 - r99, 1.5, 0.3) << c.n;
    EXPECT_NEAR(r99 - row / 40 * 2 * r99, -1.0, 0.3) << c.n;
  }
  const auto empty = computeResidualDensity({residualsOf(0, {})});
  EXPECT_EQ(empty.second, 0.0);
  ASSERT_EQ(empty.first.pixels.size(), 400u * 400u);
  EXPECT_EQ(*std::max_element(empty.first.pixels.begin(), empty.first.pixels.end()), 0.0);
}

TEST(ResidualDensity, EqualsDirectKernelSum) {
  // Spreads of a few pixels: the search radius is well above 1, where a
  // radius taken as a squared distance would drop most of each kernel.
  const int n = 1000;
  const auto residuals = gaussianResiduals(n, 0.0, 0.0, 5.0, 3.0, 9);
  std::vector<Point2> points;
  for (const auto& r : residuals[0].residuals) points.push_back(r.error);
  double sx = 0, sy = 0, sxx = 0, syy = 0;
  for (const Point2& p : points) {
    sx += p.x, sy += p.y, sxx += p.x * p.x, syy += p.y * p.y;
  }
  const double hx = std::sqrt(sxx / n - (sx / n) * (sx / n)) * std::pow(n, -1.0 / 6.0);
  const double hy = std::sqrt(syy / n - (sy / n) * (sy / n)) * std::pow(n, -1.0 / 6.0);
  KernelDensityEstimator estimator(points);
  EXPECT_NEAR(estimator.bandwidthX(), hx, 1e-12 * hx);
  EXPECT_NEAR(estimator.bandwidthY(), hy, 1e-12 * hy);
  EXPECT_NEAR(estimator.searchRadius(), 3 * hx, 1e-12 * hx);
  for (const Point2& q : {Point2{0, 0}, Point2{3, -2}, Point2{-6, 4}}) {
    double exact = 0.0;
    for (const Point2& p : points) {
      exact += std::exp(
          -0.5 * ((q.x - p.x) * (q.x - p.x) / (hx * hx) + (q.y - p.y) * (q.y - p.y) / (hy * hy)));
    }
    exact /= 2 * M_PI * hx * hy * n;
    // Kernels are cut at three bandwidths: at most a few percent lost.
    EXPECT_NEAR(estimator.evaluateDensity(q), exact, 0.03 * exact) << q.x << "," << q.y;
  }
}
