// Brown-Conrady, Matlab, Thin Prism and OpenCV Fisheye: projection against
// OpenCV and the written formulas, the inverse over the image, and the pixels
// whose unprojection must fail.
#include <gtest/gtest.h>

#include <ceres/gradient_checker.h>

#include <array>
#include <cmath>
#include <memory>
#include <opencv2/calib3d.hpp>
#include <string>
#include <vector>

#include "model/CameraModels.h"
#include "model/Geometry.h"
#include "model/LensMaps.h"
#include "support/ReprojectionTerm.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr ImageSize kImage{1280, 1024};
constexpr double kDegree = kPi / 180.0;

struct Named {
  const char* name;
  double value;
};

template <class Model>
Model makeModel(const std::vector<Named>& values) {
  Model model(kImage);
  for (const Named& entry : values) {
    EXPECT_TRUE(model.setParameter(entry.name, entry.value)) << entry.name;
  }
  return model;
}

// Each model with realistic non-zero values for every parameter that takes
// part in the inverse: distortion centre and skew (Brown-Conrady), skew
// (Matlab), alpha (Fisheye).
template <class Model>
struct Realistic;

template <>
struct Realistic<CameraModelBrownConrady> {
  static constexpr int kFieldOfView = 55;  // degrees off the axis, inside the fold
  static constexpr double kRayTolerance = 1e-11;
  static CameraModelBrownConrady make() {
    return makeModel<CameraModelBrownConrady>({{"f", 900.0},
                                               {"ar", 1.01},
                                               {"cx", 645.0},
                                               {"cy", 508.0},
                                               {"dx", 0.01},
                                               {"dy", -0.015},
                                               {"k1", -0.25},
                                               {"k2", 0.08},
                                               {"k3", -0.01},
                                               {"k4", 0.002},
                                               {"k5", -0.0003},
                                               {"p1", 0.0012},
                                               {"p2", -0.0008},
                                               {"skew", 0.6}});
  }
};

template <>
struct Realistic<CameraModelMatlab> {
  static constexpr int kFieldOfView = 55;  // degrees off the axis, inside the fold
  static constexpr double kRayTolerance = 1e-11;
  static CameraModelMatlab make() {
    return makeModel<CameraModelMatlab>({{"f", 900.0},
                                         {"ar", 0.995},
                                         {"cx", 630.0},
                                         {"cy", 515.0},
                                         {"k1", -0.22},
                                         {"k2", 0.05},
                                         {"k3", 0.003},
                                         {"p1", -0.0007},
                                         {"p2", 0.0011},
                                         {"skew", 1.2}});
  }
};

template <>
struct Realistic<CameraModelThinPrism> {
  static constexpr int kFieldOfView = 60;  // degrees off the axis, inside the fold
  // The fixed-point iteration stops at a residual of 1e-9.
  static constexpr double kRayTolerance = 1e-8;
  static CameraModelThinPrism make() {
    return makeModel<CameraModelThinPrism>({{"f", 700.0},
                                            {"ar", 1.0},
                                            {"cx", 640.0},
                                            {"cy", 512.0},
                                            {"k1", -0.05},
                                            {"k2", 0.01},
                                            {"k3", 0.001},
                                            {"k4", -0.0002},
                                            {"p1", 0.0005},
                                            {"p2", -0.0004},
                                            {"sx1", 0.0008},
                                            {"sy1", -0.0006}});
  }
};

template <>
struct Realistic<CameraModelOpenCVFisheye> {
  static constexpr int kFieldOfView = 85;  // degrees off the axis, inside the fold
  static constexpr double kRayTolerance = 1e-11;
  static CameraModelOpenCVFisheye make() {
    return makeModel<CameraModelOpenCVFisheye>({{"f", 600.0},
                                                {"ar", 1.002},
                                                {"cx", 640.0},
                                                {"cy", 512.0},
                                                {"k1", -0.02},
                                                {"k2", 0.005},
                                                {"k3", -0.001},
                                                {"k4", 0.0002},
                                                {"alpha", 0.002}});
  }
};

// Directions in front of the camera out to maxIncidence degrees, one per
// degree of incidence and ten degrees of azimuth.
std::vector<cv::Point3d> directionsInFront(int maxIncidence = 85) {
  std::vector<cv::Point3d> result;
  for (int incidence = 0; incidence <= maxIncidence; ++incidence) {
    for (int azimuth = 0; azimuth < 360; azimuth += 10) {
      const double theta = incidence * kDegree, phi = (azimuth + 0.5 * incidence) * kDegree;
      result.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                          std::cos(theta));
      if (incidence == 0) break;
    }
  }
  return result;
}

bool insideImage(double u, double v) {
  return u >= 0.0 && v >= 0.0 && u <= kImage.width - 1.0 && v <= kImage.height - 1.0;
}

// Sine of the angle between two rays, and whether they point the same way.
double angleBetween(const cv::Point3d& a, const cv::Point3d& b) {
  if (a.dot(b) <= 0.0) return kPi;
  return cv::norm(a.cross(b)) / (cv::norm(a) * cv::norm(b));
}

template <class Model>
class PolynomialModelTest : public ::testing::Test {};
using PolynomialModels = ::testing::Types<CameraModelBrownConrady, CameraModelMatlab,
                                          CameraModelThinPrism, CameraModelOpenCVFisheye>;
TYPED_TEST_SUITE(PolynomialModelTest, PolynomialModels);

TYPED_TEST(PolynomialModelTest, UnprojectionInvertsProjectionOverTheImage) {
  const TypeParam model = Realistic<TypeParam>::make();
  int inside = 0;
  bool corners[4] = {false, false, false, false};
  for (const cv::Point3d& point : directionsInFront(Realistic<TypeParam>::kFieldOfView)) {
    // Depth must not matter.
    const cv::Point3d scaled = point * 3.5;
    double u, v;
    ASSERT_TRUE(model.projectPoint(scaled.x, scaled.y, scaled.z, u, v, model.store.values.data()));
    if (!insideImage(u, v)) continue;
    ++inside;
    if (u < 100.0 || u > kImage.width - 101.0) {
      if (v < 100.0 || v > kImage.height - 101.0) corners[(u > 640.0) + 2 * (v > 512.0)] = true;
    }
    cv::Point3d ray;
    ASSERT_TRUE(model.unprojectPoint(u, v, ray.x, ray.y, ray.z, model.store.values.data()))
        << "pixel " << u << ", " << v;
    EXPECT_LT(angleBetween(ray, point), Realistic<TypeParam>::kRayTolerance)
        << "pixel " << u << ", " << v << " ray " << ray << " expected " << point;
  }
  EXPECT_GT(inside, 500);
  for (const bool corner : corners) EXPECT_TRUE(corner) << "the samples miss an image corner";
}

TYPED_TEST(PolynomialModelTest, PrincipalPointIsTheOpticalAxis) {
  TypeParam model = Realistic<TypeParam>::make();
  // The distortion centre is off the principal point in Brown-Conrady.
  model.setParameter("dx", 0.0);
  model.setParameter("dy", 0.0);
  const double* parameters = model.store.values.data();
  double u, v;
  ASSERT_TRUE(model.projectPoint(0.0, 0.0, 2.0, u, v, parameters));
  EXPECT_NEAR(u, model.parameter("cx"), 1e-12);
  EXPECT_NEAR(v, model.parameter("cy"), 1e-12);
  double x, y, z;
  ASSERT_TRUE(model.unprojectPoint(u, v, x, y, z, parameters));
  EXPECT_NEAR(x, 0.0, 1e-15);
  EXPECT_NEAR(y, 0.0, 1e-15);
  EXPECT_GT(z, 0.0);
}

// The reprojection term's automatic derivatives against Ceres' numeric ones,
// through a pose chain with rotations, and for a point on the optical axis
// (where the warped models take their small-radius branch).
TYPED_TEST(PolynomialModelTest, CostFunctionPassesTheGradientChecker) {
  TypeParam model = Realistic<TypeParam>::make();
  struct Chain {
    const char* name;
    TermInputs inputs;  // no intrinsics of its own: the model's are used
  };
  Chain chains[] = {
      {"rotated chain",
       {{},
        {0.05, -0.02, 0.01},
        {0.02, -0.1, 0.05},
        {-0.1, 0.05, 1.8},
        {0.2, 0.1, -0.15},
        {0.03, 0.01, 0.0},
        {0.0, 0.05, 0.1},
        {0.35, -0.25, 0.02}}},
      {"towards a corner",
       {{},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 1.0},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0},
        {-0.55, 0.45, 0.0}}},
      {"on the optical axis",
       {{},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 2.0},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0}}},
  };
  for (Chain& c : chains) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<ceres::CostFunction> cost = model.makeCostFunction(Point2{600.0, 500.0});
    ASSERT_TRUE(cost);
    ceres::GradientChecker::ProbeResults results;
    const std::vector<double*> blocks = c.inputs.blocks(model.parameters());
    EXPECT_TRUE(probeJacobians(*cost, blocks.data(), 1e-6, results)) << results.error_log;
  }
}

// The shared starting values: f, cx, cy and k1 are free in all four and take
// the estimate; "ar" starts disabled and becomes 1; nothing else changes.
TYPED_TEST(PolynomialModelTest, InitializationTakesThePinholeEstimate) {
  TypeParam model = Realistic<TypeParam>::make();
  const std::vector<double> before = model.getParameters();
  model.initializeParameters(820.0, 1.05, 630.0, 505.0, -0.12);
  const std::vector<ParameterInfo> table = model.parameterNames();
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string& name = table[i].name;
    const double expected = name == "f"    ? 820.0
                            : name == "ar" ? 1.0
                            : name == "cx" ? 630.0
                            : name == "cy" ? 505.0
                            : name == "k1" ? -0.12
                                           : before[i];
    EXPECT_EQ(model.parameter(static_cast<int>(i)), expected) << name;
  }
}

// The maps over the top-left corner of the image, where the distortion is
// strongest: each unprojection-map ray projects back to its pixel, and each
// undistortion-map pixel unprojects to its pinhole ray.
TYPED_TEST(PolynomialModelTest, LensMapsInvertEachOther) {
  TypeParam model = Realistic<TypeParam>::make();
  model.imageSize = ImageSize{96, 80};
  Image<float> mapX, mapY, mapU, mapV;
  PinholeMatrix K;
  model.computeUnprojectionMaps(mapX, mapY);
  model.computeUndistortMaps(mapU, mapV, K);
  ASSERT_EQ(mapX.pixels.size(), 96u * 80u);
  ASSERT_EQ(mapU.pixels.size(), 96u * 80u);
  const double f = model.parameter("f"), fy = f * model.parameter("ar");
  for (int i = 0; i < 80; i += 3) {
    for (int j = 0; j < 96; j += 3) {
      double u, v;
      ASSERT_TRUE(model.project(mapX.at(j, i), mapY.at(j, i), 1.0, u, v));
      // Float cells hold the ray to about 1e-7 of its size.
      EXPECT_NEAR(u, j, 2e-3) << j << ", " << i;
      EXPECT_NEAR(v, i, 2e-3) << j << ", " << i;
      cv::Point3d ray;
      ASSERT_TRUE(model.unproject(mapU.at(j, i), mapV.at(j, i), ray.x, ray.y, ray.z));
      const cv::Point3d pinhole((j - K(0, 2)) / f, (i - K(1, 2)) / fy, 1.0);
      EXPECT_LT(angleBetween(ray, pinhole), 1e-6) << j << ", " << i;
    }
  }
}

// Brown-Conrady and Matlab with OpenCV's (k1, k2, p1, p2, k3) and everything
// else of theirs at 0 are cv::projectPoints.
template <class Model>
class PinholeDistortionTest : public ::testing::Test {};
using PinholeDistortionModels = ::testing::Types<CameraModelBrownConrady, CameraModelMatlab>;
TYPED_TEST_SUITE(PinholeDistortionTest, PinholeDistortionModels);

struct OpenCvCase {
  const char* name;
  double k1, k2, p1, p2, k3;
};

const OpenCvCase kOpenCvCases[] = {
    {"pinhole", 0.0, 0.0, 0.0, 0.0, 0.0},
    {"barrel", -0.28, 0.09, 0.0, 0.0, -0.012},
    {"pincushion", 0.15, 0.02, 0.0, 0.0, 0.0},
    {"tangential", 0.0, 0.0, 0.0015, -0.002, 0.0},
    {"all five", -0.21, 0.04, -0.0009, 0.0013, 0.006},
};

// Points in front of the camera out to 45 degrees, off the image too.
std::vector<cv::Point3d> pinholeField() {
  std::vector<cv::Point3d> points;
  for (const cv::Point3d& direction : directionsInFront()) {
    if (direction.z > std::cos(45.0 * kDegree)) points.push_back(direction * 2.0);
  }
  return points;
}

TYPED_TEST(PinholeDistortionTest, EqualsOpenCvProjection) {
  const double f = 910.0, ar = 0.98, cx = 641.5, cy = 509.25;
  const cv::Matx33d K(f, 0.0, cx, 0.0, f * ar, cy, 0.0, 0.0, 1.0);
  const std::vector<cv::Point3d> points = pinholeField();
  for (const OpenCvCase& c : kOpenCvCases) {
    SCOPED_TRACE(c.name);
    const TypeParam model = makeModel<TypeParam>({{"f", f},
                                                  {"ar", ar},
                                                  {"cx", cx},
                                                  {"cy", cy},
                                                  {"k1", c.k1},
                                                  {"k2", c.k2},
                                                  {"k3", c.k3},
                                                  {"p1", c.p1},
                                                  {"p2", c.p2}});
    std::vector<cv::Point2d> expected;
    cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K,
                      std::vector<double>{c.k1, c.k2, c.p1, c.p2, c.k3}, expected);
    for (size_t i = 0; i < points.size(); ++i) {
      double u, v;
      ASSERT_TRUE(model.project(points[i].x, points[i].y, points[i].z, u, v));
      EXPECT_NEAR(u, expected[i].x, 1e-8) << points[i];
      EXPECT_NEAR(v, expected[i].y, 1e-8) << points[i];
    }
  }
}

// Skew shifts u by skew * yd in pixels and leaves v alone; yd follows from
// OpenCV's v.
TYPED_TEST(PinholeDistortionTest, SkewAddsPixelsAlongY) {
  const double f = 880.0, ar = 1.02, cx = 650.0, cy = 500.0, skew = 2.5;
  const OpenCvCase& c = kOpenCvCases[4];
  TypeParam model = makeModel<TypeParam>({{"f", f},
                                          {"ar", ar},
                                          {"cx", cx},
                                          {"cy", cy},
                                          {"k1", c.k1},
                                          {"k2", c.k2},
                                          {"k3", c.k3},
                                          {"p1", c.p1},
                                          {"p2", c.p2}});
  const std::vector<cv::Point3d> points = pinholeField();
  std::vector<cv::Point2d> plain;
  cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0),
                    cv::Matx33d(f, 0.0, cx, 0.0, f * ar, cy, 0.0, 0.0, 1.0),
                    std::vector<double>{c.k1, c.k2, c.p1, c.p2, c.k3}, plain);
  model.setParameter("skew", skew);
  for (size_t i = 0; i < points.size(); ++i) {
    double u, v;
    ASSERT_TRUE(model.project(points[i].x, points[i].y, points[i].z, u, v));
    const double yd = (plain[i].y - cy) / (f * ar);
    EXPECT_NEAR(u, plain[i].x + skew * yd, 1e-8) << points[i];
    EXPECT_NEAR(v, plain[i].y, 1e-8) << points[i];
  }
}

TYPED_TEST(PinholeDistortionTest, BehindTheCameraIsRefused) {
  const TypeParam model = Realistic<TypeParam>::make();
  double u = -7.0, v = -9.0;
  EXPECT_FALSE(model.project(0.1, 0.2, -1.0, u, v));
  EXPECT_EQ(u, -7.0);
  EXPECT_EQ(v, -9.0);
  EXPECT_TRUE(model.projectPoint(0.1, 0.2, 0.0, u, v, model.store.values.data()));
  EXPECT_FALSE(std::isfinite(u));
}

// Beyond the fold of a strong barrel distortion no ray projects to the pixel:
// the unprojection says so instead of returning a ray that projects elsewhere.
TYPED_TEST(PinholeDistortionTest, PixelBeyondTheFoldFails) {
  // r (1 - 0.6 r^2) peaks at 0.497 for r = 0.745.
  const TypeParam model =
      makeModel<TypeParam>({{"f", 900.0}, {"cx", 640.0}, {"cy", 512.0}, {"k1", -0.6}, {"k2", 0.0}});
  double x = 5.0, y = 6.0, z = 7.0;
  EXPECT_TRUE(model.unproject(640.0 + 900.0 * 0.45, 512.0, x, y, z));
  double u, v;
  ASSERT_TRUE(model.project(x, y, z, u, v));
  EXPECT_NEAR(u, 640.0 + 900.0 * 0.45, 1e-9);
  EXPECT_LT(x / z, 0.745);  // the root below the peak, not the one above
  for (const double rd : {0.5, 0.6, 1.5}) {
    EXPECT_FALSE(model.unproject(640.0 + 900.0 * rd, 512.0, x, y, z)) << rd;
    EXPECT_FALSE(model.unproject(640.0 + 900.0 * rd * 0.6, 512.0 + 900.0 * rd * 0.8, x, y, z))
        << rd;
  }
}

struct CentreCase {
  const char* name;
  double dx, dy, k1, k2, p1, p2, xn, yn;
};

// The distortion centre enters through r2 and the decentering terms only; the
// radial factor scales the point measured from the principal point.
TEST(BrownConradyDistortion, CentreOffsetFollowsItsFormula) {
  const CentreCase cases[] = {
      {"offset alone is the pinhole", 0.05, -0.03, 0.0, 0.0, 0.0, 0.0, 0.3, -0.2},
      {"radial about the offset", 0.05, -0.03, -0.2, 0.04, 0.0, 0.0, 0.3, -0.2},
      {"decentering about the offset", -0.04, 0.02, 0.0, 0.0, 0.002, -0.003, -0.25, 0.4},
      {"point on the distortion centre", 0.1, 0.1, -0.3, 0.1, 0.001, 0.001, 0.1, 0.1},
  };
  const double f = 800.0, ar = 1.03, cx = 640.0, cy = 512.0, skew = 0.7;
  for (const CentreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CameraModelBrownConrady model = makeModel<CameraModelBrownConrady>({{"f", f},
                                                                              {"ar", ar},
                                                                              {"cx", cx},
                                                                              {"cy", cy},
                                                                              {"dx", c.dx},
                                                                              {"dy", c.dy},
                                                                              {"k1", c.k1},
                                                                              {"k2", c.k2},
                                                                              {"p1", c.p1},
                                                                              {"p2", c.p2},
                                                                              {"skew", skew}});
    const double ex = c.xn - c.dx, ey = c.yn - c.dy, r2 = ex * ex + ey * ey;
    const double radial = 1.0 + c.k1 * r2 + c.k2 * r2 * r2;
    const double xd = c.xn * radial + 2.0 * c.p1 * ex * ey + c.p2 * (r2 + 2.0 * ex * ex);
    const double yd = c.yn * radial + c.p1 * (r2 + 2.0 * ey * ey) + 2.0 * c.p2 * ex * ey;
    double u, v;
    ASSERT_TRUE(model.project(c.xn * 4.0, c.yn * 4.0, 4.0, u, v));
    EXPECT_NEAR(u, f * xd + skew * yd + cx, 1e-9);
    EXPECT_NEAR(v, f * ar * yd + cy, 1e-9);
    double x, y, z;
    ASSERT_TRUE(model.unproject(u, v, x, y, z));
    EXPECT_NEAR(x / z, c.xn, 1e-12);
    EXPECT_NEAR(y / z, c.yn, 1e-12);
  }
}

TEST(ThinPrismDistortion, RadialTermActsOnTheWarpedRadius) {
  const CameraModelThinPrism model = makeModel<CameraModelThinPrism>(
      {{"f", 500.0}, {"ar", 1.0}, {"cx", 320.0}, {"cy", 240.0}, {"k1", 0.1}});
  const double r = 0.8, warped = std::atan(r);
  double u, v;
  ASSERT_TRUE(model.project(r, 0.0, 1.0, u, v));
  EXPECT_NEAR(u, 320.0 + 500.0 * (r + 0.1 * warped * warped * warped), 1e-9);
  EXPECT_NEAR(v, 240.0, 1e-12);
}

// A strong pincushion makes the fixed-point map steeper than 1 at its fixed
// point, so the estimates settle into a two-cycle (the warp keeps them bounded)
// and would run for ever: the unprojection stops and reports failure.
TEST(ThinPrismDistortion, NonConvergingPixelFails) {
  const CameraModelThinPrism model = makeModel<CameraModelThinPrism>(
      {{"f", 500.0}, {"ar", 1.0}, {"cx", 320.0}, {"cy", 240.0}, {"k1", 2.0}});
  double x = 5.0, y = 6.0, z = 7.0;
  EXPECT_FALSE(model.unproject(320.0 + 500.0 * 1.97, 240.0, x, y, z));
  EXPECT_EQ(x, 5.0);
  // Near the centre the same model converges.
  ASSERT_TRUE(model.unproject(320.0 + 500.0 * 0.1, 240.0, x, y, z));
  double u, v;
  ASSERT_TRUE(model.project(x, y, z, u, v));
  EXPECT_NEAR(u, 370.0, 1e-5);
}

TEST(ThinPrismDistortion, BehindTheCameraIsRefused) {
  const CameraModelThinPrism model = Realistic<CameraModelThinPrism>::make();
  double u = -7.0, v = -9.0;
  EXPECT_FALSE(model.project(0.1, 0.2, -1.0, u, v));
  EXPECT_EQ(u, -7.0);
  EXPECT_EQ(v, -9.0);
}

cv::Matx33d fisheyeMatrix(const CameraModelOpenCVFisheye& model) {
  const double f = model.parameter("f");
  return cv::Matx33d(f, 0.0, model.parameter("cx"), 0.0, f * model.parameter("ar"),
                     model.parameter("cy"), 0.0, 0.0, 1.0);
}

cv::Vec4d fisheyeCoefficients(const CameraModelOpenCVFisheye& model) {
  return {model.parameter("k1"), model.parameter("k2"), model.parameter("k3"),
          model.parameter("k4")};
}

TEST(OpenCvFisheye, EqualsOpenCvProjectionWithSkew) {
  for (const double alpha : {0.0, 0.002, -0.01}) {
    SCOPED_TRACE(alpha);
    CameraModelOpenCVFisheye model = Realistic<CameraModelOpenCVFisheye>::make();
    model.setParameter("alpha", alpha);
    const std::vector<cv::Point3d> points = directionsInFront();
    std::vector<cv::Point2d> expected;
    cv::fisheye::projectPoints(points, expected, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0),
                               fisheyeMatrix(model), fisheyeCoefficients(model), alpha);
    for (size_t i = 0; i < points.size(); ++i) {
      double u, v;
      ASSERT_TRUE(model.project(points[i].x, points[i].y, points[i].z, u, v));
      EXPECT_NEAR(u, expected[i].x, 1e-8) << points[i];
      EXPECT_NEAR(v, expected[i].y, 1e-8) << points[i];
    }
  }
}

// OpenCV's undistortion drops the skew, so the two agree where alpha = 0.
TEST(OpenCvFisheye, EqualsOpenCvUndistortionWithoutSkew) {
  CameraModelOpenCVFisheye model = Realistic<CameraModelOpenCVFisheye>::make();
  model.setParameter("alpha", 0.0);
  std::vector<cv::Point2d> pixels;
  for (int v = 0; v < kImage.height; v += 32) {
    for (int u = 0; u < kImage.width; u += 32) pixels.emplace_back(u + 0.25, v + 0.75);
  }
  std::vector<cv::Point2d> expected;
  cv::fisheye::undistortPoints(
      pixels, expected, fisheyeMatrix(model), fisheyeCoefficients(model), cv::noArray(),
      cv::noArray(), cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-15));
  int compared = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    double x, y, z;
    ASSERT_TRUE(model.unproject(pixels[i].x, pixels[i].y, x, y, z)) << pixels[i];
    EXPECT_NEAR(x * x + y * y + z * z, 1.0, 1e-12);
    // OpenCV clamps the angle to 90 degrees; compare in front of that.
    if (z < std::cos(80.0 * kDegree)) continue;
    ++compared;
    const double scale = 1.0 + std::hypot(x, y) / z;
    EXPECT_NEAR(x / z, expected[i].x, 1e-9 * scale) << pixels[i];
    EXPECT_NEAR(y / z, expected[i].y, 1e-9 * scale) << pixels[i];
  }
  EXPECT_GT(compared, 600);
}

TEST(OpenCvFisheye, BehindTheCameraMirrorsThroughTheCentre) {
  const CameraModelOpenCVFisheye model = Realistic<CameraModelOpenCVFisheye>::make();
  double u1, v1, u2, v2, u3, v3;
  ASSERT_TRUE(model.project(0.3, -0.2, 1.5, u1, v1));
  ASSERT_TRUE(model.project(-0.3, 0.2, -1.5, u2, v2));
  EXPECT_DOUBLE_EQ(u1, u2);
  EXPECT_DOUBLE_EQ(v1, v2);
  ASSERT_TRUE(model.project(0.3, -0.2, 0.0, u2, v2));
  ASSERT_TRUE(model.project(0.3, -0.2, 1.0, u3, v3));
  EXPECT_EQ(u2, u3);
  EXPECT_EQ(v2, v3);
}

struct AngleCase {
  const char* name;
  double k1, k2, rd;
  bool solvable;
  double theta;  // the smallest root of theta + k1 theta^3 + k2 theta^5 = rd
};

// Admissible angles are the real roots in [0, pi]; the smallest one counts,
// beyond 90 degrees too.
TEST(OpenCvFisheye, IncidenceAngleIsTheSmallestAdmissibleRoot) {
  auto g = [](double k1, double k2, double t) { return t + k1 * t * t * t + k2 * std::pow(t, 5); };
  const AngleCase cases[] = {
      {"equidistant", 0.0, 0.0, 1.2, true, 1.2},
      {"equidistant beyond 90 degrees", 0.0, 0.0, 2.0, true, 2.0},
      {"equidistant beyond 180 degrees", 0.0, 0.0, 3.3, false, 0.0},
      {"below the peak of k1 = -0.3", -0.3, 0.0, g(-0.3, 0.0, 0.9), true, 0.9},
      {"above the peak of k1 = -0.3", -0.3, 0.0, 0.71, false, 0.0},
      {"rising, past the slope bound", -0.3, 0.05, g(-0.3, 0.05, 1.3), true, 1.3},
      {"three roots, the first past the bound", -0.3, 0.03, g(-0.3, 0.03, 1.15), true, 1.15},
      {"three roots, the first near the centre", -0.3, 0.03, g(-0.3, 0.03, 0.8), true, 0.8},
      {"beyond 90 degrees with a negative k2", 0.0, -0.005, g(0.0, -0.005, 1.8), true, 1.8},
  };
  for (const AngleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CameraModelOpenCVFisheye model = makeModel<CameraModelOpenCVFisheye>(
        {{"f", 400.0}, {"ar", 1.0}, {"cx", 640.0}, {"cy", 512.0}, {"k1", c.k1}, {"k2", c.k2}});
    // Along a diagonal, so that phi is not trivial.
    const double u = 640.0 + 400.0 * c.rd * 0.6, v = 512.0 - 400.0 * c.rd * 0.8;
    double x = 5.0, y = 6.0, z = 7.0;
    ASSERT_EQ(model.unproject(u, v, x, y, z), c.solvable);
    if (!c.solvable) {
      EXPECT_EQ(x, 5.0);
      continue;
    }
    EXPECT_NEAR(std::acos(z), c.theta, 1e-9);
    EXPECT_NEAR(std::atan2(y, x), std::atan2(-0.8, 0.6), 1e-12);
  }
}

// Degree 9 with zero coefficients for the powers 5 and 7, on the rising part
// past the slope bound (1 - 0.9 t^2 + 0.09 t^8 stays positive up to 1.2).
TEST(OpenCvFisheye, DegreeNinePolynomialWithGaps) {
  const CameraModelOpenCVFisheye model = makeModel<CameraModelOpenCVFisheye>({{"f", 400.0},
                                                                              {"ar", 1.0},
                                                                              {"cx", 640.0},
                                                                              {"cy", 512.0},
                                                                              {"k1", -0.3},
                                                                              {"k2", 0.0},
                                                                              {"k4", 0.01}});
  const double theta = 1.2;
  const double rd = theta - 0.3 * std::pow(theta, 3) + 0.01 * std::pow(theta, 9);
  double x, y, z;
  ASSERT_TRUE(model.unproject(640.0 + 400.0 * rd, 512.0, x, y, z));
  EXPECT_NEAR(std::acos(z), theta, 1e-9);
}

}  // namespace
