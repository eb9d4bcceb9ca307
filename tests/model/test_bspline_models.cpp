#include <ceres/gradient_checker.h>
#include <ceres/jet.h>
#include <ceres/numeric_diff_cost_function.h>
#include <ceres/sized_cost_function.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/models/CameraModelCentralBSpline.h"
#include "model/models/CameraModelCentralBSplineFast.h"
#include "model/models/SplineCostFunction.h"
#include "support/ReprojectionTerm.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr ImageSize kImage{640, 480};

// A grid from a pinhole of focal length 500 with barrel distortion.
CameraModelCentralBSpline distortedSpline(const ImageSize& size = kImage) {
  CameraModelCentralBSpline model(size);
  model.initializeParameters(500.0, 1.0, size.width * 0.5 - 0.5, size.height * 0.5 - 0.5, -0.15);
  return model;
}

// f = 500 with offsets of a few pixels, fixed seed.
CameraModelCentralBSplineFast displacedFast() {
  CameraModelCentralBSplineFast model(kImage);
  model.setParameter(0, 500.0);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> offset(-3.0, 3.0);
  for (int k = 1; k < model.parameterCount(); ++k) model.setParameter(k, offset(random));
  return model;
}

// The camera-frame point of a pixel's ray at depth 2.
std::array<double, 3> pointOf(const CameraModelBase& model, double u, double v) {
  double x = 0.0, y = 0.0, z = 0.0;
  EXPECT_TRUE(model.unproject(u, v, x, y, z));
  return {2.0 * x / z, 2.0 * y / z, 2.0};
}

// Blocks of a term whose pose chain is not the identity, with the intrinsics
// first and the object point last.
TermInputs poseChainInputs() {
  TermInputs inputs;
  inputs.cameraTranslation = {0.01, -0.02, 0.03};
  inputs.cameraRotation = {0.01, 0.02, -0.01};
  inputs.poseTranslation = {-0.05, 0.02, 0.1};
  inputs.poseRotation = {0.02, -0.01, 0.03};
  inputs.point = {0.3, -0.2, 1.8};
  return inputs;
}

// ---------------------------------------------------------------- CentralBSpline

TEST(CentralBSpline, NewModelLooksAlongTheAxis) {
  const CameraModelCentralBSpline model(kImage);
  for (const auto& [u, v] :
       std::vector<std::pair<double, double>>{{0, 0}, {320, 100}, {639, 479}}) {
    double x = 1.0, y = 1.0, z = 0.0;
    ASSERT_TRUE(model.unproject(u, v, x, y, z));
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, 1.0);
  }
  double u = 100.0, v = 200.0;
  EXPECT_TRUE(model.project(0.0, 0.0, 3.0, u, v));
  EXPECT_EQ(u, 100.0);
  EXPECT_EQ(v, 200.0);
  EXPECT_FALSE(model.project(std::tan(0.01), 0.0, 1.0, u, v));
  EXPECT_EQ(u, 100.0);
  EXPECT_EQ(v, 200.0);
}

TEST(CentralBSpline, UnprojectionCoversExactlyTheImage) {
  const CameraModelCentralBSpline model = distortedSpline();
  struct Case {
    double u, v;
    bool inside;
  };
  for (const Case& c : std::vector<Case>{{-0.5, -0.5, true},
                                         {639.4, 479.4, true},
                                         {639.5, 0.0, false},
                                         {0.0, 479.5, false},
                                         {-0.51, 10.0, false},
                                         {std::nan(""), 10.0, false}}) {
    double x = 7.0, y = 7.0, z = 7.0;
    EXPECT_EQ(model.unproject(c.u, c.v, x, y, z), c.inside) << c.u << ", " << c.v;
    if (c.inside) {
      EXPECT_NEAR(x * x + y * y + z * z, 1.0, 1e-12);
    } else {
      EXPECT_EQ(x, 7.0);
    }
  }
}

TEST(CentralBSpline, InitialisationFromAPinhole) {
  CameraModelCentralBSpline model(ImageSize{1300, 900});
  model.setParameter(0, 0.25);
  model.setParameterState("C_0_0_a", ParameterState::Fixed);
  model.setParameterState("C_0_0_b", ParameterState::Disabled);
  model.initializeParameters(1000.0, 1.0, 649.5, 449.5, 0.0);
  EXPECT_DOUBLE_EQ(model.parameter(34), -0.5763752205911837);
  EXPECT_DOUBLE_EQ(model.parameter(35), -0.4228539261329407);
  EXPECT_EQ(model.parameter("C_0_0_a"), 0.25);  // fixed: kept
  EXPECT_DOUBLE_EQ(model.parameter("C_0_0_b"), std::atan(-0.55));
  EXPECT_EQ(model.parameterState("C_0_0_a"), ParameterState::Fixed);

  // Strong barrel distortion: the corner point gives up, inner ones iterate.
  CameraModelCentralBSpline distorted(ImageSize{1300, 900});
  distorted.initializeParameters(1000.0, 1.0, 649.5, 449.5, -1.5);
  EXPECT_DOUBLE_EQ(distorted.parameter("C_0_0_a"), std::atan(-0.75));
  EXPECT_DOUBLE_EQ(distorted.parameter("C_0_0_b"), std::atan(-0.55));
  EXPECT_NE(distorted.parameter(174), std::atan(-0.05));
}

TEST(CentralBSpline, ProjectionInvertsUnprojectionOverTheImage) {
  const CameraModelCentralBSpline model = distortedSpline();
  for (double v = 0.0; v < 480.0; v += 59.0) {
    for (double u = 0.0; u < 640.0; u += 71.0) {
      const auto p = pointOf(model, u, v);
      // Start a few pixels away, inside the image.
      double pu = std::min(u + 3.5, 639.0), pv = std::max(v - 2.5, 0.0);
      ASSERT_TRUE(model.project(p[0], p[1], p[2], pu, pv)) << u << ", " << v;
      EXPECT_NEAR(pu, u, 1e-6) << u << ", " << v;
      EXPECT_NEAR(pv, v, 1e-6) << u << ", " << v;
    }
  }
}

// The pixel's Jacobian against the implicit-function derivative of
// n(p, theta) = P / |P| at the found pixel: dp = (J'J)^-1 J' (dt - dn), with
// J = dn/dp, both from central differences of the unprojection.
TEST(CentralBSpline, JacobianMatchesImplicitFunctionDerivative) {
  const CameraModelCentralBSpline model = distortedSpline();
  const std::vector<double> theta = model.getParameters();
  const auto rayAt = [&](const std::vector<double>& angles, double u, double v) {
    double x, y, z;
    EXPECT_TRUE(model.unprojectPoint(u, v, x, y, z, angles.data()));
    return Eigen::Vector3d(x, y, z);
  };
  for (const auto& [u0, v0] :
       std::vector<std::pair<double, double>>{{200.0, 150.0}, {590.0, 420.0}}) {
    const auto p = pointOf(model, u0, v0);
    double pixel[2];
    Eigen::Matrix<double, 2, 3, Eigen::RowMajor> pointJacobian;
    std::vector<double> angleJacobian(2 * 384);
    ASSERT_TRUE(model.projectWithJacobian(p.data(), Point2{u0 + 2.0, v0 - 1.0}, pixel,
                                          pointJacobian.data(), angleJacobian.data(),
                                          theta.data()));
    const double h = 1e-4;
    Eigen::Matrix<double, 3, 2> J;
    J.col(0) =
        (rayAt(theta, pixel[0] + h, pixel[1]) - rayAt(theta, pixel[0] - h, pixel[1])) / (2 * h);
    J.col(1) =
        (rayAt(theta, pixel[0], pixel[1] + h) - rayAt(theta, pixel[0], pixel[1] - h)) / (2 * h);
    const Eigen::Matrix<double, 2, 3> solve = (J.transpose() * J).inverse() * J.transpose();
    const Eigen::Vector3d P(p[0], p[1], p[2]);
    const Eigen::Vector3d t = P.normalized();
    const Eigen::Matrix<double, 2, 3> expectedPoint =
        solve * (Eigen::Matrix3d::Identity() - t * t.transpose()) / P.norm();
    EXPECT_LT((pointJacobian - expectedPoint).norm(), 1e-4 * expectedPoint.norm());

    int nonZero = 0;
    for (int k = 0; k < 384; ++k) {
      std::vector<double> plus = theta, minus = theta;
      plus[k] += 1e-6;
      minus[k] -= 1e-6;
      const Eigen::Vector2d expected =
          -solve * (rayAt(plus, pixel[0], pixel[1]) - rayAt(minus, pixel[0], pixel[1])) / 2e-6;
      const Eigen::Vector2d actual(angleJacobian[k], angleJacobian[384 + k]);
      EXPECT_LT((actual - expected).norm(), 1e-4 * (1.0 + expected.norm())) << "angle " << k;
      nonZero += actual.norm() > 0.0;
    }
    EXPECT_GE(nonZero, 32);  // one patch at least, both angles
  }
}

// A point that the rays send just beyond the image edge: the model's own
// projection finds no pixel in the image, the reprojection term's search goes
// on into the band of the outer control points and gives the pixel there with
// its Jacobian, the same that the border patch's extrapolated surface maps
// back onto the point.
TEST(CentralBSpline, TermSearchGoesOnBeyondTheImageEdge) {
  const CameraModelCentralBSpline model = distortedSpline();
  const std::vector<double> theta = model.getParameters();
  // Beyond the left edge, continued along the row's rays.
  const auto inner = pointOf(model, 20.0, 240.0);
  const auto edge = pointOf(model, 0.0, 240.0);
  const std::array<double, 3> outside = {edge[0] + 0.8 * (edge[0] - inner[0]), edge[1], 2.0};
  double u = 2.0, v = 240.0;
  EXPECT_FALSE(model.project(outside[0], outside[1], outside[2], u, v));
  double pixel[2];
  std::array<double, 6> pointJacobian{};
  std::vector<double> angleJacobian(2 * 384);
  ASSERT_TRUE(model.projectWithJacobian(outside.data(), Point2{2.0, 240.0}, pixel,
                                        pointJacobian.data(), angleJacobian.data(), theta.data()));
  EXPECT_LT(pixel[0], -0.5);
  EXPECT_GT(pixel[0], -0.5 - 640.0 / 13.0);
  EXPECT_NEAR(pixel[1], 240.0, 1.0);
  for (double d : pointJacobian) EXPECT_TRUE(std::isfinite(d));
  // The extrapolated surface of that pixel points at the point.
  bspline::RaySurface surface(kImage, theta.data(), bspline::Domain::Grid);
  bspline::Ray ray;
  ASSERT_TRUE(surface.ray(pixel[0] + 0.5, pixel[1] + 0.5, ray, nullptr));
  const Eigen::Vector3d target = Eigen::Vector3d(outside[0], outside[1], outside[2]).normalized();
  EXPECT_LT((ray - target).norm(), 1e-5);
  // Beyond the band the term fails as well.
  const std::array<double, 3> farOut = {edge[0] + 20.0 * (edge[0] - inner[0]), edge[1], 2.0};
  EXPECT_FALSE(model.projectWithJacobian(farOut.data(), Point2{2.0, 240.0}, pixel, nullptr, nullptr,
                                         theta.data()));
}

// Columns of control points the search never read are skipped: the result
// must equal Ceres' central differences over all 387 inputs.
TEST(CentralBSpline, SkippedColumnsMatchCeresNumericDifferentiation) {
  const CameraModelCentralBSpline model = distortedSpline();
  const Point2 start{415.0, 95.0};
  struct Search {
    const CameraModelCentralBSpline* model;
    Point2 start;
    bool operator()(const double* point, const double* angles, double* pixel) const {
      return bspline::searchProjection(model->imageSize, angles, point, start, pixel);
    }
  };
  ceres::NumericDiffCostFunction<Search, ceres::CENTRAL, 2, 3, 384> reference(
      new Search{&model, start});
  const auto p = pointOf(model, 412.3, 97.6);
  const std::vector<double> theta = model.getParameters();
  const double* blocks[2] = {p.data(), theta.data()};
  double expectedPixel[2], expectedPoint[6];
  std::vector<double> expectedAngles(768);
  double* expectedJacobians[2] = {expectedPoint, expectedAngles.data()};
  ASSERT_TRUE(reference.Evaluate(blocks, expectedPixel, expectedJacobians));

  double pixel[2], point[6];
  std::vector<double> angles(768);
  ASSERT_TRUE(
      model.projectWithJacobian(p.data(), start, pixel, point, angles.data(), theta.data()));
  EXPECT_EQ(pixel[0], expectedPixel[0]);
  EXPECT_EQ(pixel[1], expectedPixel[1]);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(point[k], expectedPoint[k]);
  EXPECT_EQ(angles, expectedAngles);
}

TEST(CentralBSpline, ConcurrentProjectionsOnOneModel) {
  const CameraModelCentralBSpline model = distortedSpline();
  std::vector<std::array<double, 3>> points;
  std::vector<Point2> starts;
  for (int k = 0; k < 200; ++k) {
    const double u = 15.0 + 3.1 * k, v = 20.0 + 2.2 * k;
    points.push_back(pointOf(model, u, v));
    starts.push_back({u + (k % 5) - 2.0, v - (k % 3) + 1.0});
  }
  std::vector<Point2> expected(points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    expected[k] = starts[k];
    ASSERT_TRUE(
        model.project(points[k][0], points[k][1], points[k][2], expected[k].x, expected[k].y));
  }
  std::vector<std::vector<Point2>> results(4, starts);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 3; ++pass) {
        for (size_t k = t; k < points.size() + t; ++k) {  // each thread its own order
          const size_t i = k % points.size();
          Point2 pixel = starts[i];
          model.project(points[i][0], points[i][1], points[i][2], pixel.x, pixel.y);
          results[t][i] = pixel;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) {
    for (size_t k = 0; k < points.size(); ++k) {
      EXPECT_EQ(result[k].x, expected[k].x);
      EXPECT_EQ(result[k].y, expected[k].y);
    }
  }
}

// A 130 x 90 grid from a pinhole of focal length 120 at the image centre with
// the radial coefficient k1.
constexpr ImageSize kSmallImage{130, 90};
CameraModelCentralBSpline smallSpline(double k1) {
  CameraModelCentralBSpline model(kSmallImage);
  model.initializeParameters(120.0, 1.0, 64.5, 44.5, k1);
  return model;
}

TEST(CentralBSpline, UndistortMapsOfAnUndistortedGrid) {
  const CameraModelCentralBSpline model = smallSpline(0.0);
  Image<float> mapU, mapV;
  PinholeMatrix K = PinholeMatrix::Zero();
  model.computeUndistortMaps(mapU, mapV, K);
  EXPECT_NEAR(K(0, 0), 120.0, 0.5);
  EXPECT_NEAR(K(1, 1), 120.0, 0.5);
  EXPECT_NEAR(K(0, 2), 64.5, 0.5);
  EXPECT_NEAR(K(1, 2), 44.5, 0.5);
  EXPECT_EQ(K(0, 1), 0.0);
  EXPECT_EQ(K(2, 2), 1.0);
  ASSERT_EQ(mapU.size.width, 130);
  ASSERT_EQ(mapV.pixels.size(), 130u * 90u);
  // The cells are the model's projections of the pinhole's rays.
  for (const auto& [j, i] :
       std::vector<std::pair<int, int>>{{0, 0}, {64, 44}, {129, 89}, {17, 70}}) {
    double u = j, v = i;
    ASSERT_TRUE(model.project((j - K(0, 2)) / K(0, 0), (i - K(1, 2)) / K(1, 1), 1.0, u, v));
    EXPECT_FLOAT_EQ(mapU.at(j, i), static_cast<float>(u));
    EXPECT_FLOAT_EQ(mapV.at(j, i), static_cast<float>(v));
    EXPECT_NEAR(u, j, 1.0);
    EXPECT_NEAR(v, i, 1.0);
  }
}

// A ray that lands outside the image has no pixel: its cell is marked for
// remapping to fill the border, not given the pixel where the search stopped.
TEST(CentralBSpline, UndistortMapsMarkRaysOutsideTheImage) {
  const ImageSize size = kSmallImage;
  // Pincushion: the fitted pinhole's corner rays are more oblique than the
  // rays of the image's own corners.
  const CameraModelCentralBSpline model = smallSpline(0.5);
  Image<float> mapU, mapV;
  PinholeMatrix K = PinholeMatrix::Zero();
  model.computeUndistortMaps(mapU, mapV, K);
  ASSERT_EQ(mapU.pixels.size(), 130u * 90u);
  double x = 0.0, y = 0.0, z = 0.0;
  ASSERT_TRUE(model.unproject(0.0, 0.0, x, y, z));
  ASSERT_LT((0.0 - K(0, 2)) / K(0, 0), x / z);
  ASSERT_LT((0.0 - K(1, 2)) / K(1, 1), y / z);
  EXPECT_EQ(mapU.at(0, 0), kUnmappedPixel);
  EXPECT_EQ(mapV.at(0, 0), kUnmappedPixel);
  // Every cell is either the search's pixel from the cell itself or marked.
  int unmapped = 0;
  for (int i = 0; i < size.height; ++i) {
    for (int j = 0; j < size.width; ++j) {
      double u = j, v = i;
      if (model.project((j - K(0, 2)) / K(0, 0), (i - K(1, 2)) / K(1, 1), 1.0, u, v)) {
        ASSERT_FLOAT_EQ(mapU.at(j, i), static_cast<float>(u)) << j << ", " << i;
        ASSERT_FLOAT_EQ(mapV.at(j, i), static_cast<float>(v)) << j << ", " << i;
      } else {
        ++unmapped;
        ASSERT_EQ(mapU.at(j, i), kUnmappedPixel) << j << ", " << i;
        ASSERT_EQ(mapV.at(j, i), kUnmappedPixel) << j << ", " << i;
      }
    }
  }
  EXPECT_GT(unmapped, 0);
  EXPECT_LT(unmapped, size.width * size.height / 2);
}

// ---------------------------------------------------------------- shared by both

struct RegularizerCase {
  int count;
  double weight;
};

template <class Model>
void checkRegularizer(int firstOffset) {
  Model model(kImage);
  for (int k = 0; k < model.parameterCount(); ++k) model.setParameter(k, 0.01 * (k % 17) - 0.05);
  for (const RegularizerCase& c :
       {RegularizerCase{0, 0.0}, RegularizerCase{192, 0.001}, RegularizerCase{768, 0.002}}) {
    const std::unique_ptr<ceres::CostFunction> term = model.makeRegularizer(c.count);
    ASSERT_TRUE(term);
    ASSERT_EQ(term->num_residuals(), 384);
    ASSERT_EQ(term->parameter_block_sizes(), std::vector<int32_t>{model.parameterCount()});
    const double* block = model.parameters();
    std::vector<double> residuals(384);
    std::vector<double> jacobian(384 * model.parameterCount());
    double* jacobians[1] = {jacobian.data()};
    ASSERT_TRUE(term->Evaluate(&block, residuals.data(), jacobians));
    for (int k = 0; k < 384; ++k) {
      EXPECT_NEAR(residuals[k], c.weight * block[k + firstOffset], 1e-15) << k;
      for (int j = 0; j < model.parameterCount(); ++j) {
        const double expected = j == k + firstOffset ? c.weight : 0.0;
        if (std::abs(jacobian[k * model.parameterCount() + j] - expected) > 1e-15) {
          ADD_FAILURE() << "Jacobian (" << k << ", " << j << ")";
          return;
        }
      }
    }
  }
}

TEST(BSplineRegularizer, ResidualsAndJacobian) {
  checkRegularizer<CameraModelCentralBSpline>(0);
  checkRegularizer<CameraModelCentralBSplineFast>(1);
}

// With checkerVerdict the checker's own relative test at precision decides;
// otherwise each block must agree within precision times its largest entry
// (entries at the noise floor of a numerically differentiated search fail any
// relative test).
template <class Model>
void checkGradient(const Model& model, double precision, bool checkerVerdict) {
  TermInputs inputs = poseChainInputs();
  inputs.intrinsics = model.getParameters();
  // The feature sits a few pixels off the projection.
  double u, v;
  {
    const auto p = pointOf(model, 250.0, 180.0);
    inputs.point = p;
    u = 253.0;
    v = 178.0;
  }
  const std::unique_ptr<ceres::CostFunction> term = model.makeCostFunction(Point2{u, v});
  ASSERT_TRUE(term);
  // The checker's extrapolation starts 32 steps out by default: far enough to
  // cross patches of the spline and, for the search, to lose the point.
  ceres::NumericDiffOptions options;
  options.ridders_relative_initial_step_size = 1e-4;
  options.max_num_ridders_extrapolations = 4;
  ceres::GradientChecker::ProbeResults results;
  const bool passed = probeJacobians(*term, inputs.blocks().data(), precision, results, options);
  if (checkerVerdict) {
    EXPECT_TRUE(passed) << results.error_log;
  } else {
    ASSERT_EQ(results.jacobians.size(), 10u) << results.error_log;
    for (size_t block = 0; block < 10; ++block) {
      const ceres::Matrix& numeric = results.numeric_jacobians[block];
      const double scale = std::max(1.0, numeric.cwiseAbs().maxCoeff());
      EXPECT_LT((results.jacobians[block] - numeric).cwiseAbs().maxCoeff(), precision * scale)
          << "block " << block;
    }
  }

  // With the intrinsics held constant only the pose blocks are asked for.
  std::vector<double> residuals(2), first(2 * 3);
  std::vector<double*> jacobians(10, nullptr);
  jacobians[1] = first.data();
  ASSERT_TRUE(term->Evaluate(inputs.blocks().data(), residuals.data(), jacobians.data()));
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(first[k], results.jacobians[1](k / 3, k % 3), 1e-12);
}

TEST(BSplineTerm, GradientCheckerPasses) {
  checkGradient(displacedFast(), 1e-4, true);
  checkGradient(distortedSpline(), 1e-5, false);
}

// ---------------------------------------------------------------- CentralBSplineFast

TEST(CentralBSplineFast, PlainPinholeWithoutOffsets) {
  CameraModelCentralBSplineFast model(kImage);
  model.setParameter("f", 500.0);
  double u = 0.0, v = 0.0;
  ASSERT_TRUE(model.project(0.2, -0.1, 2.0, u, v));
  EXPECT_DOUBLE_EQ(u, 50.0 + 319.5);
  EXPECT_DOUBLE_EQ(v, -25.0 + 239.5);
  ASSERT_TRUE(model.project(0.0, 0.0, 1.0, u, v));
  EXPECT_EQ(u, 319.5);
  EXPECT_EQ(v, 239.5);
  EXPECT_FALSE(model.project(0.1, 0.1, -1e-9, u, v));
  // z = 0 is not refused, but its pixel is not finite, which project reports.
  ASSERT_TRUE(model.projectPoint(0.1, 0.1, 0.0, u, v, model.parameters()));
  EXPECT_FALSE(std::isfinite(u));
  EXPECT_FALSE(model.project(0.1, 0.1, 0.0, u, v));
  // Far outside the image the border patches extrapolate.
  model.setParameter("C_11_15_a", 2.0);
  ASSERT_TRUE(model.project(50.0, 40.0, 1.0, u, v));
  EXPECT_TRUE(std::isfinite(u) && std::isfinite(v));
}

TEST(CentralBSplineFast, UnitOffsetAtABasisCentre) {
  struct Case {
    int row, column;
  };
  for (const Case& c : {Case{1, 1}, Case{5, 7}, Case{9, 13}, Case{4, 2}}) {
    CameraModelCentralBSplineFast model(kImage);
    model.setParameter("f", 400.0);
    model.setParameter("C_" + std::to_string(c.row) + "_" + std::to_string(c.column) + "_a", 1.0);
    const double pu = (c.column - 1) * 640.0 / 13.0 - 0.5;
    const double pv = (c.row - 1) * 480.0 / 9.0 - 0.5;
    double u = 0.0, v = 0.0;
    ASSERT_TRUE(model.project((pu - 319.5) / 400.0, (pv - 239.5) / 400.0, 1.0, u, v));
    EXPECT_NEAR(u - pu, 4.0 / 9.0, 1e-12) << c.row << ", " << c.column;
    EXPECT_NEAR(v - pv, 0.0, 1e-12) << c.row << ", " << c.column;
  }
}

TEST(CentralBSplineFast, UnprojectionInvertsProjection) {
  const CameraModelCentralBSplineFast model = displacedFast();
  for (double v = 0.0; v < 480.0; v += 47.0) {
    for (double u = 0.0; u < 640.0; u += 53.0) {
      double x, y, z;
      ASSERT_TRUE(model.unproject(u, v, x, y, z)) << u << ", " << v;
      EXPECT_EQ(z, 1.0);
      double pu, pv;
      ASSERT_TRUE(model.project(x, y, z, pu, pv));
      EXPECT_NEAR(pu, u, 1e-9);
      EXPECT_NEAR(pv, v, 1e-9);
    }
  }
  double x, y, z;
  EXPECT_FALSE(CameraModelCentralBSplineFast(kImage).unproject(10.0, 10.0, x, y, z));  // f = 0
}

TEST(CentralBSplineFast, InitialisationSetsOnlyTheFocalLength) {
  CameraModelCentralBSplineFast model(kImage);
  model.setParameter("C_3_3_b", 0.5);
  model.initializeParameters(800.0, 1.1, 300.0, 200.0, -0.1);
  EXPECT_EQ(model.parameter("f"), 800.0);
  EXPECT_EQ(model.parameter("C_3_3_b"), 0.5);
  model.setParameterState("f", ParameterState::Fixed);
  model.initializeParameters(900.0, 1.0, 300.0, 200.0, 0.0);
  EXPECT_EQ(model.parameter("f"), 800.0);
  model.setParameterState("f", ParameterState::Disabled);
  model.initializeParameters(900.0, 1.0, 300.0, 200.0, 0.0);
  EXPECT_EQ(model.parameter("f"), 1.0);
}

TEST(CentralBSplineFast, UndistortMapsThroughItsPinhole) {
  const CameraModelCentralBSplineFast model = displacedFast();
  Image<float> mapU, mapV;
  PinholeMatrix K = PinholeMatrix::Zero();
  model.computeUndistortMaps(mapU, mapV, K);
  PinholeMatrix expected;
  expected << 500.0, 0.0, 319.5, 0.0, 500.0, 239.5, 0.0, 0.0, 1.0;
  EXPECT_EQ(K, expected);
  ASSERT_EQ(mapU.pixels.size(), 640u * 480u);
  for (const auto& [j, i] : std::vector<std::pair<int, int>>{{0, 0}, {320, 240}, {639, 479}}) {
    double u, v;
    ASSERT_TRUE(model.project((j - 319.5) / 500.0, (i - 239.5) / 500.0, 1.0, u, v));
    EXPECT_FLOAT_EQ(mapU.at(j, i), static_cast<float>(u));
    EXPECT_FLOAT_EQ(mapV.at(j, i), static_cast<float>(v));
    EXPECT_NEAR(u, j, 3.0);  // moved by the offsets only
  }
}

// Without a focal length no pinhole ray is finite, so no cell is mapped.
TEST(CentralBSplineFast, UndistortMapsWithoutFocalLengthMarkEveryCell) {
  const CameraModelCentralBSplineFast model(ImageSize{8, 6});  // f = 0
  Image<float> mapU, mapV;
  PinholeMatrix K = PinholeMatrix::Identity();
  model.computeUndistortMaps(mapU, mapV, K);
  ASSERT_EQ(mapU.pixels.size(), 48u);
  for (std::size_t k = 0; k < mapU.pixels.size(); ++k) {
    EXPECT_EQ(mapU.pixels[k], kUnmappedPixel) << k;
    EXPECT_EQ(mapV.pixels[k], kUnmappedPixel) << k;
  }
  EXPECT_EQ(K(0, 0), 0.0);
  EXPECT_EQ(K(0, 2), 3.5);
}

}  // namespace

// ---------------------------------------------------------------- linearised pose chain

namespace {

// The B-spline term as it was before the pose chain was linearised: all 21
// pose-chain inputs on one jet, met with the pixel's Jacobian at the
// camera-frame point. Kept as the reference of SplineCostFunction.
template <class Model>
class WholeChainSplineTerm
    : public ceres::SizedCostFunction<2, Model::kParameterCount, 3, 3, 3, 3, 3, 3, 1, 1, 1> {
 public:
  WholeChainSplineTerm(const Point2& observed, const Model* model)
      : observed_(observed), model_(model) {}

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    constexpr int kPoseInputs = 21;
    constexpr std::array<int, 9> kBlockSizes = {3, 3, 3, 3, 3, 3, 1, 1, 1};
    using Jet = ceres::Jet<double, kPoseInputs>;
    bool poseJacobians = false;
    for (int block = 1; jacobians && block <= 9; ++block)
      poseJacobians |= jacobians[block] != nullptr;

    std::array<Jet, kPoseInputs> inputs;
    int offset = 0;
    for (int block = 0; block < 9; ++block) {
      for (int i = 0; i < kBlockSizes[block]; ++i, ++offset) {
        inputs[offset] = Jet(parameters[block + 1][i], offset);
      }
    }
    const Jet* in = inputs.data();
    const Jet object[3] = {in[18], in[19], in[20]};
    Jet pointJet[3];
    cameraFramePoint(in, in + 3, in + 6, in + 9, in + 12, in + 15, object, pointJet);
    double point[3];
    for (int i = 0; i < 3; ++i) point[i] = pointJet[i].a;

    double pixel[2];
    double pointJacobian[6];
    if (!model_->projectWithJacobian(point, observed_, pixel,
                                     poseJacobians ? pointJacobian : nullptr,
                                     jacobians ? jacobians[0] : nullptr, parameters[0])) {
      return false;
    }
    if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) return false;
    residuals[0] = pixel[0] - observed_.x;
    residuals[1] = pixel[1] - observed_.y;
    if (!poseJacobians) return true;
    offset = 0;
    for (int block = 0; block < 9; ++block) {
      const int size = kBlockSizes[block];
      double* jacobian = jacobians[block + 1];
      for (int i = 0; jacobian && i < size; ++i) {
        for (int r = 0; r < 2; ++r) {
          double sum = 0.0;
          for (int k = 0; k < 3; ++k) sum += pointJacobian[3 * r + k] * pointJet[k].v[offset + i];
          jacobian[r * size + i] = sum;
        }
      }
      offset += size;
    }
    return true;
  }

 private:
  Point2 observed_;
  const Model* model_;
};

// Which of the ten blocks are variable ('1') in one evaluation.
// Masks of blocks held constant: none, the intrinsics, the target's transform,
// the camera's and the point, all but the intrinsics, a single coordinate.
const std::vector<std::string> kMasks = {
    "1111111111", "0111111111", "1111100111", "1001111000",
    "1000000000", "0000000010", "0110000000",
};

// Every entry of a requested block within 1e-12 of the block's largest entry.
void expectBlockNear(const std::vector<double>& actual, const std::vector<double>& expected,
                     const std::string& where) {
  double scale = 1e-300;
  for (double e : expected) scale = std::max(scale, std::abs(e));
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_LE(std::abs(actual[k] - expected[k]), 1e-12 * scale) << where << " entry " << k;
  }
}

template <class Model>
void compareWithWholeChain(const Model& model) {
  TermInputs identityTarget = poseChainInputs();
  TermInputs movedTarget = poseChainInputs();
  movedTarget.targetTranslation = {0.02, 0.01, -0.03};
  movedTarget.targetRotation = {0.03, -0.02, 0.01};
  for (TermInputs* inputs : {&identityTarget, &movedTarget}) {
    inputs->intrinsics = model.getParameters();
    const auto p = pointOf(model, 250.0, 180.0);
    inputs->point = p;
  }
  const Point2 observed{253.0, 178.0};
  const SplineCostFunction<Model> term(observed, &model);
  const WholeChainSplineTerm<Model> reference(observed, &model);

  for (const TermInputs* inputs : {&identityTarget, &movedTarget}) {
    const std::vector<const double*> blocks = inputs->blocks();
    double residuals[2], expectedResiduals[2];
    ASSERT_TRUE(term.Evaluate(blocks.data(), residuals, nullptr));
    ASSERT_TRUE(reference.Evaluate(blocks.data(), expectedResiduals, nullptr));
    for (int r = 0; r < 2; ++r) EXPECT_EQ(residuals[r], expectedResiduals[r]);

    for (size_t m = 0; m < kMasks.size(); ++m) {
      std::vector<std::vector<double>> actual, expected;
      ASSERT_TRUE(
          evaluateRequested(term, blocks.data(), kMasks[m], std::nan(""), residuals, actual))
          << m;
      ASSERT_TRUE(
          evaluateRequested(reference, blocks.data(), kMasks[m], 0.0, expectedResiduals, expected));
      for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(residuals[r], expectedResiduals[r], 1e-12 * std::abs(expectedResiduals[r]));
      }
      for (int block = 0; block < 10; ++block) {
        if (kMasks[m][block] != '1') continue;
        expectBlockNear(actual[block], expected[block],
                        "mask " + std::to_string(m) + " block " + std::to_string(block));
      }
    }
  }
}

}  // namespace

TEST(BSplineTerm, MatchesTheWholeChainDifferentiation) {
  compareWithWholeChain(distortedSpline());
  compareWithWholeChain(displacedFast());
}
