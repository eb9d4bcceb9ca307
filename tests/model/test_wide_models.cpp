// The four wide-angle models: Double Sphere, Enhanced Unified, FOV and Halcon
// Division. Shared checks run as one typed test; each model's own numbers
// follow.
#include <ceres/gradient_checker.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "model/CameraModels.h"
#include "model/Geometry.h"
#include "model/LensMaps.h"
#include "support/ReprojectionTerm.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr double kDegree = kPi / 180.0;
constexpr double kSentinel = -12345.0;  // marks outputs a call must leave untouched
const ImageSize kImage{640, 480};

struct ParameterCase {
  std::string name;
  std::vector<double> values;
  double maxAngle;  // off-axis angle in degrees up to which every point projects
  // False where a parameter sits at 0 far below its own scale, which no
  // numeric step can resolve (Kappa is of the order of 1e3).
  bool checkGradient = true;
};

template <class Model>
std::vector<ParameterCase> parameterCases();

// f, ar, cx, cy first; a point at 60 degrees lands well inside a 640 x 480
// image for the cases with f near 200.
template <>
std::vector<ParameterCase> parameterCases<CameraModelDoubleSphere>() {
  return {{"pinhole", {300, 1.02, 320.3, 240.6, 0.0, 0.0}, 80},
          {"fisheye", {200, 0.98, 318.0, 242.0, 0.3, 0.6}, 140},
          {"alphaHalf", {210, 1.0, 320.0, 240.0, 0.8, 0.5}, 170},
          {"largeXi", {180, 1.01, 321.0, 239.0, 1.3, 0.2}, 140}};
}
template <>
std::vector<ParameterCase> parameterCases<CameraModelEnhancedUnified>() {
  return {{"pinhole", {300, 1.02, 320.3, 240.6, 0.0, 1.0}, 80},
          {"fisheye", {200, 0.98, 318.0, 242.0, 0.6, 1.1}, 125},
          {"flatEllipsoid", {220, 1.0, 320.0, 240.0, 0.4, 0.8}, 110}};
}
template <>
std::vector<ParameterCase> parameterCases<CameraModelFOV>() {
  return {{"pinhole", {300, 1.02, 320.3, 240.6, 0.0}, 80},
          {"smallOmega", {300, 1.0, 320.0, 240.0, 0.005}, 80},
          {"barrel", {250, 0.99, 318.0, 242.0, 0.9}, 85},
          {"pincushion", {300, 1.0, 320.0, 240.0, -0.3}, 70}};
}
template <>
std::vector<ParameterCase> parameterCases<CameraModelHalconDivision>() {
  return {{"pinhole", {0.004, 0.0, 320.3, 240.6}, 80, false},
          {"barrel", {0.003, -2000.0, 318.0, 242.0}, 80},
          {"pincushion", {0.004, 200.0, 320.0, 240.0}, 80}};
}

// Points at depth 2.5 in every direction of a polar grid, the axis included.
std::vector<Eigen::Vector3d> directionGrid(double maxAngleDegrees) {
  std::vector<Eigen::Vector3d> points{{0.0, 0.0, 2.5}};
  constexpr int kRings = 12;
  constexpr int kSpokes = 10;
  for (int ring = 1; ring <= kRings; ++ring) {
    const double theta = maxAngleDegrees * kDegree * ring / kRings;
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
      const double phi = 2.0 * kPi * (spoke + 0.25 * ring) / kSpokes;
      points.push_back(2.5 * Eigen::Vector3d(std::sin(theta) * std::cos(phi),
                                             std::sin(theta) * std::sin(phi), std::cos(theta)));
    }
  }
  return points;
}

template <class Model>
Model modelWith(const std::vector<double>& values) {
  Model model(kImage);
  model.setParameters(values);
  return model;
}

template <class Model>
class WideModelTest : public ::testing::Test {};
using WideModels = ::testing::Types<CameraModelDoubleSphere, CameraModelEnhancedUnified,
                                    CameraModelFOV, CameraModelHalconDivision>;
TYPED_TEST_SUITE(WideModelTest, WideModels);

// Every point of the model's domain unprojects to a ray parallel to it; a
// valid point behind the image plane has no ray with z = 1 and unprojection
// refuses it rather than turning it around.
TYPED_TEST(WideModelTest, UnprojectionIsParallelToThePoint) {
  for (const ParameterCase& c : parameterCases<TypeParam>()) {
    SCOPED_TRACE(c.name);
    TypeParam model = modelWith<TypeParam>(c.values);
    for (const Eigen::Vector3d& p : directionGrid(c.maxAngle)) {
      SCOPED_TRACE(::testing::Message() << "point " << p.transpose());
      double u = kSentinel;
      double v = kSentinel;
      const bool projected = model.projectPoint(p.x(), p.y(), p.z(), u, v, model.parameters());
      if (p.z() <= 0.0 && !projected) continue;  // pinhole-based models: not in front
      ASSERT_TRUE(projected);
      ASSERT_TRUE(std::isfinite(u) && std::isfinite(v));
      double x = kSentinel;
      double y = kSentinel;
      double z = kSentinel;
      const bool unprojected = model.unproject(u, v, x, y, z);
      if (p.z() <= 1e-9) {
        EXPECT_FALSE(unprojected);
        continue;
      }
      ASSERT_TRUE(unprojected);
      EXPECT_EQ(z, 1.0);
      const Eigen::Vector3d ray(x, y, z);
      EXPECT_LT((ray.normalized() - p.normalized()).norm(), 1e-9);
    }
  }
}

// In their pinhole cases all four models refuse points behind the camera
// rather than projecting the mirror point.
TYPED_TEST(WideModelTest, PinholeCaseRefusesPointsBehind) {
  TypeParam model = modelWith<TypeParam>(parameterCases<TypeParam>()[0].values);
  for (const Eigen::Vector3d& p : {Eigen::Vector3d(0.3, -0.2, -1.0), Eigen::Vector3d(0, 0, -1)}) {
    double u = kSentinel;
    double v = kSentinel;
    EXPECT_FALSE(model.projectPoint(p.x(), p.y(), p.z(), u, v, model.parameters()));
  }
}

// One observation as the reprojection term sees it: a target point carried
// through the target's, the pose's and the camera's transform. The camera
// looks nearly along the pose's axis, so the first point lands next to the
// principal point.
TermInputs observation(const std::vector<double>& intrinsics) {
  TermInputs o;
  o.intrinsics = intrinsics;
  o.point = {-0.01, -0.02, 0.0};
  o.cameraTranslation = {0.0005, -0.0002, 0.01};
  o.cameraRotation = {0.001, -0.002, 0.03};
  o.poseTranslation = {0.0, 0.0, 1.0};
  o.targetTranslation = {0.01, 0.02, 0.0};
  o.targetRotation = {0.002, 0.0, -0.001};
  return o;
}

// The term's residuals for an observed pixel at (0, 0): the projected pixel.
template <class Model>
Eigen::Vector2d projectedPixel(const Model& model, const TermInputs& o) {
  const auto term = model.makeCostFunction(Point2{0.0, 0.0});
  Eigen::Vector2d pixel;
  EXPECT_TRUE(term->Evaluate(o.blocks().data(), pixel.data(), nullptr));
  return pixel;
}

// How the numeric derivatives are taken: the first step (at least this,
// absolute) and the relative agreement asked for.
struct NumericCheck {
  double initialStep = 1e-2;
  double precision = 1e-6;
};
template <class Model>
NumericCheck numericCheck() {
  return {};
}
// The focal length on the metric plane is of the order of 1e-3.
template <>
NumericCheck numericCheck<CameraModelHalconDivision>() {
  return {1e-6, 1e-6};
}

// Entries of the term's Jacobians that disagree with the numeric ones. An
// entry agrees relatively, or when its error moves the pixel by less than
// kNegligiblePixels for a change of its parameter by the parameter's own size
// (at least 1): near the axis some derivatives are of the order of 1e-10 and
// the numeric ones keep only a few digits of them.
std::string jacobianMismatches(const ceres::GradientChecker::ProbeResults& results,
                               const std::vector<const double*>& blocks, double precision) {
  constexpr double kNegligiblePixels = 1e-8;
  std::ostringstream text;
  for (size_t b = 0; b < results.local_jacobians.size(); ++b) {
    const ceres::Matrix& ours = results.local_jacobians[b];
    const ceres::Matrix& numeric = results.local_numeric_jacobians[b];
    for (int row = 0; row < ours.rows(); ++row) {
      for (int col = 0; col < ours.cols(); ++col) {
        const double error = std::abs(ours(row, col) - numeric(row, col));
        const double size = std::max(std::abs(ours(row, col)), std::abs(numeric(row, col)));
        const double scale = std::max(std::abs(blocks[b][col]), 1.0);
        if (error <= precision * size || error * scale <= kNegligiblePixels) continue;
        text << "block " << b << " (" << row << ", " << col << "): " << ours(row, col) << " vs "
             << numeric(row, col) << "\n";
      }
    }
  }
  return text.str();
}

// The reprojection term's Jacobians from dual numbers agree with numeric
// differences in every block, at points near the axis (the series branches of
// FOV) and further out, for every parameter case.
TYPED_TEST(WideModelTest, ReprojectionTermPassesGradientChecker) {
  const NumericCheck check = numericCheck<TypeParam>();
  for (const ParameterCase& c : parameterCases<TypeParam>()) {
    if (!c.checkGradient) continue;
    SCOPED_TRACE(c.name);
    const TypeParam model = modelWith<TypeParam>(c.values);
    const double targetPoints[][2] = {{-0.01, -0.02}, {0.3, -0.1}, {-0.6, 0.45}};
    for (const auto& targetPoint : targetPoints) {
      SCOPED_TRACE(::testing::Message() << "point " << targetPoint[0] << ", " << targetPoint[1]);
      TermInputs o = observation(c.values);
      o.point[0] = targetPoint[0];
      o.point[1] = targetPoint[1];
      o.poseRotation[0] = 0.1 * targetPoint[1];
      // Observed half a pixel away, as a detection would be.
      const Eigen::Vector2d observed = projectedPixel(model, o) + Eigen::Vector2d(0.5, -0.25);
      const auto term = model.makeCostFunction(Point2{observed.x(), observed.y()});
      ceres::NumericDiffOptions options;
      options.ridders_relative_initial_step_size = check.initialStep;
      ceres::GradientChecker::ProbeResults results;
      probeJacobians(*term, o.blocks().data(), check.precision, results, options);
      ASSERT_TRUE(results.return_value) << results.error_log;
      const std::string mismatches = jacobianMismatches(results, o.blocks(), check.precision);
      EXPECT_TRUE(mismatches.empty()) << mismatches << results.error_log;
    }
  }
}

// Both map sweeps agree with the model: each unprojection-map cell holds the
// ray of its pixel, and each undistortion-map cell is a real pixel whose ray is
// the pinhole pixel's ray.
TYPED_TEST(WideModelTest, LensMapsHoldTheModelsRays) {
  constexpr ImageSize kMapImage{160, 120};
  TypeParam model(kMapImage);
  // The distorted case with a quarter of its focal length, centred on the
  // smaller image; Halcon Division at a metric scale where the distortion
  // shows on 160 pixels.
  std::vector<double> values = parameterCases<TypeParam>()[1].values;
  values[0] *= 0.25;
  values[2] = 79.5;
  values[3] = 59.5;
  if (std::is_same_v<TypeParam, CameraModelHalconDivision>) values = {75e-6, -2e7, 79.5, 59.5};
  model.setParameters(values);

  Image<float> mapX;
  Image<float> mapY;
  model.computeUnprojectionMaps(mapX, mapY);
  Image<float> mapU;
  Image<float> mapV;
  PinholeMatrix K;
  model.computeUndistortMaps(mapU, mapV, K);
  ASSERT_EQ(mapX.pixels.size(), 160u * 120u);
  ASSERT_EQ(mapU.pixels.size(), 160u * 120u);
  EXPECT_EQ(K(2, 2), 1.0);
  EXPECT_EQ(K(0, 2), 79.5);
  EXPECT_EQ(K(1, 2), 59.5);

  int mapped = 0;
  for (int i = 0; i < 120; i += 7) {
    for (int j = 0; j < 160; j += 9) {
      SCOPED_TRACE(::testing::Message() << "pixel " << j << ", " << i);
      double x = 0;
      double y = 0;
      double z = 0;
      if (model.unproject(j, i, x, y, z)) {
        EXPECT_FLOAT_EQ(mapX.at(j, i), static_cast<float>(x / z));
        EXPECT_FLOAT_EQ(mapY.at(j, i), static_cast<float>(y / z));
      } else {
        EXPECT_TRUE(std::isnan(mapX.at(j, i)) && std::isnan(mapY.at(j, i)));
      }

      const Eigen::Vector3d pinholeRay((j - K(0, 2)) / K(0, 0), (i - K(1, 2)) / K(1, 1), 1.0);
      if (mapU.at(j, i) == kUnmappedPixel) continue;
      ++mapped;
      ASSERT_TRUE(model.unproject(mapU.at(j, i), mapV.at(j, i), x, y, z));
      EXPECT_LT((Eigen::Vector3d(x, y, z).normalized() - pinholeRay.normalized()).norm(), 1e-5);
    }
  }
  EXPECT_GT(mapped, 200);
}

// ---------------------------------------------------------------------------
// Double Sphere and Enhanced Unified against the unified model.

// The unified camera model (Mei and Rives 2007) without distortion, as
// cv::omnidir::projectPoints evaluates it: the point on the unit sphere is
// seen by a pinhole shifted by xi along the axis.
Eigen::Vector2d unifiedProjection(const Eigen::Vector3d& p, double xi, double gammaX, double gammaY,
                                  double cx, double cy) {
  const Eigen::Vector3d s = p.normalized();
  return {gammaX * s.x() / (s.z() + xi) + cx, gammaY * s.y() / (s.z() + xi) + cy};
}

struct UnifiedCase {
  double f, ar, xi;  // xi of Double Sphere; alpha of Enhanced Unified = xi / (1 + xi)
};

TEST(UnifiedModel, DoubleSphereWithoutAlphaAndEnhancedUnifiedWithUnitBeta) {
  const std::vector<UnifiedCase> cases = {{300, 1.0, 0.0}, {250, 1.05, 0.4}, {180, 0.97, 0.9}};
  const std::vector<Eigen::Vector3d> points = {
      {0, 0, 1}, {0.3, -0.2, 1.0}, {-1.5, 0.8, 0.5}, {2.0, 1.0, 0.1}, {0.5, 0.4, -0.1}};
  const double cx = 321.5;
  const double cy = 238.25;
  for (const UnifiedCase& c : cases) {
    const CameraModelDoubleSphere sphere =
        modelWith<CameraModelDoubleSphere>({c.f, c.ar, cx, cy, c.xi, 0.0});
    // u = f x / (alpha d + (1 - alpha) z) is the unified model with
    // xi = alpha / (1 - alpha) and gamma = f / (1 - alpha).
    const double alpha = c.xi / (1.0 + c.xi);
    const double gamma = c.f / (1.0 - alpha);
    const CameraModelEnhancedUnified unified =
        modelWith<CameraModelEnhancedUnified>({c.f, c.ar, cx, cy, alpha, 1.0});
    for (const Eigen::Vector3d& p : points) {
      SCOPED_TRACE(::testing::Message() << "xi " << c.xi << " point " << p.transpose());
      // Points that the unified model sees with z + xi |p| > 0 only.
      if (p.normalized().z() + c.xi <= 0.05) continue;
      const Eigen::Vector2d expected = unifiedProjection(p, c.xi, c.f, c.f * c.ar, cx, cy);
      double u = 0;
      double v = 0;
      if (sphere.project(p.x(), p.y(), p.z(), u, v)) {
        EXPECT_NEAR(u, expected.x(), 1e-9);
        EXPECT_NEAR(v, expected.y(), 1e-9);
      } else {
        // Its own domain is narrower below the plane: z > -xi / sqrt(1 + xi^2) |p|.
        EXPECT_LE(p.z(), -c.xi / std::sqrt(1 + c.xi * c.xi) * p.norm());
      }
      const Eigen::Vector2d expectedUnified =
          unifiedProjection(p, c.xi, gamma, gamma * c.ar, cx, cy);
      ASSERT_TRUE(unified.project(p.x(), p.y(), p.z(), u, v));
      EXPECT_NEAR(u, expectedUnified.x(), 1e-9);
      EXPECT_NEAR(v, expectedUnified.y(), 1e-9);
    }
  }
}

// ---------------------------------------------------------------------------
// Validity boundaries.

struct BoundaryCase {
  const char* name;
  std::vector<double> parameters;
  Eigen::Vector3d onBoundary;
  Eigen::Vector3d inside;
};

TEST(DoubleSphere, PointsOnTheBoundaryAreRejectedAndLeaveThePixel) {
  const std::vector<BoundaryCase> cases = {
      {"pinhole: z = 0", {100, 1, 0, 0, 0, 0}, {1, 0, 0}, {1, 0, 1e-9}},
      {"alpha 0.5: the negative axis", {100, 1, 0, 0, 0, 0.5}, {0, 0, -1}, {1e-6, 0, -1}},
      {"xi 0.75: z = -0.6 |p|", {100, 1, 0, 0, 0.75, 0}, {4, 0, -3}, {4, 0, -2.999}},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CameraModelDoubleSphere model = modelWith<CameraModelDoubleSphere>(c.parameters);
    double u = kSentinel;
    double v = kSentinel;
    EXPECT_FALSE(model.project(c.onBoundary.x(), c.onBoundary.y(), c.onBoundary.z(), u, v));
    EXPECT_EQ(u, kSentinel);
    EXPECT_EQ(v, kSentinel);
    EXPECT_TRUE(model.project(c.inside.x(), c.inside.y(), c.inside.z(), u, v));
  }
}

TEST(DoubleSphere, PinholeAndPrincipalPoint) {
  const CameraModelDoubleSphere pinhole =
      modelWith<CameraModelDoubleSphere>({400, 1.1, 300, 200, 0, 0});
  double u = 0;
  double v = 0;
  ASSERT_TRUE(pinhole.project(0.2, -0.3, 2.0, u, v));
  EXPECT_NEAR(u, 400 * 0.1 + 300, 1e-12);
  EXPECT_NEAR(v, 440 * -0.15 + 200, 1e-12);

  const CameraModelDoubleSphere fisheye =
      modelWith<CameraModelDoubleSphere>({400, 1.1, 300, 200, -0.2, 0.6});
  double x = kSentinel;
  double y = kSentinel;
  double z = kSentinel;
  ASSERT_TRUE(fisheye.unproject(300, 200, x, y, z));
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(z, 1.0);
}

TEST(DoubleSphere, ImageRegionBoundaryBeyondHalfAlpha) {
  // alpha = 0.75: the region ends at r2 = 1 / (2 alpha - 1) = 2. With xi = -0.6
  // the rays next to it still point in front of the image plane.
  const CameraModelDoubleSphere model =
      modelWith<CameraModelDoubleSphere>({1, 1, 0, 0, -0.6, 0.75});
  double x = kSentinel;
  double y = kSentinel;
  double z = kSentinel;
  EXPECT_FALSE(model.unproject(1.0, 1.0, x, y, z));
  EXPECT_EQ(x, kSentinel);
  EXPECT_EQ(y, kSentinel);
  EXPECT_EQ(z, kSentinel);
  EXPECT_TRUE(model.unproject(1.0, 1.0 - 1e-9, x, y, z));
  EXPECT_EQ(z, 1.0);

  // With xi = 0.3 the same pixel's ray points behind the image plane: no ray
  // with z = 1 exists, and the outputs stay as they were.
  const CameraModelDoubleSphere wide = modelWith<CameraModelDoubleSphere>({1, 1, 0, 0, 0.3, 0.75});
  x = y = z = kSentinel;
  EXPECT_FALSE(wide.unproject(1.0, 1.0 - 1e-9, x, y, z));
  EXPECT_EQ(z, kSentinel);
}

TEST(EnhancedUnified, BoundariesReportInvalidButWriteTheOutputs) {
  // alpha = 0.75, beta = 2: w = 1/3, and (1, 0, -0.5) has d = 1.5 = -z / w.
  const CameraModelEnhancedUnified model =
      modelWith<CameraModelEnhancedUnified>({100, 1, 10, 20, 0.75, 2.0});
  double u = kSentinel;
  double v = kSentinel;
  EXPECT_FALSE(model.project(1.0, 0.0, -0.5, u, v));
  EXPECT_NEAR(u, 100 * 1.0 / 1.0 + 10, 1e-12);  // den = 0.75 * 1.5 - 0.25 * 0.5 = 1
  EXPECT_NEAR(v, 20, 1e-12);
  EXPECT_TRUE(model.project(1.0, 0.0, -0.499, u, v));

  // alpha = 0.5: only the negative axis is outside.
  const CameraModelEnhancedUnified half =
      modelWith<CameraModelEnhancedUnified>({100, 1, 0, 0, 0.5, 1.0});
  EXPECT_FALSE(half.project(0.0, 0.0, -1.0, u, v));
  EXPECT_TRUE(half.project(1e-6, 0.0, -1.0, u, v));

  // The image region ends at r2 = 1 / ((2 alpha - 1) beta) = 1: the pixel on
  // it is invalid, its ray still written.
  const CameraModelEnhancedUnified region =
      modelWith<CameraModelEnhancedUnified>({1, 1, 0, 0, 0.75, 2.0});
  double x = kSentinel;
  double y = kSentinel;
  double z = kSentinel;
  EXPECT_FALSE(region.unproject(1.0, 0.0, x, y, z));
  EXPECT_EQ(z, 1.0);
  EXPECT_NE(x, kSentinel);
}

TEST(EnhancedUnified, RaysBehindTheImagePlaneAreNotReversed) {
  // alpha = 0.6, beta = 1 sees beyond 90 degrees; the pixel of a point at 110
  // degrees is inside the image region, but its ray has no z = 1 form.
  const CameraModelEnhancedUnified model =
      modelWith<CameraModelEnhancedUnified>({200, 1, 320, 240, 0.6, 1.0});
  const double theta = 110 * kDegree;
  double u = 0;
  double v = 0;
  ASSERT_TRUE(model.project(std::sin(theta), 0.0, std::cos(theta), u, v));
  double x = 0;
  double y = 0;
  double z = 0;
  EXPECT_FALSE(model.unproject(u, v, x, y, z));
  // The principal point is the optical axis for any alpha and beta.
  ASSERT_TRUE(model.unproject(320, 240, x, y, z));
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
}

// ---------------------------------------------------------------------------
// FOV.

// The radial factor F of the general expression, written out here.
double fovFactor(double r, double omega) {
  return std::atan(2.0 * r * std::tan(omega / 2.0)) / (r * omega);
}

double distortedRadius(double r, double omega) {
  double xd = 0;
  double yd = 0;
  const double parameters[] = {1, 1, 0, 0, omega};
  CameraModelFOV::distortPoint(r, 0.0, xd, yd, parameters);
  return xd;
}

TEST(Fov, SeriesBranchesAgreeWithTheGeneralExpression) {
  // Just below and above omega^2 = 1e-4 (omega = 0.01) and r^2 = 1e-4 (r = 0.01).
  for (const double r : {0.01 * (1 - 1e-9), 0.3, 0.5, 1.0, 2.0}) {
    for (const double omega : {0.01 * (1 - 1e-9), 0.01, 0.01 * (1 + 1e-9), -0.01}) {
      SCOPED_TRACE(::testing::Message() << "r " << r << " omega " << omega);
      EXPECT_NEAR(distortedRadius(r, omega) / r, fovFactor(r, omega), 1e-10);
    }
  }
  for (const double omega : {0.02, 0.5, 1.0, -1.0, 2.5}) {
    for (const double r : {0.01 * (1 - 1e-9), 1e-3, 0.01}) {
      SCOPED_TRACE(::testing::Message() << "r " << r << " omega " << omega);
      EXPECT_NEAR(distortedRadius(r, omega) / r / fovFactor(r, omega), 1.0, 1e-8);
    }
  }
  // For r2 = 1 the factor is 0.999975 on both sides of the switch.
  EXPECT_NEAR(distortedRadius(1.0, 0.0099999), 0.999975, 1e-6);
  EXPECT_NEAR(distortedRadius(1.0, 0.0100001), 0.999975, 1e-6);
  // A normalised radius of 0.5 is left unchanged for |omega| < pi.
  for (const double omega : {0.0, 0.005, 0.3, -2.0, 3.0}) {
    EXPECT_NEAR(distortedRadius(0.5, omega), 0.5, 1e-14) << omega;
  }
}

TEST(Fov, WorkedNumbersAndExactInverse) {
  const CameraModelFOV model = modelWith<CameraModelFOV>({100, 1, 0, 0, 0.9});
  double u = 0;
  double v = 0;
  ASSERT_TRUE(model.project(2, 0, 1, u, v));
  EXPECT_NEAR(u, 121.468, 5e-4);
  EXPECT_EQ(v, 0.0);
  double x = 0;
  double y = 0;
  double z = 0;
  ASSERT_TRUE(model.unproject(u, v, x, y, z));
  EXPECT_NEAR(x, 2.0, 1e-12);  // the closed-form inverse, not eight fixed-point steps
  ASSERT_TRUE(model.project(1, 0, 1, u, v));
  EXPECT_NEAR(u, 85.351, 5e-4);
  ASSERT_TRUE(model.unproject(u, v, x, y, z));
  EXPECT_NEAR(x, 1.0, 1e-12);

  // omega = 0 is the pinhole.
  const CameraModelFOV pinhole = modelWith<CameraModelFOV>({100, 1.5, 10, 20, 0.0});
  ASSERT_TRUE(pinhole.project(0.4, -0.2, 2, u, v));
  EXPECT_NEAR(u, 100 * 0.2 + 10, 1e-12);
  EXPECT_NEAR(v, 150 * -0.1 + 20, 1e-12);
  ASSERT_TRUE(pinhole.unproject(30, 5, x, y, z));
  EXPECT_NEAR(x, 0.2, 1e-15);
  EXPECT_NEAR(y, -0.1, 1e-15);

  // Pixels beyond the angle of 90 degrees (rd omega >= pi / 2) have no ray.
  x = kSentinel;
  EXPECT_FALSE(model.unproject(100 * (kPi / 2) / 0.9 + 1e-9, 0, x, y, z));
  EXPECT_EQ(x, kSentinel);
  EXPECT_TRUE(model.unproject(100 * (kPi / 2) / 0.9 - 1e-3, 0, x, y, z));
}

TEST(Fov, FreeOmegaStartsAwayFromZero) {
  struct Case {
    const char* name;
    ParameterState state;
    double start;
    double expected;
  };
  const std::vector<Case> cases = {
      {"free at 0", ParameterState::Free, 0.0, CameraModelFOV::kOmegaStart},
      {"free elsewhere", ParameterState::Free, 0.4, 0.4},
      {"fixed at 0", ParameterState::Fixed, 0.0, 0.0},
      {"disabled", ParameterState::Disabled, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraModelFOV model(kImage);
    model.setParameter("omega", c.start);
    model.setParameterState("omega", c.state);
    model.initializeParameters(500, 1, 320, 240, 0);
    EXPECT_EQ(model.parameter("omega"), c.expected);
  }

  // Why: at omega = 0 the projection has no derivative in omega.
  const CameraModelFOV model = modelWith<CameraModelFOV>({300, 1, 320, 240, 0.0});
  TermInputs o = observation(model.getParameters());
  o.point[0] = 0.7;
  o.point[1] = -0.4;
  const auto term = model.makeCostFunction(Point2{0.0, 0.0});
  double residuals[2];
  std::vector<std::vector<double>> jacobians;  // of the intrinsics only
  ASSERT_TRUE(evaluateRequested(*term, o.blocks().data(), "1000000000", 0.0, residuals, jacobians));
  EXPECT_EQ(jacobians[0][4], 0.0);
  o.intrinsics[4] = CameraModelFOV::kOmegaStart;
  ASSERT_TRUE(evaluateRequested(*term, o.blocks().data(), "1000000000", 0.0, residuals, jacobians));
  EXPECT_LT(jacobians[0][4], -1.0);  // barrel distortion pulls the pixel inwards
}

// ---------------------------------------------------------------------------
// Halcon Division.

TEST(HalconDivision, WorkedNumbers) {
  double u = 0;
  double v = 0;
  double x = 0;
  double y = 0;
  double z = 0;
  const CameraModelHalconDivision plain =
      modelWith<CameraModelHalconDivision>({0.008, 0, 639.5, 511.5});
  ASSERT_TRUE(plain.project(0.1, 0.05, 1, u, v));
  EXPECT_NEAR(u, 1439.5, 1e-9);
  EXPECT_NEAR(v, 911.5, 1e-9);

  const CameraModelHalconDivision barrel =
      modelWith<CameraModelHalconDivision>({0.008, -1000, 639.5, 511.5});
  ASSERT_TRUE(barrel.project(0.1, 0.05, 1, u, v));
  EXPECT_NEAR(u, 1438.861, 5e-4);
  EXPECT_NEAR(v, 911.181, 5e-4);
  ASSERT_TRUE(barrel.unproject(u, v, x, y, z));
  EXPECT_NEAR(x, 0.1, 1e-12);
  EXPECT_NEAR(y, 0.05, 1e-12);
  EXPECT_EQ(z, 1.0);

  for (const double kappa : {-1000.0, 0.0, 1000.0}) {
    const CameraModelHalconDivision model =
        modelWith<CameraModelHalconDivision>({0.008, kappa, 639.5, 511.5});
    ASSERT_TRUE(model.unproject(639.5, 511.5, x, y, z));
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    ASSERT_TRUE(model.project(0, 0, 1, u, v));
    EXPECT_EQ(u, 639.5);
    EXPECT_EQ(v, 511.5);
  }
}

TEST(HalconDivision, UnreachablePointsAndPixelsAreRefused) {
  const CameraModelHalconDivision model =
      modelWith<CameraModelHalconDivision>({0.008, 1000, 639.5, 511.5});
  double u = kSentinel;
  double v = kSentinel;
  // 1 - 4 Kappa r^2 < 0: beyond the reach of the division model.
  EXPECT_FALSE(model.project(2, 0, 1, u, v));
  EXPECT_EQ(u, kSentinel);
  EXPECT_EQ(v, kSentinel);
  ASSERT_TRUE(model.project(1.9, 0, 1, u, v));
  EXPECT_TRUE(std::isfinite(u));

  // Kappa < 0: 1 + Kappa |p_d|^2 <= 0 far out has no ray in front.
  const CameraModelHalconDivision barrel =
      modelWith<CameraModelHalconDivision>({0.008, -1000, 0, 0});
  double x = kSentinel;
  double y = kSentinel;
  double z = kSentinel;
  const double edge = std::sqrt(1.0 / 1000) / 1e-6;  // |p_d| where 1 + Kappa |p_d|^2 = 0
  EXPECT_FALSE(barrel.unproject(edge * (1 + 1e-9), 0, x, y, z));
  EXPECT_FALSE(barrel.unproject(edge * 1.5, 0, x, y, z));
  EXPECT_EQ(x, kSentinel);
  EXPECT_TRUE(barrel.unproject(edge * 0.99, 0, x, y, z));
}

TEST(HalconDivision, InitializationHonoursTheStates) {
  struct Case {
    const char* name;
    ParameterState focus, cx, cy;
    double expectedFocus, expectedCx, expectedCy;
  };
  // Start values: Focus 0.005, Kappa -300, Cx 600, Cy 500.
  const std::vector<Case> cases = {
      {"all free", ParameterState::Free, ParameterState::Free, ParameterState::Free, 0.0008, 650,
       520},
      {"focus fixed", ParameterState::Fixed, ParameterState::Disabled, ParameterState::Fixed, 0.005,
       639.5, 500},
      {"focus disabled", ParameterState::Disabled, ParameterState::Fixed, ParameterState::Disabled,
       0.0008, 600, 511.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraModelHalconDivision model(ImageSize{1280, 1024});
    model.setParameters({0.005, -300, 600, 500});
    model.setParameterState("Focus", c.focus);
    model.setParameterState("Cx", c.cx);
    model.setParameterState("Cy", c.cy);
    model.setParameterState("Kappa", ParameterState::Disabled);
    model.initializeParameters(800, 1.3, 650, 520, 0.1);
    EXPECT_NEAR(model.parameter("Focus"), c.expectedFocus, 1e-18);
    EXPECT_EQ(model.parameter("Cx"), c.expectedCx);
    EXPECT_EQ(model.parameter("Cy"), c.expectedCy);
    EXPECT_EQ(model.parameter("Kappa"), -300.0);
    EXPECT_EQ(model.parameterState("Focus"), c.focus);
  }
}

TEST(HalconDivision, UndistortMaps) {
  CameraModelHalconDivision model(ImageSize{64, 48});
  model.setParameters({0.0008, 0.0, 30.25, 25.5});
  Image<float> mapU;
  Image<float> mapV;
  PinholeMatrix K;
  model.computeUndistortMaps(mapU, mapV, K);
  PinholeMatrix expected;
  expected << 800, 0, 30.25, 0, 800, 25.5, 0, 0, 1;
  EXPECT_LT((K - expected).norm(), 1e-9);
  ASSERT_EQ(mapU.pixels.size(), 64u * 48u);
  ASSERT_EQ(mapV.size.width, 64);
  for (int i = 0; i < 48; i += 7) {
    for (int j = 0; j < 64; j += 5) {
      EXPECT_NEAR(mapU.at(j, i), j, 1e-4);
      EXPECT_NEAR(mapV.at(j, i), i, 1e-4);
    }
  }

  // With distortion each cell is where the pinhole pixel's ray lands.
  model.setParameter("Kappa", -2000.0);
  model.computeUndistortMaps(mapU, mapV, K);
  for (const auto& [j, i] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{10, 40}}) {
    double u = 0;
    double v = 0;
    ASSERT_TRUE(model.project((j - 30.25) / 800, (i - 25.5) / 800, 1, u, v));
    EXPECT_FLOAT_EQ(mapU.at(j, i), static_cast<float>(u));
    EXPECT_FLOAT_EQ(mapV.at(j, i), static_cast<float>(v));
  }
}

TEST(HalconDivision, PitchesSurviveClone) {
  CameraModelHalconDivision model(kImage);
  model.pixelSizeX = 2e-6;
  model.pixelSizeY = 3e-6;
  const auto copy = model.clone();
  const auto* halcon = dynamic_cast<const CameraModelHalconDivision*>(copy.get());
  ASSERT_NE(halcon, nullptr);
  EXPECT_EQ(halcon->pixelSizeX, 2e-6);
  EXPECT_EQ(halcon->pixelSizeY, 3e-6);
  EXPECT_EQ(CameraModelHalconDivision().pixelSizeX, 1e-6);
}

}  // namespace
