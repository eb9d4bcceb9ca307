#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include <unistd.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/circles/CircleGrid.h"
#include "support/RenderCircles.h"
#include "support/StressScenes.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr double kDegree = CV_PI / 180;

CircleGridLayout layoutOf(bool asymmetric) {
  CircleGridLayout layout;
  layout.asymmetric = asymmetric;
  if (asymmetric) {
    layout.rows = 7, layout.columns = 4, layout.spacing = 0.8, layout.radius = 0.25;
  } else {
    layout.rows = 5, layout.columns = 7;
  }
  return layout;
}

GridSize gridOf(const CircleGridLayout& layout) {
  return {static_cast<std::uint64_t>(layout.rows), static_cast<std::uint64_t>(layout.columns)};
}

// One view of a circle grid with its ground truth.
struct View {
  cv::Mat image;
  cv::Matx33d H;
  std::vector<Point3> targetPoints;
  std::vector<Point2> truth;  // images of the circle centres
  std::vector<double> radii;  // radius of the circle of the same area as each imaged circle
};

View render(const CircleGridLayout& layout, double tilt, bool tiltAboutY,
            const Pattern& extra = {}) {
  View v;
  const cv::Size2d extent = circleGridExtent(layout);
  RenderSettings settings;
  settings.blurSigma = 0.7;
  settings.noiseSigma = 1.0;
  v.H = viewHomography(extent.width, extent.height, {settings.width, settings.height},
                       tiltAboutY ? 0 : tilt, tiltAboutY ? tilt : 0, 0.1);
  const Pattern pattern = circleGridPattern(layout);
  v.image = renderPlane(extra ? overlay({extra, pattern}) : pattern, v.H, settings);
  v.targetPoints = circleGridCentres(layout);
  v.truth = applyHomography(v.H, v.targetPoints);
  for (const Point3& c : v.targetPoints) {
    std::vector<cv::Point2f> outline;
    for (int k = 0; k < 90; ++k) {
      const Point2 p = applyHomography(v.H, c.x + layout.radius * std::cos(4 * k * kDegree),
                                       c.y + layout.radius * std::sin(4 * k * kDegree));
      outline.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    }
    v.radii.push_back(std::sqrt(cv::contourArea(outline) / CV_PI));
  }
  return v;
}

double maxDistance(const PointList& points, const std::vector<Point2>& truth,
                   bool reversed = false) {
  double worst = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point2& t = truth[reversed ? truth.size() - 1 - i : i];
    worst = std::max(worst, std::hypot(points[i].x - t.x, points[i].y - t.y));
  }
  return worst;
}

double rms(const PointList& points, const std::vector<Point2>& truth) {
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    sum += std::pow(points[i].x - truth[i].x, 2) + std::pow(points[i].y - truth[i].y, 2);
  }
  return std::sqrt(sum / points.size());
}

}  // namespace

// Both layouts at 0 to 60 degrees of tilt about either axis: every circle is
// found in grid order, with the radius of its own circle. A regular grid looks
// the same turned by 180 degrees, so its order may also run from the far end.
TEST(CircleGrid, GridsFoundInOrderUpToSixtyDegrees) {
  for (const bool asymmetric : {false, true}) {
    const CircleGridLayout layout = layoutOf(asymmetric);
    for (const double tilt : {0.0, 30.0, 45.0, 60.0}) {
      for (const bool aboutY : {false, true}) {
        SCOPED_TRACE(testing::Message() << (asymmetric ? "asymmetric" : "symmetric") << " tilt "
                                        << tilt << (aboutY ? " about y" : " about x"));
        const View view = render(layout, tilt * kDegree, aboutY);
        PointList points;
        std::vector<double> radii;
        const bool found =
            asymmetric
                ? detectAsymmetricCircles(toGreyImage(view.image), gridOf(layout), 0, points, radii)
                : detectSymmetricCircles(toGreyImage(view.image), gridOf(layout), 0, points, radii);
        ASSERT_TRUE(found);
        ASSERT_EQ(points.size(), view.truth.size());
        ASSERT_EQ(radii.size(), points.size());
        const bool reversed =
            !asymmetric && maxDistance(points, view.truth, true) < maxDistance(points, view.truth);
        EXPECT_LT(maxDistance(points, view.truth, reversed), 0.5);
        for (std::size_t i = 0; i < radii.size(); ++i) {
          const double trueRadius = view.radii[reversed ? radii.size() - 1 - i : i];
          EXPECT_NEAR(radii[i], trueRadius, 0.1 * trueRadius) << "circle " << i;
        }
      }
    }
  }
}

// A large dark disc beside the grid, whose diameter exceeds its distance to
// the nearest grid circle: that circle still gets the radius of its own blob,
// not a second one, and detection succeeds.
TEST(CircleGrid, EachCentreGetsTheRadiusOfItsOwnBlob) {
  const CircleGridLayout layout = layoutOf(false);
  const Point3 circle = circleGridCentres(layout)[layout.columns];
  const double discX = circle.x - 3.5 * layout.radius, discRadius = 2 * layout.radius;
  const Pattern dot = [=](double X, double Y) {
    return std::hypot(X - discX, Y - circle.y) < discRadius ? 0.0 : -1.0;
  };
  const View view = render(layout, 0.0, false, dot);
  PointList points;
  std::vector<double> radii;
  ASSERT_TRUE(detectSymmetricCircles(toGreyImage(view.image), gridOf(layout), 0, points, radii));
  const bool reversed = maxDistance(points, view.truth, true) < maxDistance(points, view.truth);
  ASSERT_LT(maxDistance(points, view.truth, reversed), 0.5);
  for (std::size_t i = 0; i < radii.size(); ++i) {
    EXPECT_NEAR(radii[i], view.radii[reversed ? radii.size() - 1 - i : i], 0.1 * view.radii[i])
        << "circle " << i;
  }
}

TEST(CircleGrid, PolaritySelectsDarkOrLightCircles) {
  const CircleGridLayout layout = layoutOf(true);
  const View view = render(layout, 20 * kDegree, false);
  const GreyImage light = toGreyImage(255 - view.image);
  PointList points;
  std::vector<double> radii;
  EXPECT_FALSE(detectAsymmetricCircles(light, gridOf(layout), 0, points, radii));
  EXPECT_TRUE(detectAsymmetricCircles(light, gridOf(layout), 1, points, radii));
  EXPECT_LT(maxDistance(points, view.truth), 0.5);
}

TEST(CircleGrid, BadInputIsRefused) {
  const CircleGridLayout layout = layoutOf(true);
  const GreyImage image = toGreyImage(render(layout, 0.0, false).image);
  PointList points;
  std::vector<double> radii;
  EXPECT_FALSE(detectAsymmetricCircles(GreyImage(), gridOf(layout), 0, points, radii));
  EXPECT_FALSE(detectAsymmetricCircles(image, {0, 4}, 0, points, radii));
  EXPECT_FALSE(detectAsymmetricCircles(image, {7, 5}, 0, points, radii));
  EXPECT_FALSE(detectSymmetricCircles(image, {1ull << 40, 4}, 0, points, radii));
}

// Nothing is written unless the caller names a folder for the debug image.
TEST(CircleGrid, DebugImageOnlyOnRequest) {
  namespace fs = std::filesystem;
  const CircleGridLayout layout = layoutOf(true);
  const GreyImage image = toGreyImage(render(layout, 0.0, false).image);
  const fs::path folder =
      fs::temp_directory_path() / ("quorvel-circles-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "debug");
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  PointList points;
  std::vector<double> radii;
  EXPECT_TRUE(detectAsymmetricCircles(image, gridOf(layout), 0, points, radii));
  EXPECT_FALSE(fs::exists(folder / kCircleDebugImageName));
  EXPECT_TRUE(detectAsymmetricCircles(image, gridOf(layout), 0, points, radii,
                                      (folder / "debug").string()));
  EXPECT_TRUE(fs::exists(folder / "debug" / kCircleDebugImageName));
  EXPECT_FALSE(fs::exists(folder / kCircleDebugImageName));
  fs::current_path(previous);
  fs::remove_all(folder);
}

// Centre errors against the true images of the circle centres: the ellipse
// centre is biased under perspective, the corrected centre is not.
TEST(CircleGrid, PerspectiveBiasCorrection) {
  for (const bool asymmetric : {false, true}) {
    const CircleGridLayout layout = layoutOf(asymmetric);
    std::map<double, std::pair<double, double>> errors;  // tilt -> (ellipse, corrected)
    for (const double tilt : {0.0, 45.0, 60.0}) {
      SCOPED_TRACE(testing::Message()
                   << (asymmetric ? "asymmetric" : "symmetric") << " tilt " << tilt);
      View view = render(layout, tilt * kDegree, false);
      const GreyImage image = toGreyImage(view.image);
      PointList points;
      std::vector<double> radii;
      ASSERT_TRUE(detectCircleGrid(image, gridOf(layout), 0, points, radii, asymmetric));
      if (!asymmetric && maxDistance(points, view.truth, true) < maxDistance(points, view.truth)) {
        std::reverse(view.truth.begin(), view.truth.end());
        std::reverse(view.targetPoints.begin(), view.targetPoints.end());
      }
      PointList ellipse = points, corrected = points;
      ASSERT_TRUE(refineCircleCentersEllipse(image, view.targetPoints, ellipse, radii, false));
      ASSERT_TRUE(refineCircleCentersEllipse(image, view.targetPoints, corrected, radii, true));
      errors[tilt] = {rms(ellipse, view.truth), rms(corrected, view.truth)};
      if (tilt == 0.0) {
        // Head-on the correction changes nothing but rounding.
        EXPECT_LT(maxDistance(corrected, ellipse), 1e-3);
        EXPECT_LT(errors[tilt].first, 0.05);
      }
    }
    for (const double tilt : {45.0, 60.0}) {
      EXPECT_LT(errors[tilt].second, 0.1) << "tilt " << tilt;
      EXPECT_LT(errors[tilt].second, 0.5 * errors[tilt].first) << "tilt " << tilt;
    }
  }
}

TEST(CircleGrid, RefinementKeepsCentresWithoutAnEllipse) {
  const GreyImage blank(200, 100, 200);
  PointList points = {{50.5, 50.25}, {150, 40}, {10, 10}, {190, 95}};
  const PointList before = points;
  const std::vector<double> radii(4, 10.0);
  const std::vector<Point3> target = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_TRUE(refineCircleCentersEllipse(blank, target, points, radii, false));
  EXPECT_EQ(maxDistance(points, before), 0.0);
  EXPECT_TRUE(refineCircleCentersEllipse(blank, target, points, radii, true));
  EXPECT_EQ(maxDistance(points, before), 0.0);
  // Mismatched sizes, and too few points for the homography.
  EXPECT_FALSE(refineCircleCentersEllipse(blank, target, points, {10.0}, false));
  EXPECT_FALSE(refineCircleCentersEllipse(blank, {target[0]}, points, radii, true));
  PointList three(before.begin(), before.begin() + 3);
  EXPECT_FALSE(refineCircleCentersEllipse(blank, {target.begin(), target.begin() + 3}, three,
                                          {10, 10, 10}, true));
}

// The order check on exact grids: the true order passes in both layouts, and
// every order in which the finder joins centres of different rows or columns
// (two neighbours swapped, a centre taken twice, a row shifted) fails.
TEST(CircleGrid, OrderCheckRejectsMisorderedGrids) {
  for (const bool asymmetric : {false, true}) {
    const CircleGridLayout layout = layoutOf(asymmetric);
    const View view = render(layout, 50 * kDegree, false);
    const GridSize grid = gridOf(layout);
    const std::size_t columns = grid.columns;
    SCOPED_TRACE(asymmetric ? "asymmetric" : "symmetric");
    EXPECT_TRUE(isPlausibleGridOrder(view.truth, grid, asymmetric));
    struct Case {
      const char* name;
      std::function<void(PointList&)> spoil;
    };
    const Case cases[] = {
        {"neighbours in a row swapped", [](PointList& p) { std::swap(p[1], p[2]); }},
        {"neighbours in a column swapped",
         [&](PointList& p) { std::swap(p[columns + 1], p[2 * columns + 1]); }},
        {"a centre taken twice", [&](PointList& p) { p[columns + 2] = p[columns + 3]; }},
        {"a row shifted by one",
         [&](PointList& p) {
           std::rotate(p.begin() + columns, p.begin() + columns + 1, p.begin() + 2 * columns);
         }},
    };
    for (const Case& c : cases) {
      PointList points = view.truth;
      c.spoil(points);
      EXPECT_FALSE(isPlausibleGridOrder(points, grid, asymmetric)) << c.name;
    }
  }
}

// Steep views and fisheye lenses, where the library's finder returns grids
// joined across rows: every grid reported is in the right order.
TEST(CircleGrid, SteepAndFisheyeViewsInTheRightOrderOrNotAtAll) {
  struct Case {
    const char* name;
    double tilt, fisheyeFov;
    cv::Point2d shift;
    double fill;
  };
  const Case cases[] = {
      {"60 degrees", 60, 0, {0, 0}, 0.7},
      {"fisheye 150 at 40 degrees", 40, 150, {0.15, 0.1}, 0.5},
      {"fisheye 180 at 20 degrees", 20, 180, {0.15, 0.1}, 0.5},
      {"fisheye 180 at 40 degrees", 40, 180, {0.15, 0.1}, 0.5},
  };
  int found = 0;
  for (const TargetType type : {TargetType::SymmetricCircles, TargetType::AsymmetricCircles}) {
    const StressTarget target = stressTarget(type);
    for (const Case& c : cases) {
      StressCondition condition;
      condition.name = c.name;
      condition.tiltDegrees = c.tilt, condition.fisheyeFov = c.fisheyeFov;
      condition.shift = c.shift, condition.fill = c.fill;
      condition.blur = 0.8, condition.noise = 2;
      for (int pose = 0; pose < 8; ++pose) {
        SCOPED_TRACE(testing::Message()
                     << nameOf(TargetTypeNames, type) << " " << c.name << " pose " << pose);
        const StressView view = renderStressView(target, condition, pose, {800, 600}, 3);
        for (const FoundTarget& f : findWithOurs(target, view.image, SubpixelMethod::None)) {
          ++found;
          EXPECT_EQ(tallyFeatures(target, view, 0, f.points, f.ids).wrongId, 0u);
        }
      }
    }
  }
  EXPECT_GT(found, 32);  // most views still give their grid
}

namespace {

// Image of the circle of the given radius around a target point: the conic
// H^-T C H^-1, whose centre is the point the ellipse fit finds at best.
cv::Point2d exactEllipseCentre(const cv::Matx33d& H, const Point3& c, double radius) {
  const cv::Matx33d circle(1, 0, -c.x, 0, 1, -c.y, -c.x, -c.y,
                           c.x * c.x + c.y * c.y - radius * radius);
  const cv::Matx33d Hi = H.inv();
  const cv::Matx33d q = Hi.t() * circle * Hi;
  const double det = q(0, 0) * q(1, 1) - q(0, 1) * q(0, 1);
  return {(q(0, 1) * q(1, 2) - q(1, 1) * q(0, 2)) / det,
          (q(0, 1) * q(0, 2) - q(0, 0) * q(1, 2)) / det};
}

// Squared errors per method, summed over the views every method found.
enum Method { kUnrefined, kEllipse, kCorrected, kLibrary, kExact, kMethods };
struct CellErrors {
  double sum[kMethods] = {};
  double sumToEllipse[kMethods] = {};   // against the exact ellipse centres
  std::vector<double> cross[kMethods];  // 2 (bias . deviation) per point
  // The same per view (2 pose + member of its antithetic pair).
  std::map<int, std::vector<double>> crossOfView[kMethods];
  std::size_t count = 0;
  int views[kMethods] = {};
  // Cross terms per point of a pose: the mean over its pair, whose members'
  // terms are not independent.
  void pairViews() {
    for (int m = 0; m < kMethods; ++m) {
      for (const auto& [view, terms] : crossOfView[m]) {
        const auto partner = crossOfView[m].find(view ^ 1);
        if (partner == crossOfView[m].end()) {
          cross[m].insert(cross[m].end(), terms.begin(), terms.end());
        } else if (view % 2 == 0) {
          for (std::size_t i = 0; i < terms.size(); ++i) {
            cross[m].push_back((terms[i] + partner->second[i]) / 2);
          }
        }
      }
    }
  }
  // Three standard errors of the mean difference of two methods' cross
  // terms: the part of the difference of their mean squared errors that is
  // the noise's chance alignment with the perspective bias (zero head-on).
  double crossAllowance(int a, int b) const {
    const std::size_t n = cross[a].size();
    if (n < 2 || cross[b].size() != n) return 0;
    double total = 0, sum2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = cross[a][i] - cross[b][i];
      total += d, sum2 += d * d;
    }
    const double mean = total / n, variance = (sum2 / n - mean * mean) * n / (n - 1);
    return 3 * std::sqrt(std::max(0.0, variance) / n);
  }
  // Mean squared error of a no larger than that of b, up to the allowance.
  bool noWorse(int a, int b) const {
    return sum[a] / count <= sum[b] / count + crossAllowance(a, b);
  }
  double rms(int k) const { return count ? std::sqrt(sum[k] / count) : NAN; }
  double rmsToEllipse(int k) const { return count ? std::sqrt(sumToEllipse[k] / count) : NAN; }
};

}  // namespace

// Centres against the true images of the circle centres on 1024 x 768 views
// of a 7 x 6 and a 4 x 11 grid, over blur x noise x tilt, several poses and
// sizes per cell, next to cv::findCirclesGrid with its own blob detector;
// errors pooled over the views that every method found. Every pose is
// rendered twice, with a noise field and with the same field negated, so the
// part of an error that is linear in the noise cancels within the pair.
// Head-on: our blob centres no worse than the library's, the ellipse fit and
// the bias-corrected fit no worse than our blob centres. Tilted: the
// bias-corrected fit no worse than the blob centres and at least 30 % better
// than the library. The plain ellipse centre carries the perspective bias,
// and so do the blob centres of both: tilted, even the exact ellipse centre
// (in parentheses) lies as far from the circle's centre as the library's
// centres, so there the blob centres and the plain fit are held to what an
// estimate of the ellipse centre can show: no farther from the exact
// ellipse centres than the library's and the blob centres respectively, no
// farther from the truth beyond chance, and 30 % better than the library
// wherever the exact ellipse centre is.
TEST(CircleGrid, CentresOverBlurNoiseAndTilt) {
  // Poses per cell, each rendered as an antithetic pair; seen head-on the grid
  // would span 30 % to 80 % of the image height over the poses, so the small
  // circles of the far poses, steeply seen, have half axes of 4 to 8 pixels.
  constexpr int kPoses = 6;
  constexpr double kFillMin = 0.3, kFillMax = 0.8;
  const double blurs[] = {0.7, 2.5}, noises[] = {2, 5}, tilts[] = {0, 40, 60};
  for (const bool asymmetric : {false, true}) {
    CircleGridLayout layout;
    layout.asymmetric = asymmetric;
    layout.rows = asymmetric ? 11 : 6;
    layout.columns = asymmetric ? 4 : 7;
    layout.spacing = 1.0;
    layout.radius = 0.3;
    const cv::Size2d extent = circleGridExtent(layout);
    const std::vector<Point3> target = circleGridCentres(layout);
    const cv::Size pattern(layout.columns, layout.rows);
    std::printf(
        "%s grid: RMS px per cell, ours unrefined / EllipseFit / corrected / library "
        "(exact ellipse centre); unrefined / EllipseFit / library against the exact ellipse "
        "centres\n",
        asymmetric ? "4 x 11 asymmetric" : "7 x 6 symmetric");
    for (const double blur : blurs) {
      for (const double noise : noises) {
        for (const double tilt : tilts) {
          CellErrors cell;
          std::mutex mutex;
          cv::parallel_for_(cv::Range(0, 2 * kPoses), [&](const cv::Range& range) {
            for (int k = range.start; k < range.end; ++k) {
              const int pose = k / 2;
              const double direction = 2 * CV_PI * pose / kPoses + 0.3, t = tilt * kDegree;
              RenderSettings settings;
              settings.blurSigma = blur;
              settings.noiseSigma = noise;
              settings.seed = 100 + pose;
              settings.negatedNoise = k % 2 == 1;
              const cv::Matx33d H =
                  viewHomography(extent.width, extent.height, {settings.width, settings.height},
                                 t * std::cos(direction), t * std::sin(direction), 0.2 + 0.5 * pose,
                                 kFillMin + (kFillMax - kFillMin) * pose / (kPoses - 1),
                                 {0.03 * std::cos(3 * pose), 0.03 * std::sin(2 * pose)});
              const cv::Mat image = renderPlane(circleGridPattern(layout), H, settings);
              const GreyImage grey = toGreyImage(image);
              std::vector<Point2> truth = applyHomography(H, target);
              PointList exact;
              for (const Point3& c : target) {
                const cv::Point2d e = exactEllipseCentre(H, c, layout.radius);
                exact.push_back({e.x, e.y});
              }
              PointList found[kMethods];
              found[kExact] = exact;
              std::vector<double> radii;
              if (detectCircleGrid(grey, gridOf(layout), 0, found[kUnrefined], radii, asymmetric)) {
                // A regular grid may come from its far end.
                std::vector<Point3> targetPoints = target;
                if (!asymmetric && maxDistance(found[kUnrefined], truth, true) <
                                       maxDistance(found[kUnrefined], truth)) {
                  std::reverse(targetPoints.begin(), targetPoints.end());
                }
                for (const int m : {kEllipse, kCorrected}) {
                  PointList refined = found[kUnrefined];
                  if (refineCircleCentersEllipse(grey, targetPoints, refined, radii,
                                                 m == kCorrected)) {
                    found[m] = refined;
                  }
                }
              } else {
                found[kUnrefined].clear();
              }
              std::vector<cv::Point2f> centres;
              const int flags =
                  (asymmetric ? cv::CALIB_CB_ASYMMETRIC_GRID : cv::CALIB_CB_SYMMETRIC_GRID) |
                  cv::CALIB_CB_CLUSTERING;
              if (cv::findCirclesGrid(image, pattern, centres, flags)) {
                for (const cv::Point2f& c : centres) found[kLibrary].push_back({c.x, c.y});
              }
              const std::lock_guard<std::mutex> lock(mutex);
              bool all = true;
              for (int m = 0; m < kMethods; ++m) {
                const bool complete = found[m].size() == truth.size();
                cell.views[m] += complete ? 1 : 0;
                all = all && complete;
              }
              if (!all) continue;
              for (int m = 0; m < kMethods; ++m) {
                // Each method's points in the truth's order.
                PointList points = found[m];
                if (maxDistance(points, truth, true) < maxDistance(points, truth)) {
                  std::reverse(points.begin(), points.end());
                }
                for (std::size_t i = 0; i < points.size(); ++i) {
                  cell.sum[m] +=
                      std::pow(points[i].x - truth[i].x, 2) + std::pow(points[i].y - truth[i].y, 2);
                  const double nx = points[i].x - exact[i].x, ny = points[i].y - exact[i].y;
                  cell.sumToEllipse[m] += nx * nx + ny * ny;
                  cell.crossOfView[m][k].push_back(
                      2 * ((exact[i].x - truth[i].x) * nx + (exact[i].y - truth[i].y) * ny));
                }
              }
              cell.count += truth.size();
            }
          });
          cell.pairViews();
          std::printf(
              "  blur %.1f noise %.0f tilt %2.0f: %.4f / %.4f / %.4f / %.4f (%.4f); %.5f / %.5f / "
              "%.5f\n",
              blur, noise, tilt, cell.rms(kUnrefined), cell.rms(kEllipse), cell.rms(kCorrected),
              cell.rms(kLibrary), cell.rms(kExact), cell.rmsToEllipse(kUnrefined),
              cell.rmsToEllipse(kEllipse), cell.rmsToEllipse(kLibrary));
          std::printf(
              "    chance allowance (px^2) unrefined-library %.2e, EllipseFit-unrefined %.2e\n",
              cell.crossAllowance(kUnrefined, kLibrary), cell.crossAllowance(kEllipse, kUnrefined));
          SCOPED_TRACE(testing::Message() << (asymmetric ? "asymmetric" : "symmetric") << " blur "
                                          << blur << " noise " << noise << " tilt " << tilt);
          // Every view the library finds, ours finds and refines.
          EXPECT_GE(cell.views[kUnrefined], cell.views[kLibrary]);
          EXPECT_GE(cell.views[kUnrefined], 2 * kPoses - 2);
          EXPECT_EQ(cell.views[kEllipse], cell.views[kUnrefined]);
          EXPECT_EQ(cell.views[kCorrected], cell.views[kUnrefined]);
          ASSERT_GE(cell.count, (2 * kPoses - 2) * target.size());
          const double unrefined = cell.rms(kUnrefined), ellipse = cell.rms(kEllipse),
                       corrected = cell.rms(kCorrected), library = cell.rms(kLibrary),
                       exactEllipse = cell.rms(kExact);
          // The blob centres and the plain ellipse fit estimate the ellipse
          // centre: no farther from it than the library and the blob centres.
          EXPECT_LE(cell.rmsToEllipse(kUnrefined), cell.rmsToEllipse(kLibrary));
          EXPECT_LE(cell.rmsToEllipse(kEllipse), cell.rmsToEllipse(kUnrefined));
          if (tilt == 0) {
            // Head-on the ellipse centre is the truth.
            EXPECT_LE(unrefined, library);
            EXPECT_LE(ellipse, unrefined);
            EXPECT_LE(corrected, unrefined);
          } else {
            // Tilted, against the truth no worse beyond the chance alignment
            // of their deviations with the perspective bias they share.
            EXPECT_TRUE(cell.noWorse(kUnrefined, kLibrary)) << unrefined << " vs " << library;
            EXPECT_TRUE(cell.noWorse(kEllipse, kUnrefined)) << ellipse << " vs " << unrefined;
            EXPECT_LE(corrected, unrefined);
            EXPECT_LE(corrected, 0.7 * library);
            if (exactEllipse <= 0.7 * library) {
              EXPECT_LE(ellipse, 0.7 * library);
            }
          }
        }
      }
    }
  }
}

// Large circles seen at 40 to 60 degrees, whose ellipse centres lie up to 2
// pixels off the images of the circle centres: the correction brings every
// one of them onto its true centre, not only those biased by under a pixel.
TEST(CircleGrid, BiasCorrectionOfLargeCircles) {
  CircleGridLayout layout;
  layout.rows = 3, layout.columns = 4, layout.radius = 0.35;
  const cv::Size2d extent = circleGridExtent(layout);
  for (const double tilt : {40.0, 60.0}) {
    SCOPED_TRACE(testing::Message() << "tilt " << tilt);
    RenderSettings settings;
    settings.blurSigma = 0.7;
    settings.noiseSigma = 1.0;
    const cv::Matx33d H =
        viewHomography(extent.width, extent.height, {settings.width, settings.height},
                       tilt * kDegree, 0, 0.1, 0.8);
    const GreyImage image = toGreyImage(renderPlane(circleGridPattern(layout), H, settings));
    std::vector<Point3> targetPoints = circleGridCentres(layout);
    std::vector<Point2> truth = applyHomography(H, targetPoints);
    PointList points;
    std::vector<double> radii;
    ASSERT_TRUE(detectCircleGrid(image, gridOf(layout), 0, points, radii, false));
    if (maxDistance(points, truth, true) < maxDistance(points, truth)) {
      std::reverse(truth.begin(), truth.end());
      std::reverse(targetPoints.begin(), targetPoints.end());
    }
    PointList ellipse = points, corrected = points;
    ASSERT_TRUE(refineCircleCentersEllipse(image, targetPoints, ellipse, radii, false));
    ASSERT_TRUE(refineCircleCentersEllipse(image, targetPoints, corrected, radii, true));
    EXPECT_GT(maxDistance(ellipse, truth), 1.0);
    EXPECT_LT(maxDistance(corrected, truth), 0.1);
  }
}

// Illumination falling off across a head-on view by 30 % and 60 % over the
// image diagonal: every circle's edge is brighter on one side than on the
// other, which pulls the blob centres (fixed thresholds) and the library's
// towards the dark side. The ellipse fitted to the grey values is pulled
// less than either.
TEST(CircleGrid, EllipseFitUnderUnevenIllumination) {
  CircleGridLayout layout;
  layout.rows = 6, layout.columns = 7;
  const cv::Size2d extent = circleGridExtent(layout);
  const std::vector<Point3> target = circleGridCentres(layout);
  for (const double falloff : {0.3, 0.6}) {
    SCOPED_TRACE(testing::Message() << "falloff " << falloff);
    RenderSettings settings;
    settings.blurSigma = 1.5;
    const cv::Matx33d H =
        viewHomography(extent.width, extent.height, {settings.width, settings.height}, 0, 0, 0.2);
    cv::Mat lit;
    renderPlane(circleGridPattern(layout), H, settings).convertTo(lit, CV_32F);
    const double diagonal = std::hypot(settings.width, settings.height);
    for (int y = 0; y < lit.rows; ++y) {
      for (int x = 0; x < lit.cols; ++x) {
        lit.at<float>(y, x) *= static_cast<float>(1 - falloff * std::hypot(x, y) / diagonal);
      }
    }
    cv::Mat noise(lit.size(), CV_32F);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 2);
    cv::Mat image;
    cv::Mat(lit + noise).convertTo(image, CV_8U);

    std::vector<Point2> truth = applyHomography(H, target);
    std::vector<Point3> targetPoints = target;
    PointList points;
    std::vector<double> radii;
    const GreyImage grey = toGreyImage(image);
    ASSERT_TRUE(detectCircleGrid(grey, gridOf(layout), 0, points, radii, false));
    if (maxDistance(points, truth, true) < maxDistance(points, truth)) {
      std::reverse(truth.begin(), truth.end());
      std::reverse(targetPoints.begin(), targetPoints.end());
    }
    PointList ellipse = points;
    ASSERT_TRUE(refineCircleCentersEllipse(grey, targetPoints, ellipse, radii, false));
    std::vector<cv::Point2f> centres;
    ASSERT_TRUE(cv::findCirclesGrid(image, cv::Size(layout.columns, layout.rows), centres,
                                    cv::CALIB_CB_SYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING));
    PointList library;
    for (const cv::Point2f& c : centres) library.push_back({c.x, c.y});
    if (maxDistance(library, truth, true) < maxDistance(library, truth)) {
      std::reverse(library.begin(), library.end());
    }
    EXPECT_LT(rms(ellipse, truth), rms(points, truth));
    EXPECT_LT(rms(ellipse, truth), rms(library, truth));
    std::printf("falloff %.1f: RMS px blob %.4f, EllipseFit %.4f, library %.4f\n", falloff,
                rms(points, truth), rms(ellipse, truth), rms(library, truth));
  }
}

// Large circles packed close, 62 pixels in radius and 16 pixels apart, seen
// head-on: in the window around an inner circle the facing arcs of its four
// neighbours hold more edge points than its own outline. Rendered exactly at
// two blurs with noise, and drawn sharp with the image library's
// anti-aliased circles; every refined centre lies within 0.02 pixels of
// the truth, and the refined centres are no worse than the blob centres.
TEST(CircleGrid, EllipseFitOfClosePackedCircles) {
  constexpr int kRows = 6, kColumns = 7;
  constexpr double kRadius = 62, kPitch = 140;
  constexpr int kShift = 4;  // the library's circles on a 1/16-pixel grid
  RenderSettings settings;
  settings.width = 1400, settings.height = 1200;
  settings.noiseSigma = 2;
  struct Case {
    const char* name;
    double blur;  // negative: drawn by the image library
  };
  for (const Case& c : {Case{"render, blur 0.3", 0.3}, Case{"render, blur 1.0", 1.0},
                        Case{"library circles", -1}}) {
    SCOPED_TRACE(c.name);
    cv::Mat m;
    std::vector<Point2> truth;
    if (c.blur >= 0) {
      CircleGridLayout layout;
      layout.rows = kRows, layout.columns = kColumns;
      layout.spacing = kPitch, layout.radius = kRadius, layout.margin = 40;
      const cv::Size2d extent = circleGridExtent(layout);
      const cv::Matx33d H(1, 0, (settings.width - extent.width) / 2 + 0.3125, 0, 1,
                          (settings.height - extent.height) / 2 + 0.6875, 0, 0, 1);
      RenderSettings s = settings;
      s.blurSigma = c.blur;
      m = renderPlane(circleGridPattern(layout), H, s);
      truth = applyHomography(H, circleGridCentres(layout));
    } else {
      m = cv::Mat(settings.height, settings.width, CV_8UC1, cv::Scalar(255));
      const double x0 = (settings.width - (kColumns - 1) * kPitch) / 2 + 0.3125;
      const double y0 = (settings.height - (kRows - 1) * kPitch) / 2 + 0.6875;
      for (int r = 0; r < kRows; ++r) {
        for (int col = 0; col < kColumns; ++col) {
          const Point2 t{x0 + col * kPitch, y0 + r * kPitch};
          truth.push_back(t);
          cv::circle(m,
                     cv::Point(static_cast<int>(std::lround(t.x * (1 << kShift))),
                               static_cast<int>(std::lround(t.y * (1 << kShift)))),
                     static_cast<int>(kRadius) << kShift, cv::Scalar(0), cv::FILLED, cv::LINE_AA,
                     kShift);
        }
      }
    }
    const GreyImage image = toGreyImage(m);
    PointList points;
    std::vector<double> radii;
    ASSERT_TRUE(detectCircleGrid(image, {kRows, kColumns}, 0, points, radii, false));
    if (maxDistance(points, truth, true) < maxDistance(points, truth)) {
      std::reverse(truth.begin(), truth.end());
    }
    PointList refined = points;
    ASSERT_TRUE(refineCircleCentersEllipse(image, {}, refined, radii, false));
    EXPECT_LT(maxDistance(refined, truth), 0.02);
    EXPECT_LE(rms(refined, truth), rms(points, truth));
    std::printf("%s: blob centres RMS %.4f max %.4f px, EllipseFit RMS %.4f max %.4f px\n", c.name,
                rms(points, truth), maxDistance(points, truth), rms(refined, truth),
                maxDistance(refined, truth));
  }
}
