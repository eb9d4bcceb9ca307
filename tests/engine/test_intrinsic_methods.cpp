// The linear intrinsic initialisers on synthetic views with known intrinsics
// and poses, projected by OpenCV.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "engine/FisheyeSearch.h"
#include "engine/IntrinsicMethods.h"
#include "support/InitializationScenes.h"

namespace libQuorvel {
namespace {

using quorvel::test::PinholeIntrinsics;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The three vectors run in parallel: entry k of each belongs to view k. The poses are the truth
// that the estimates are compared with.
struct Views {
  ObjectPointSets object;
  ImagePointSets image;
  std::vector<RotoTranslation> poses;
};

// Projects one shared grid through count poses. The point {0.2, 0.15, 0.0} is the middle of the
// grid: nine columns at 0.05 span 0.4 and seven rows span 0.3.
Views makeViews(const PinholeIntrinsics& camera, int count, unsigned seed, double noise = 0.0) {
  Views views;
  const std::vector<Point3> grid = quorvel::test::planarGrid(7, 9, 0.05);
  views.poses = quorvel::test::viewingPoses(count, {0.2, 0.15, 0.0}, 0.9, 0.6, seed);
  for (std::size_t k = 0; k < views.poses.size(); ++k) {
    views.object.push_back(grid);
    views.image.push_back(quorvel::test::projectPinhole(camera, views.poses[k], grid));
    // Each view gets its own seed, so the noise differs between views yet repeats from run to run.
    // A seed of 11 with 8 views uses 11 to 18.
    quorvel::test::addPixelNoise(views.image.back(), noise, seed + static_cast<unsigned>(k));
  }
  return views;
}

void expectPoses(const Views& views, const std::vector<Rotation>& rotations,
                 const std::vector<Translation>& translations, double tolerance) {
  // A failed ASSERT leaves this helper but not the test that called it. The two size checks come
  // first because the loop indexes all three lists by the same k.
  ASSERT_EQ(rotations.size(), views.poses.size());
  ASSERT_EQ(translations.size(), views.poses.size());
  for (std::size_t k = 0; k < views.poses.size(); ++k) {
    const RotoTranslation found{rotations[k], translations[k]};
    EXPECT_LT(quorvel::test::rotationDifference(found, views.poses[k]), tolerance) << "view " << k;
    EXPECT_LT(quorvel::test::translationDifference(found, views.poses[k]), tolerance)
        << "view " << k;
  }
}

// The homography estimator works on single-precision points (OpenCV converts
// its input to float), so noise-free data comes back to float precision: a
// relative 1e-6 on the intrinsics, 1e-6 on rotations and target units.
constexpr double kFloatLimitedTolerance = 1e-6;

struct CameraCase {
  const char* name;
  PinholeIntrinsics camera;
  int views;
};

// The plain TEST cases further down share this suite name but do not use the fixture. The
// parameterised ones are registered as Cameras/HomographyMethod, so the two groups do not clash.
class HomographyMethod : public ::testing::TestWithParam<CameraCase> {};

TEST_P(HomographyMethod, NoiseFreeViewsGiveTheIntrinsicsAndPoses) {
  const CameraCase& c = GetParam();
  const Views views = makeViews(c.camera, c.views, 11);
  double f = 0, ar = 0, cx = 0, cy = 0;
  std::vector<Rotation> rotations;
  std::vector<Translation> translations;
  ASSERT_TRUE(
      initializationHomography(views.object, views.image, f, ar, cx, cy, rotations, translations));
  // The principal point is in pixels, so its bound is scaled by fx like that of f: with fx = 800
  // both are 0.0008 pixels. The aspect ratio is already a ratio and takes the bare tolerance.
  EXPECT_NEAR(f, c.camera.fx, kFloatLimitedTolerance * c.camera.fx);
  EXPECT_NEAR(ar, c.camera.fy / c.camera.fx, kFloatLimitedTolerance);
  EXPECT_NEAR(cx, c.camera.cx, kFloatLimitedTolerance * c.camera.fx);
  EXPECT_NEAR(cy, c.camera.cy, kFloatLimitedTolerance * c.camera.fx);
  expectPoses(views, rotations, translations, kFloatLimitedTolerance);
}

// A planar homography puts two constraints on the intrinsics, so the threeViews case has six for
// the four unknowns f, ar, cx and cy.
INSTANTIATE_TEST_SUITE_P(
    Cameras, HomographyMethod,
    ::testing::Values(CameraCase{"square", {800, 800, 639.5, 479.5, {1280, 960}}, 8},
                      CameraCase{"aspect", {1000, 1080, 650.0, 470.0, {1280, 960}}, 8},
                      CameraCase{"offCentre", {600, 590, 500.25, 400.75, {1280, 960}}, 8},
                      CameraCase{"threeViews", {900, 900, 640.0, 480.0, {1280, 960}}, 3}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HomographyMethod, GrossOutliersAreRejectedByRansac) {
  const PinholeIntrinsics camera{850, 860, 630.0, 490.0, {1280, 960}};
  Views views = makeViews(camera, 6, 5);
  // Two of the 63 points in each view are moved by 80 and 120 pixels, about 3 percent of the data.
  // A plain least squares fit would be pulled far off by them.
  for (auto& image : views.image) {
    image[3].x += 80.0;
    image[20].y -= 120.0;
  }
  double f = 0, ar = 0, cx = 0, cy = 0;
  std::vector<Rotation> rotations;
  std::vector<Translation> translations;
  ASSERT_TRUE(
      initializationHomography(views.object, views.image, f, ar, cx, cy, rotations, translations));
  // The bound is a thousand times wider than for noise-free views: 1e-3 * 850 is 0.85 pixels.
  EXPECT_NEAR(f, camera.fx, 1e-3 * camera.fx);
  EXPECT_NEAR(cx, camera.cx, 1e-3 * camera.fx);
}

TEST(HomographyMethod, AViewWithoutHomographyFails) {
  const PinholeIntrinsics camera;
  Views views = makeViews(camera, 3, 2);
  // One bad view among three has to fail the whole call, not just be left out.
  views.image[1].resize(2);  // the estimator refuses mismatched lists
  double f = 0, ar = 0, cx = 0, cy = 0;
  std::vector<Rotation> rotations;
  std::vector<Translation> translations;
  EXPECT_FALSE(
      initializationHomography(views.object, views.image, f, ar, cx, cy, rotations, translations));
  EXPECT_EQ(f, 0.0);
}

// The expected values are stated apart from the camera. In the aspect case they follow from it: f
// is fx = 900 and ar is 945 / 900 = 1.05.
struct LinearCase {
  const char* name;
  PinholeIntrinsics camera;
  bool estimateAspectRatio;
  double expectedF;
  double expectedAr;
};

class VanishingPointMethod : public ::testing::TestWithParam<LinearCase> {};

TEST_P(VanishingPointMethod, NoiseFreeViewsGiveTheFocalLengthAndPoses) {
  const LinearCase& c = GetParam();
  const Views views = makeViews(c.camera, 8, 23);
  double f = 0, ar = 0;
  std::vector<Rotation> rotations;
  std::vector<Translation> translations;
  // The image size is passed in place of a principal point. The cameras of this suite therefore
  // sit at 640 and 480 exactly; a centre of 639.5, as used for the homography cases, would not fit
  // the 1e-6 bounds.
  ASSERT_TRUE(initializationLinear(views.object, views.image, c.camera.size.width,
                                   c.camera.size.height, f, ar, rotations, translations,
                                   c.estimateAspectRatio));
  EXPECT_NEAR(f, c.expectedF, kFloatLimitedTolerance * c.expectedF);
  EXPECT_NEAR(ar, c.expectedAr, kFloatLimitedTolerance);
  // Poses are compared for square pixels only; the aspect case ends with f and ar.
  if (c.camera.fx == c.camera.fy)
    expectPoses(views, rotations, translations, kFloatLimitedTolerance);
}

// The method's principal point is (W/2, H/2) exactly.
INSTANTIATE_TEST_SUITE_P(
    Cameras, VanishingPointMethod,
    ::testing::Values(LinearCase{"singleF", {800, 800, 640, 480, {1280, 960}}, false, 800, 1},
                      LinearCase{"squareWithAr", {800, 800, 640, 480, {1280, 960}}, true, 800, 1},
                      LinearCase{"aspect", {900, 945, 640, 480, {1280, 960}}, true, 900, 1.05}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(VanishingPointMethod, AViewWithoutHomographyFails) {
  const PinholeIntrinsics camera;
  Views views = makeViews(camera, 3, 2);
  // The damaged view is the last one, so the failure has to be reported even after two usable
  // views.
  views.image[2].resize(3);
  double f = 0, ar = 0;
  std::vector<Rotation> rotations;
  std::vector<Translation> translations;
  EXPECT_FALSE(initializationLinear(views.object, views.image, 1280, 960, f, ar, rotations,
                                    translations, true));
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(ar, 0.0);
}

// Tsai's method runs in double precision throughout: exact to 1e-9.
constexpr double kExact = 1e-9;

// The planar flag selects the target, not the pose: the same pose values serve both the flat and
// the raised grid.
struct TsaiCase {
  const char* name;
  RotoTranslation pose;
  bool planar;
};

class TsaiMethod : public ::testing::TestWithParam<TsaiCase> {};

TEST_P(TsaiMethod, NoiseFreeViewGivesFocalLengthAndPose) {
  const TsaiCase& c = GetParam();
  // The principal point is the centre in pixel-centre coordinates, (1280 - 1) / 2 = 639.5 and (720
  // - 1) / 2 = 359.5. The method takes it from the image size, which is why cx and cy can be
  // compared exactly below. fx equals fy because ar is expected to be 1.
  const PinholeIntrinsics camera{820, 820, 639.5, 359.5, {1280, 720}};
  std::vector<Point3> points = quorvel::test::planarGrid(6, 8, 0.05);
  if (!c.planar) {
    // Heights cycle through 0, 0.03, 0.06, 0.09 and 0.12, so the points do not lie in one plane.
    // Point 7, for example, gets 7 % 5 = 2 and z = 0.06.
    for (std::size_t i = 0; i < points.size(); ++i) points[i].z = 0.03 * static_cast<double>(i % 5);
  }
  const std::vector<Point2> pixels = quorvel::test::projectPinhole(camera, c.pose, points);
  double f = 0, ar = 0, cx = 0, cy = 0;
  Rotation rotation;
  Translation translation;
  ASSERT_TRUE(initializationTsai(points, pixels, 1280, 720, f, ar, cx, cy, rotation, translation));
  EXPECT_NEAR(f, camera.fx, kExact * camera.fx);
  EXPECT_NEAR(ar, 1.0, kExact);
  EXPECT_EQ(cx, 639.5);
  EXPECT_EQ(cy, 359.5);
  const RotoTranslation found{rotation, translation};
  EXPECT_LT(quorvel::test::rotationDifference(found, c.pose), kExact);
  EXPECT_LT(quorvel::test::translationDifference(found, c.pose), kExact);
}

// Poses putting the farthest point (the sign reference) in each quadrant.
INSTANTIATE_TEST_SUITE_P(
    Poses, TsaiMethod,
    ::testing::Values(TsaiCase{"planarLowerRight", {{0.3, -0.4, 0.1}, {0.05, 0.02, 0.8}}, true},
                      TsaiCase{"planarUpperLeft", {{-0.35, 0.3, 2.0}, {0.1, 0.15, 0.9}}, true},
                      TsaiCase{"planarRolled", {{0.2, 0.5, -2.5}, {0.0, 0.1, 1.1}}, true},
                      TsaiCase{"generalLowerRight", {{0.3, -0.4, 0.1}, {0.05, 0.02, 0.8}}, false},
                      TsaiCase{"generalUpperLeft", {{-0.35, 0.3, 2.0}, {0.1, 0.15, 0.9}}, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TsaiMethod, ImagePointsAtThePrincipalPointAreIllPosed) {
  const std::vector<Point3> points = quorvel::test::planarGrid(3, 3, 0.1);
  // Every pixel sits on the principal point, so the centred image coordinates are all zero and
  // carry no information about the pose.
  const std::vector<Point2> pixels(points.size(), Point2{639.5, 359.5});
  // f starts at -1, so the later check for 0.0 shows that a failed call resets it and does not
  // merely leave it alone.
  double f = -1, ar = 0, cx = 0, cy = 0;
  Rotation rotation;
  Translation translation;
  std::ostringstream captured;
  // std::cerr writes into a local stream here. The old buffer has to be put back before that
  // stream is destroyed, so the result is kept in a variable and no check that could return early
  // stands between the two rdbuf calls.
  std::streambuf* previous = std::cerr.rdbuf(captured.rdbuf());
  const bool solved =
      initializationTsai(points, pixels, 1280, 720, f, ar, cx, cy, rotation, translation);
  std::cerr.rdbuf(previous);
  EXPECT_FALSE(solved);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(captured.str(), "initializationTsai: problem not well-constrained.");
}

TEST(TsaiMethod, NonFiniteSolutionsAreFailures) {
  // A fronto-parallel view with noise makes 1 - r1^2 - r2^2 negative for
  // some seeds; no seed may report success with a non-finite result.
  const PinholeIntrinsics camera{820, 820, 639.5, 359.5, {1280, 720}};
  const std::vector<Point3> points = quorvel::test::planarGrid(6, 8, 0.05);
  // The rotation is about z alone, which keeps the target plane parallel to the image.
  const RotoTranslation pose{{0.0, 0.0, 0.4}, {-0.15, -0.1, 0.8}};
  int failures = 0;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // The pixels are projected anew for each seed because addPixelNoise changes them in place.
    std::vector<Point2> pixels = quorvel::test::projectPinhole(camera, pose, points);
    quorvel::test::addPixelNoise(pixels, 0.3, seed);
    double f = 0, ar = 0, cx = 0, cy = 0;
    Rotation r;
    Translation t;
    if (initializationTsai(points, pixels, 1280, 720, f, ar, cx, cy, r, t)) {
      EXPECT_TRUE(isFeasibleSolution(f, ar, cx, cy, {r}, {t})) << "seed " << seed;
    } else {
      ++failures;
    }
  }
  // At least one of the 20 seeds has to fail, otherwise the loop would not have exercised the
  // failure path at all.
  EXPECT_GT(failures, 0);
}

TEST(SolveLeastSquaresSvd, StopsAtTheFirstSingularValue) {
  Eigen::MatrixXd A(3, 2);
  // The columns are orthogonal with singular values 1 and 2, so x is (3 / 1, 4 / 2) = (3, 2). The
  // 5 in the last row cannot be fitted and must not affect x.
  A << 1, 0, 0, 2, 0, 0;
  Eigen::VectorXd b(3);
  b << 3, 4, 5;
  Eigen::VectorXd x;
  ASSERT_TRUE(solveLeastSquaresSvd(A, b, x));
  EXPECT_NEAR(x(0), 3.0, 1e-15);
  EXPECT_NEAR(x(1), 2.0, 1e-15);
  // A singular value of 1e-11 counts as zero: the call fails instead of returning 4 / 1e-11 =
  // 4e11.
  A(1, 1) = 1e-11;
  EXPECT_FALSE(solveLeastSquaresSvd(A, b, x));
  // NaN compares false with everything, so a plain "smaller than the limit" check would let it
  // through; this case pins the refusal.
  A(1, 1) = kNaN;
  EXPECT_FALSE(solveLeastSquaresSvd(A, b, x));
}

struct FeasibilityCase {
  const char* name;
  double f, ar, cx, cy;
  Rotation rotation;
  bool feasible;
};

TEST(IsFeasibleSolution, RefusesNonPositiveOrNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each refused case spoils one value of the valid first row, so a wrong verdict points at the
  // check for that value.
  const FeasibilityCase cases[] = {
      {"valid", 800, 1, 640, 480, {}, true},
      {"nanFocal", kNaN, 1, 640, 480, {}, false},
      {"zeroFocal", 0, 1, 640, 480, {}, false},
      {"negativeFocal", -800, 1, 640, 480, {}, false},
      {"zeroAspect", 800, 0, 640, 480, {}, false},
      {"infinitePrincipalPoint", 800, 1, inf, 480, {}, false},
      {"nanPrincipalPoint", 800, 1, 640, kNaN, {}, false},
      {"nanRotation", 800, 1, 640, 480, {0, kNaN, 0}, false},
  };
  for (const FeasibilityCase& c : cases) {
    EXPECT_EQ(isFeasibleSolution(c.f, c.ar, c.cx, c.cy, {c.rotation}, {Translation{}}), c.feasible)
        << c.name;
  }
}

TEST(LeastSquaresCircle, FitsPointsOnACircle) {
  std::vector<Point2> points;
  for (int i = 0; i < 7; ++i) {
    // The angles run from 0.3 to 2.7 radians, less than half the circle, so the centre has to be
    // found from an arc and not as the mean of the points.
    const double a = 0.3 + 0.4 * i;
    points.push_back({120.0 + 55.0 * std::cos(a), -40.0 + 55.0 * std::sin(a)});
  }
  const Circle c = leastSquaresCircle(points);
  EXPECT_NEAR(c.x, 120.0, 1e-9);
  EXPECT_NEAR(c.y, -40.0, 1e-9);
  EXPECT_NEAR(c.radius, 55.0, 1e-9);
  // Collinear points have no circle. The function reports that through a non-finite centre, so a
  // caller has to test for it before using the result.
  const Circle line = leastSquaresCircle({{0, 0}, {1, 1}, {2, 2}});
  EXPECT_FALSE(std::isfinite(line.x));
}

TEST(CirclePairIntersections, GivesNoneOneOrTwoPoints) {
  const Circle a{0, 0, 5};
  // Here the centres are 20 apart, more than the radii sum of 10. In the next case they are 1
  // apart, less than the radius difference of 4.
  EXPECT_TRUE(circlePairIntersections(a, {20, 0, 5}).empty());  // apart
  EXPECT_TRUE(circlePairIntersections(a, {1, 0, 1}).empty());   // inside
  // The distance 10 equals 5 + 5, and these values are exact in floating point, so the touching
  // point comes back once and not as a pair.
  const std::vector<Point2> tangent = circlePairIntersections(a, {10, 0, 5});
  ASSERT_EQ(tangent.size(), 1u);
  EXPECT_NEAR(tangent[0].x, 5.0, 1e-12);
  // The common chord lies at x = 8 / 2 = 4 with half length sqrt(25 - 16) = 3. The checks also fix
  // the order: the point with negative y comes first.
  const std::vector<Point2> two = circlePairIntersections(a, {8, 0, 5});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[0].x, 4.0, 1e-12);
  EXPECT_NEAR(two[0].y, -3.0, 1e-12);
  EXPECT_NEAR(two[1].x, 4.0, 1e-12);
  EXPECT_NEAR(two[1].y, 3.0, 1e-12);
}

}  // namespace
}  // namespace libQuorvel
