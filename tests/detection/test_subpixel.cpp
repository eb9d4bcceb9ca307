// Sub-pixel corner refinement against the renderer's ground truth.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/HomographySymmetry.h"
#include "detection/SubpixelRefinement.h"
#include "support/CornerScenes.h"
#include "support/Render.h"
#include "support/RenderTags.h"
#include "support/StressScenes.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr double kCheckerboardFactor = 0.25;

// A board of inner corners `square` pixels apart whose first corner sits at
// (x0, y0) in a small image: the geometry of the border cases.
struct SmallBoard {
  cv::Mat image;
  GreyImage grey;
  std::vector<Point3> target;
  PointList truth;
};

SmallBoard renderSmallBoard(int inner, double square, double x0, double y0, cv::Size size,
                            double blur) {
  RenderSettings settings;
  settings.width = size.width;
  settings.height = size.height;
  settings.blurSigma = blur;
  const cv::Matx33d H(square, 0, x0 - square, 0, square, y0 - square, 0, 0, 1);
  SmallBoard board;
  board.image = renderPlane(checkerboardPattern(inner, inner, 1.0), H, settings);
  board.grey = toGreyImage(board.image);
  board.target = checkerboardCorners(inner, inner, 1.0);
  board.truth = applyHomography(H, board.target);
  return board;
}

PointList refinedBy(SubpixelMethod method, const CornerScene& scene) {
  PointList points = scene.start;
  EXPECT_TRUE(refineFeatures(scene.grey, method, scene.target, points, kCheckerboardFactor));
  return points;
}

// cv::cornerSubPix with an 11 x 11 window and its customary criteria.
PointList referenceSubPix(const CornerScene& scene) {
  std::vector<cv::Point2f> corners;
  for (const Point2& p : scene.start) corners.emplace_back(float(p.x), float(p.y));
  cv::cornerSubPix(scene.image, corners, cv::Size(5, 5), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001));
  PointList points;
  for (const cv::Point2f& c : corners) points.push_back({c.x, c.y});
  return points;
}

bool isSinglePrecision(double v) { return static_cast<double>(static_cast<float>(v)) == v; }

class RefinementAccuracy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsigned seed = 11;
    for (const CornerView& view : standardCornerViews()) {
      scenes_.push_back(renderCornerScene(view, 0.7, 2.0, seed++));
    }
  }
  static void TearDownTestSuite() { scenes_.clear(); }

  // Pooled RMS error over all views.
  template <typename Refine>
  static double pooledRms(Refine refine) {
    double squared = 0.0;
    std::size_t count = 0;
    for (const CornerScene& scene : scenes_) {
      const PointList points = refine(scene);
      EXPECT_EQ(points.size(), scene.truth.size());
      const double rms = rmsError(points, scene.truth);
      squared += rms * rms * points.size();
      count += points.size();
    }
    return std::sqrt(squared / count);
  }

  static std::vector<CornerScene> scenes_;
};

std::vector<CornerScene> RefinementAccuracy::scenes_;

}  // namespace

// Sharp images (blur 0.7 px), noise 2 grey levels, tilts up to 40 degrees,
// starts up to 1 px off. Errors are per corner against its own ground truth,
// so a method that lost or reordered corners fails as well. "Förstner" is
// cv::cornerSubPix with the caller's window and a dead zone, "Edge crossing"
// is cv::find4QuadCornerSubpix: their figures are the library's.
TEST_F(RefinementAccuracy, EachMethodAgainstCornerSubPix11x11) {
  const double reference = pooledRms(referenceSubPix);
  const double start = pooledRms([](const CornerScene& s) { return s.start; });
  struct Case {
    SubpixelMethod method;
    double bound;  // on the RMS error, pixels
  };
  const Case cases[] = {
      {SubpixelMethod::Polynomial, 0.4 * reference},
      {SubpixelMethod::HomographySymmetry, 0.6 * reference},
      {SubpixelMethod::ForstnerOperator, 1.05 * reference},  // the same library call
      {SubpixelMethod::EdgeCrossing, start + 0.1},
  };
  for (const Case& c : cases) {
    const double rms = pooledRms([&](const CornerScene& s) { return refinedBy(c.method, s); });
    EXPECT_LT(rms, c.bound) << nameOf(SubpixelMethodNames, c.method) << " (reference " << reference
                            << " px)";
  }
}

TEST_F(RefinementAccuracy, LibraryMethodsReturnSinglePrecisionValues) {
  for (SubpixelMethod method : {SubpixelMethod::ForstnerOperator, SubpixelMethod::EdgeCrossing}) {
    for (const Point2& p : refinedBy(method, scenes_[1])) {
      ASSERT_TRUE(isSinglePrecision(p.x) && isSinglePrecision(p.y));
    }
  }
}

TEST_F(RefinementAccuracy, HomographySymmetryRepeatsExactly) {
  const CornerScene& scene = scenes_[3];
  const PointList first = refinedBy(SubpixelMethod::HomographySymmetry, scene);
  const PointList second = refinedBy(SubpixelMethod::HomographySymmetry, scene);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].x, second[i].x);
    EXPECT_EQ(first[i].y, second[i].y);
  }
}

TEST_F(RefinementAccuracy, NoneAndEllipseFitLeaveCornersAlone) {
  for (SubpixelMethod method : {SubpixelMethod::None, SubpixelMethod::EllipseFit}) {
    const PointList points = refinedBy(method, scenes_[0]);
    EXPECT_EQ(rmsError(points, scenes_[0].start), 0.0);
  }
}

TEST(SymmetrySamplePattern, FollowsTheStandardGenerator) {
  EXPECT_EQ(symmetrySamplePattern(4).size(), 64u);
  EXPECT_EQ(symmetrySamplePattern(5).size(), 100u);
  EXPECT_EQ(symmetrySamplePattern(30).size(), 100u);
  // Two canonical doubles per sample, the second one giving x.
  std::mt19937 generator(5489);
  for (const cv::Point2f& s : symmetrySamplePattern(5)) {
    const double u1 = std::generate_canonical<double, 64>(generator);
    const double u2 = std::generate_canonical<double, 64>(generator);
    ASSERT_EQ(s.x, static_cast<float>(2 * u2 - 1));
    ASSERT_EQ(s.y, static_cast<float>(2 * u1 - 1));
  }
}

TEST(HomographySymmetry, FindsASymmetricCornerWithinInterpolationError) {
  const SmallBoard board = renderSmallBoard(3, 16.0, 12.3, 14.7, cv::Size(64, 64), 1.0);
  PointList points = board.truth;
  for (Point2& p : points) {
    p.x += 0.6;
    p.y -= 0.4;
  }
  ASSERT_TRUE(refineCornersSymmetry(board.grey, 5, board.target, points, 100));
  EXPECT_LT(rmsError(points, board.truth), 0.02);
}

// Corners 3 px from the left border (first column), with w = 4: windows
// and mirrored samples reach outside, so those corners keep their position.
TEST(RefinementBorder, CornersNearTheBorderKeepTheirPosition) {
  const SmallBoard board = renderSmallBoard(3, 12.0, 3.0, 9.0, cv::Size(48, 48), 0.7);
  PointList start = board.truth;
  for (Point2& p : start) {
    p.x += 0.3;
    p.y += 0.2;
  }
  PointList polynomial = start;
  saddlePointPolynomialFit(board.grey, 4, polynomial, 10);
  PointList symmetry = start;
  ASSERT_TRUE(refineCornersSymmetry(board.grey, 4, board.target, symmetry, 100));
  for (std::size_t i = 0; i < start.size(); ++i) {
    const bool nearBorder = i % 3 == 0;
    for (const PointList* refined : {&polynomial, &symmetry}) {
      const double moved = std::hypot((*refined)[i].x - start[i].x, (*refined)[i].y - start[i].y);
      const double error =
          std::hypot((*refined)[i].x - board.truth[i].x, (*refined)[i].y - board.truth[i].y);
      if (nearBorder) {
        EXPECT_EQ(moved, 0.0) << "corner " << i;
      } else {
        EXPECT_LT(error, 0.05) << "corner " << i;
      }
    }
  }
}

// The library refuses windows larger than the image (cv::cornerSubPix) or
// reaching outside it (cv::find4QuadCornerSubpix); the entry point reports
// that as false and keeps the points.
TEST(RefinementBorder, LibraryRefusalsAreCaughtByTheEntryPoint) {
  const SmallBoard board = renderSmallBoard(3, 12.0, 3.0, 9.0, cv::Size(48, 48), 0.7);
  struct Case {
    const char* name;
    SubpixelMethod method;
    double factor;   // w = trunc(12 * factor) at least 4
    int halfWindow;  // given directly (the window the neighbour limit would shrink), else 0
  };
  const Case cases[] = {
      {"window larger than the image", SubpixelMethod::ForstnerOperator, 0.0, 24},
      {"region outside the image", SubpixelMethod::EdgeCrossing, 0.25, 0},
  };
  for (const Case& c : cases) {
    PointList points = board.truth;
    EXPECT_FALSE(
        c.halfWindow > 0
            ? refineWithHalfWindow(board.grey, c.method, board.target, points, c.halfWindow)
            : refineFeatures(board.grey, c.method, board.target, points, c.factor))
        << c.name;
    EXPECT_EQ(rmsError(points, board.truth), 0.0) << c.name;
  }
}

// cv::cornerSubPix crashes on a position that is not a number or too large
// for an int. Such a point keeps its value; the others refine exactly as
// they do without it.
TEST(RefinementLimits, ForstnerKeepsPointsTheLibraryCannotTake) {
  const SmallBoard board = renderSmallBoard(3, 16.0, 16.4, 16.6, cv::Size(64, 64), 0.7);
  PointList start = board.truth;
  for (Point2& p : start) {
    p.x += 0.6;
    p.y -= 0.4;
  }
  PointList alone = start;
  refineCornersSubPix(board.grey, 5, alone, 10);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PointList bad = {{nan, 20.0}, {20.0, nan}, {3e9, 20.0}, {20.0, -1e30}};
  PointList mixed = start;
  mixed.insert(mixed.begin() + 2, bad.begin(), bad.end());
  refineCornersSubPix(board.grey, 5, mixed, 10);
  ASSERT_EQ(mixed.size(), start.size() + bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const Point2& kept = mixed[2 + i];
    EXPECT_TRUE((std::isnan(kept.x) && std::isnan(bad[i].x)) || kept.x == bad[i].x)
        << "bad point " << i;
    EXPECT_TRUE((std::isnan(kept.y) && std::isnan(bad[i].y)) || kept.y == bad[i].y)
        << "bad point " << i;
  }
  mixed.erase(mixed.begin() + 2, mixed.begin() + 2 + static_cast<std::ptrdiff_t>(bad.size()));
  EXPECT_EQ(rmsError(mixed, alone), 0.0);
  EXPECT_LT(rmsError(alone, board.truth), 0.1);
}

TEST(RefinementLimits, ZeroIterationsOrWindowLeavePointsUnchanged) {
  const SmallBoard board = renderSmallBoard(3, 16.0, 16.4, 16.6, cv::Size(64, 64), 0.7);
  PointList start = board.truth;
  for (Point2& p : start) p.x += 0.5;
  PointList points = start;
  saddlePointPolynomialFit(board.grey, 5, points, 0);
  saddlePointPolynomialFit(board.grey, 0, points, 10);
  refineCornersSubPix(board.grey, 5, points, 0);
  EXPECT_EQ(rmsError(points, start), 0.0);
  EXPECT_TRUE(refineCornersSymmetry(board.grey, 5, board.target, points, 0));
  EXPECT_EQ(rmsError(points, start), 0.0);
}

TEST(RefinementLimits, PolynomialStoresThePositionAfterTheLastAllowedStep) {
  const SmallBoard board = renderSmallBoard(3, 16.0, 16.4, 16.6, cv::Size(64, 64), 1.0);
  PointList start = board.truth;
  for (Point2& p : start) {
    p.x += 1.5;
    p.y -= 1.2;
  }
  PointList oneStep = start;
  saddlePointPolynomialFit(board.grey, 5, oneStep, 1);
  PointList converged = start;
  saddlePointPolynomialFit(board.grey, 5, converged, 10);
  EXPECT_LT(rmsError(converged, board.truth), 0.02);
  for (std::size_t i = 0; i < start.size(); ++i) {
    const double before = std::hypot(start[i].x - board.truth[i].x, start[i].y - board.truth[i].y);
    const double after =
        std::hypot(oneStep[i].x - board.truth[i].x, oneStep[i].y - board.truth[i].y);
    EXPECT_LT(after, 0.5 * before) << "corner " << i;
    EXPECT_NE(oneStep[i].x, converged[i].x) << "corner " << i;
  }
}

// Starts 3.5 px from the corners with w = 3: reaching the saddle means leaving
// the window around the start, so every method keeps the start.
TEST(RefinementLimits, ACornerThatWandersOffKeepsItsStart) {
  const SmallBoard board = renderSmallBoard(3, 16.0, 16.4, 16.6, cv::Size(64, 64), 1.0);
  PointList start = board.truth;
  for (Point2& p : start) p.x += 3.5;
  PointList polynomial = start;
  saddlePointPolynomialFit(board.grey, 3, polynomial, 10);
  PointList symmetry = start;
  ASSERT_TRUE(refineCornersSymmetry(board.grey, 3, board.target, symmetry, 100));
  for (std::size_t i = 0; i < start.size(); ++i) {
    EXPECT_EQ(polynomial[i].x, start[i].x) << "corner " << i;
    EXPECT_EQ(symmetry[i].x, start[i].x) << "corner " << i;
  }
}

TEST(RefinementLimits, SymmetryNeedsFourMatchingPoints) {
  const SmallBoard board = renderSmallBoard(3, 16.0, 16.4, 16.6, cv::Size(64, 64), 1.0);
  PointList three(board.truth.begin(), board.truth.begin() + 3);
  const std::vector<Point3> targetThree(board.target.begin(), board.target.begin() + 3);
  const PointList before = three;
  EXPECT_FALSE(refineCornersSymmetry(board.grey, 4, targetThree, three, 100));
  PointList all = board.truth;
  EXPECT_FALSE(refineFeatures(board.grey, SubpixelMethod::HomographySymmetry, targetThree, all,
                              kCheckerboardFactor));
  EXPECT_EQ(rmsError(three, before), 0.0);
  EXPECT_EQ(rmsError(all, board.truth), 0.0);
}

TEST(RefinementHalfWindow, SmallestDistanceTimesFactorWithAFloorOfFour) {
  struct Case {
    PointList points;
    double factor;
    int expected;
  };
  const Case cases[] = {
      {{}, 0.25, 4},
      {{{5, 5}}, 0.25, 4},
      {{{0, 0}, {50.9, 0}, {200, 0}}, 0.25, 12},  // trunc(50.9) * 0.25 = 12.5
      {{{0, 0}, {30, 40}, {0, 100}}, 0.4, 20},
      {{{0, 0}, {3, 4}}, 0.1, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refinementHalfWindow(c.points, c.factor), c.expected);
  }
}

// Boards whose features lie about 6 pixels apart: small squares, a steep
// tilt, the rim of a fisheye lens, the gaps between the tags of a "Kalibr"
// grid. Whatever window the floor and the factor give, every method keeps
// each corner nearer its own truth than any other corner's.
TEST(RefinementNearNeighbours, EveryMethodKeepsEachCornerNearestItsOwnTruth) {
  struct Board {
    const char* name;
    bool tags;  // a 4 x 5 tag grid, else a checkerboard of 8 x 10 inner corners
    double tilt, fisheyeFov, fill;
    cv::Point2d shift;
    double factor;
  };
  const Board boards[] = {
      {"6 px squares head-on", false, 0, 0, 66.0 / 600.0, {0, 0}, kCheckerboardFactor},
      {"tilted by 60 degrees", false, 60, 0, 0.2, {0, 0}, kCheckerboardFactor},
      {"fisheye 180 near the rim", false, 45, 180, 0.18, {0.27, 0.1}, kCheckerboardFactor},
      {"tag gaps of 6 px", true, 20, 0, 0.24, {0, 0}, 0.4},
      {"tag grid on a fisheye 190", true, 35, 190, 0.28, {0.22, 0.0}, 0.4},
  };
  const SubpixelMethod methods[] = {SubpixelMethod::ForstnerOperator, SubpixelMethod::EdgeCrossing,
                                    SubpixelMethod::Polynomial, SubpixelMethod::HomographySymmetry};
  for (const Board& b : boards) {
    TagGridLayout layout;
    layout.rows = 4, layout.columns = 5;
    const Pattern pattern = b.tags ? tagGridPattern(layout) : checkerboardPattern(8, 10, 1.0);
    const cv::Size2d extent =
        b.tags ? cv::Size2d(layout.width(), layout.height()) : cv::Size2d(11, 9);
    std::vector<cv::Point2d> plane;
    if (b.tags) {
      plane = tagGridCornerLayout(layout);
    } else {
      for (const Point3& p : checkerboardCorners(8, 10, 1.0)) plane.push_back({p.x, p.y});
    }
    const TargetView view({800, 600}, extent, b.tilt * CV_PI / 180, 0.0, 0.2, b.fill, b.shift,
                          b.fisheyeFov);
    RenderSettings settings;
    settings.width = 800, settings.height = 600, settings.supersampling = 8;
    settings.blurSigma = 0.7, settings.noiseSigma = 2.0;
    const GreyImage image = toGreyImage(renderMapped(
        pattern, [&](double x, double y, double& X, double& Y) { return view.toPlane(x, y, X, Y); },
        settings));
    std::vector<Point3> target;
    PointList truth;
    for (const cv::Point2d& q : plane) {
      Point2 p;
      ASSERT_TRUE(view.toPixel(q.x, q.y, p) && p.x > 8 && p.y > 8 && p.x < 792 && p.y < 592)
          << b.name;
      truth.push_back(p);
      target.push_back({q.x, q.y, 0.0});
    }
    double nearest = HUGE_VAL;
    for (std::size_t i = 0; i < truth.size(); ++i) {
      for (std::size_t j = i + 1; j < truth.size(); ++j) {
        nearest = std::min(nearest, std::hypot(truth[i].x - truth[j].x, truth[i].y - truth[j].y));
      }
    }
    ASSERT_LT(nearest, 7.0) << b.name;  // the boards are as dense as intended
    for (const SubpixelMethod method : methods) {
      SCOPED_TRACE(testing::Message() << b.name << ", " << nameOf(SubpixelMethodNames, method));
      PointList points = truth;
      for (Point2& p : points) p.x += 0.5, p.y -= 0.4;
      refineFeatures(image, method, target, points, b.factor);
      for (std::size_t i = 0; i < points.size(); ++i) {
        const double own = std::hypot(points[i].x - truth[i].x, points[i].y - truth[i].y);
        for (std::size_t j = 0; j < truth.size(); ++j) {
          if (j == i) continue;
          ASSERT_LT(own, std::hypot(points[i].x - truth[j].x, points[i].y - truth[j].y))
              << "corner " << i << " moved toward corner " << j;
        }
      }
    }
  }
}

// The library's quad-corner refinement traces pixel outlines; its corners
// come back in the pixel-centre convention of the others: over boards at
// several sub-pixel phases the mean error is near zero, not half a pixel
// right and down. (Each corner is only as good as the outline it traces.)
TEST(EdgeCrossing, CornersInThePixelCentreConvention) {
  double dx = 0.0, dy = 0.0;
  std::size_t n = 0;
  for (int k = 0; k < 8; ++k) {
    const SmallBoard board = renderSmallBoard(5, 20.0, 30.0 + 0.125 * k, 30.0 + 0.375 * (k % 3),
                                              cv::Size(160, 160), 0.7);
    PointList points = board.truth;
    for (Point2& p : points) p.x += 0.4, p.y -= 0.3;
    refineCornersEdgeCrossing(board.grey, 5, points);
    for (std::size_t i = 0; i < points.size(); ++i, ++n) {
      dx += points[i].x - board.truth[i].x;
      dy += points[i].y - board.truth[i].y;
    }
  }
  EXPECT_LT(std::abs(dx / n), 0.15);
  EXPECT_LT(std::abs(dy / n), 0.15);
}
