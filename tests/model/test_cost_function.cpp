// The reprojection term: its shape for every model, its residual against a
// hand composition of the transforms and calib3d's projection, its Jacobians
// against numeric differentiation and against automatic differentiation over
// all inputs at once, and its failures.
#include <gtest/gtest.h>

#include <ceres/autodiff_cost_function.h>
#include <ceres/gradient_checker.h>
#include <ceres/manifold.h>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ModelTypes.h"
#include "OpenCvReference.h"
#include "model/CameraModelCostFunction.h"
#include "support/ReprojectionTerm.h"

using namespace libQuorvel;
using quorvel_test::cameraMatrix;
using quorvel_test::distortionVector;
using quorvel_test::OpenCvIndex;
using quorvel_test::randomOpenCvParameters;
using namespace quorvel::test;

namespace {

// Both principal point coordinates start at (size - 1) / 2, here 639.5 and 511.5; the
// hand-computed residuals below rely on these numbers.
constexpr ImageSize kImage{1280, 1024};
// The ten blocks after the intrinsics: camera, pose and target as translation
// then rotation, then the object point's x, y, z.
using Chain = TermInputs;

// Rotation components stay within 0.3 and the pose puts the point about 2 in front, well beyond
// the small offsets, so the camera looks at it. The order of the draws is part of the test data:
// adding or moving one changes the later values of the same seed.
Chain randomChain(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Chain chain;
  for (auto* block : {&chain.cameraRotation, &chain.poseRotation, &chain.targetRotation}) {
    for (double& value : *block) value = 0.3 * unit(random);
  }
  for (auto* block : {&chain.cameraTranslation, &chain.targetTranslation}) {
    for (double& value : *block) value = 0.1 * unit(random);
  }
  chain.poseTranslation = {0.1 * unit(random), 0.1 * unit(random), 2.0 + 0.2 * unit(random)};
  chain.point = {0.3 * unit(random), 0.3 * unit(random), 0.05 * unit(random)};
  return chain;
}

// Returns whether the term could be evaluated. With jacobians left null only residuals are
// requested, which is a separate path in Ceres terms, so several tests call this both ways.
bool evaluate(const ceres::CostFunction& cost, const std::vector<double*>& blocks,
              double* residuals, std::vector<std::vector<double>>* jacobians = nullptr) {
  return evaluateTerm(cost, blocks.data(), residuals, jacobians);
}

template <class Model>
class CostFunctionAllModels : public ::testing::Test {};
TYPED_TEST_SUITE(CostFunctionAllModels, quorvel_test::AllCameraModels);

// Every model's term has the shared shape, and its residual is the model's own
// projection of the chained point minus the observation, or a failure exactly
// where that projection fails.
TYPED_TEST(CostFunctionAllModels, ShapeAndResidualFollowTheProjection) {
  TypeParam model(kImage);
  const Point2 observed{300.0, 200.0};
  const std::unique_ptr<ceres::CostFunction> cost = model.makeCostFunction(observed);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost->num_residuals(), 2);
  // The intrinsics come first, then translation and rotation for camera, pose and target, then
  // three scalars for the point. Ceres matches blocks by position, so chain.blocks() has to follow
  // the same order.
  const std::vector<int> sizes = {model.parameterCount(), 3, 3, 3, 3, 3, 3, 1, 1, 1};
  EXPECT_EQ(cost->parameter_block_sizes(), sizes);

  std::mt19937 random(1);
  Chain chain = randomChain(random);
  // The chained point is computed apart from the term and given to the model's own projection,
  // whose success flag then states whether the term may succeed.
  const Eigen::Vector3d p = chain.cameraPoint();
  double u = 0.0, v = 0.0;
  const bool projected = model.project(p.x(), p.y(), p.z(), u, v);
  double residuals[2] = {0.0, 0.0};
  std::vector<std::vector<double>> jacobians;
  EXPECT_EQ(evaluate(*cost, chain.blocks(model.parameters()), residuals), projected);
  if (projected) {
    EXPECT_NEAR(residuals[0], u - observed.x, 1e-6);
    EXPECT_NEAR(residuals[1], v - observed.y, 1e-6);
  }
  double withJacobians[2] = {0.0, 0.0};
  // Evaluating again with Jacobians must neither change the verdict nor move the residuals beyond
  // rounding.
  EXPECT_EQ(evaluate(*cost, chain.blocks(model.parameters()), withJacobians, &jacobians),
            projected);
  if (projected) {
    EXPECT_NEAR(withJacobians[0], residuals[0], 1e-9);
    EXPECT_NEAR(withJacobians[1], residuals[1], 1e-9);
  }
}

TYPED_TEST(CostFunctionAllModels, RegularizerOnlyForTheBSplineModels) {
  const TypeParam model(kImage);
  const bool bspline = std::is_same_v<TypeParam, CameraModelCentralBSpline> ||
                       std::is_same_v<TypeParam, CameraModelCentralBSplineFast>;
  if (bspline) return;  // they make their own penalty
  for (const int count : {0, 2, 1000}) EXPECT_FALSE(model.makeRegularizer(count));
}

CameraModelOpenCV openCvModel(const std::array<double, 18>& p) {
  CameraModelOpenCV model(kImage);
  // setParameters ignores a vector of the wrong length, so the array's 18 entries have to match
  // the model's parameter count; otherwise the start values would silently stay in use.
  model.setParameters(std::vector<double>(p.begin(), p.end()));
  return model;
}

std::array<double, 18> fullDistortion(std::mt19937& random) {
  using I = OpenCvIndex;
  // These are the fourteen coefficients of OpenCV's full distortion model: six radial, two
  // tangential, four thin-prism and two tilt angles.
  return randomOpenCvParameters(random, {I::k1, I::k2, I::k3, I::k4, I::k5, I::k6, I::p1, I::p2,
                                         I::s1, I::s2, I::s3, I::s4, I::tauX, I::tauY});
}

TEST(CostFunctionOpenCv, ResidualEqualsHandComposition) {
  std::mt19937 random(2);
  for (int draw = 0; draw < 50; ++draw) {
    CameraModelOpenCV model = openCvModel(fullDistortion(random));
    Chain chain = randomChain(random);
    // The chain is replaced after the random draw, not instead of it, so the later draws keep
    // their values. With identities the camera point equals the object point (0.2, -0.1, 1.5).
    if (draw == 0) chain = Chain{};  // all identities
    if (draw == 0) chain.point = {0.2, -0.1, 1.5};
    // The squared angle is 30e-18, or 3e-17, which is below double epsilon, so the cosine of this
    // rotation rounds to 1.
    if (draw == 1) chain.targetRotation = {1e-9, -2e-9, 5e-9};  // first-order rotation

    const Eigen::Vector3d p = chain.cameraPoint();
    std::vector<cv::Point2d> projected;
    // The point is already in the camera frame, so rotation and translation are zero and calib3d
    // contributes only intrinsics and distortion.
    cv::projectPoints(std::vector<cv::Point3d>{{p.x(), p.y(), p.z()}}, cv::Vec3d(0, 0, 0),
                      cv::Vec3d(0, 0, 0), cameraMatrix(model.parameters()),
                      distortionVector(model.parameters()), projected);
    const Point2 observed{projected[0].x - 1.5, projected[0].y - 0.5};
    const auto cost = model.makeCostFunction(observed);
    double residuals[2];
    // The residuals are not initialised, so a failed evaluation has to end the test before they
    // are read.
    ASSERT_TRUE(evaluate(*cost, chain.blocks(model.parameters()), residuals));
    // Projected to the right of and below the detection: both positive.
    EXPECT_NEAR(residuals[0], 1.5, 1e-9);
    EXPECT_NEAR(residuals[1], 0.5, 1e-9);
  }
}

TEST(CostFunctionOpenCv, TargetTranslationIsRotatedWithThePoint) {
  CameraModelOpenCV model(kImage);
  model.setParameter("f", 800.0);
  Chain chain;
  chain.targetTranslation = {0.1, 0.0, 0.0};
  chain.cameraRotation = {0.0, 0.0, M_PI / 2};  // (x, y) -> (-y, x)
  chain.point = {0.0, 0.0, 2.0};
  const Point2 observed{0.0, 0.0};
  const auto cost = model.makeCostFunction(observed);
  double residuals[2];
  ASSERT_TRUE(evaluate(*cost, chain.blocks(model.parameters()), residuals));
  // R (X0 + t) = (0, 0.1, 2): the target translation turned into y.
  EXPECT_NEAR(residuals[0], 639.5, 1e-9);
  // y is 800 * 0.1 / 2 + 511.5 = 551.5, while x stays at the centre. Were the translation added
  // after the rotation, the 40 pixels would appear in x instead.
  EXPECT_NEAR(residuals[1], 800.0 * 0.05 + 511.5, 1e-9);
}

TEST(CostFunctionOpenCv, PassesTheGradientChecker) {
  std::mt19937 random(4);
  for (int draw = 0; draw < 10; ++draw) {
    auto p = fullDistortion(random);
    if (draw == 0) p[OpenCvIndex::tauX] = p[OpenCvIndex::tauY] = 0.0;  // untilted start
    CameraModelOpenCV model = openCvModel(p);
    Chain chain = randomChain(random);
    // At an exactly zero rotation the axis is undefined, so the derivative there must come from
    // the small-angle form.
    if (draw == 1) chain.poseRotation = {0.0, 0.0, 0.0};
    // The observation is a constant offset in the residual, so its value does not affect the
    // Jacobians under test.
    const auto cost = model.makeCostFunction(Point2{600.0, 500.0});
    ceres::NumericDiffOptions options;
    options.ridders_relative_initial_step_size = 1e-3;  // Ridders: accurate reference slopes
    ceres::GradientChecker::ProbeResults results;
    const std::vector<double*> blocks = chain.blocks(model.parameters());
    EXPECT_TRUE(probeJacobians(*cost, blocks.data(), 1e-6, results, options)) << results.error_log;
  }
}

// A free tilt angle that starts at 0 still gets a derivative, equal to the
// slope of the projection in that angle.
TEST(CostFunctionOpenCv, TiltAtZeroReceivesADerivative) {
  // 1e-17 is not zero but vanishes when added to 1, so a special case that tests only for exact
  // zero is not enough to pass.
  for (const double start : {0.0, 1e-17}) {
    SCOPED_TRACE(start);
    CameraModelOpenCV model(kImage);
    model.setParameter("f", 800.0);
    model.setParameter("k1", -0.1);
    model.setParameter("tauX", start);
    Chain chain;
    // The point lies off the optical axis in both x and y, so that tilting about either axis moves
    // its projection noticeably.
    chain.point = {0.4, 0.3, 1.0};
    const auto cost = model.makeCostFunction(Point2{0.0, 0.0});
    double residuals[2];
    std::vector<std::vector<double>> jacobians;
    // The Jacobians must be taken before the loop below, because blocks() is given the model's own
    // parameter storage and the loop changes it in place.
    ASSERT_TRUE(evaluate(*cost, chain.blocks(model.parameters()), residuals, &jacobians));
    const int n = CameraModelOpenCV::kParameterCount;
    for (const int index : {OpenCvIndex::tauX, OpenCvIndex::tauY}) {
      const double h = 1e-6;
      double up[2], down[2];
      model.parameters()[index] = start + h;
      model.project(0.4, 0.3, 1.0, up[0], up[1]);
      model.parameters()[index] = start - h;
      model.project(0.4, 0.3, 1.0, down[0], down[1]);
      // Puts the angle back to its starting value, start for tauX and 0 for tauY, so the slope in
      // the second angle is not measured with the first one displaced.
      model.parameters()[index] = index == OpenCvIndex::tauX ? start : 0.0;
      for (int r = 0; r < 2; ++r) {
        const double slope = (up[r] - down[r]) / (2 * h);
        // The tolerance in the next check shrinks with the slope. This bound makes sure that a
        // real derivative is compared, and not zero with zero.
        EXPECT_GT(std::abs(slope), 1.0);
        // Block 0 is stored row by row, one row per residual and n = 18 columns, so the y
        // residual's derivative in a parameter sits at 18 + index.
        EXPECT_NEAR(jacobians[0][r * n + index], slope, 1e-4 * std::abs(slope));
      }
    }
  }
}

TEST(CostFunctionOpenCv, FailedProjectionFailsTheEvaluation) {
  CameraModelOpenCV model(kImage);
  model.setParameter("f", 800.0);
  struct Case {
    const char* name;
    double depth;
  };
  for (const Case& c : {Case{"behind the camera", -1.0}, Case{"in the camera plane", 0.0}}) {
    SCOPED_TRACE(c.name);
    Chain chain;
    chain.point = {0.1, 0.1, 0.0};
    // All rotations are identities and the point has z = 0, so the camera-frame depth equals
    // c.depth: -1 behind the camera, 0 in its plane.
    chain.poseTranslation = {0.0, 0.0, c.depth};
    const auto cost = model.makeCostFunction(Point2{0.0, 0.0});
    double residuals[2] = {-3.0, -4.0};
    std::vector<std::vector<double>> jacobians;
    EXPECT_FALSE(evaluate(*cost, chain.blocks(model.parameters()), residuals));
    // The failure must also be reported when Jacobians are requested, since that request runs the
    // projection on derivative-carrying numbers.
    EXPECT_FALSE(evaluate(*cost, chain.blocks(model.parameters()), residuals, &jacobians));
  }
}

// The models whose term is the shared one, each with parameter values that
// exercise its distortion, and the cases where its projection branches on
// values: FOV's series in omega and at omega = 0, OpenCV's free tilt at 0.
template <class Model>
std::vector<std::vector<double>> termParameterCases();

// The primary template has no definition, so a model added to SharedTermModels without its own
// specialisation fails at link time instead of running with no cases.
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelBrownConrady>() {
  // The values follow the order of the model's parameter table and need its exact length, because
  // setParameters drops any other vector and the test would go on with start values.
  return {{900.0, 1.01, 645.0, 508.0, 0.01, -0.015, -0.25, 0.08, -0.01, 0.002, -0.0003, 0.0012,
           -0.0008, 0.6}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelDoubleSphere>() {
  return {{200.0, 0.98, 318.0, 242.0, 0.3, 0.6}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelEnhancedUnified>() {
  return {{200.0, 0.98, 318.0, 242.0, 0.6, 1.1}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelFOV>() {
  // The last value is omega. It takes an ordinary angle, one near zero and exactly zero, so that
  // each branch of the projection gets compared.
  return {{250.0, 0.99, 318.0, 242.0, 0.9},
          {300.0, 1.0, 320.0, 240.0, 0.005},
          {300.0, 1.0, 320.0, 240.0, 0.0}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelHalconDivision>() {
  return {{0.003, -2000.0, 318.0, 242.0}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelMatlab>() {
  return {{900.0, 0.995, 630.0, 515.0, -0.22, 0.05, 0.003, -0.0007, 0.0011, 1.2}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelOCamCalib>() {
  return {{310.0, 0.02, -0.0012, 3e-7, -4e-10, 640.0, 480.0, 1.01, 0.02, -0.01}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelOpenCV>() {
  std::mt19937 random(5);
  std::array<double, 18> tilted = fullDistortion(random);
  // A copy that differs in the two tilt angles alone, so a failure in just one of the cases points
  // to the tilt.
  std::array<double, 18> untilted = tilted;
  untilted[OpenCvIndex::tauX] = untilted[OpenCvIndex::tauY] = 0.0;
  return {{tilted.begin(), tilted.end()}, {untilted.begin(), untilted.end()}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelOpenCVFisheye>() {
  return {{600.0, 1.002, 640.0, 512.0, -0.02, 0.005, -0.001, 0.0002, 0.002}};
}
template <>
std::vector<std::vector<double>> termParameterCases<CameraModelThinPrism>() {
  return {
      {700.0, 1.0, 640.0, 512.0, -0.05, 0.01, 0.001, -0.0002, 0.0005, -0.0004, 0.0008, -0.0006}};
}

struct ChainCase {
  const char* name;
  Chain chain;
  bool inFront;  // every model projects it
};

std::vector<ChainCase> termChainCases() {
  std::mt19937 random(6);
  std::vector<ChainCase> cases;
  cases.push_back({"rotated chain", randomChain(random), true});
  Chain axis;  // identities: Ceres' first-order rotation, the models' axis branches
  axis.poseTranslation = {0.0, 0.0, 2.0};
  cases.push_back({"on the optical axis", axis, true});
  // Mixes a tiny target rotation and an exactly zero camera rotation with a random pose, so the
  // small-angle form is chained with ordinary rotations.
  Chain nearIdentity = randomChain(random);
  nearIdentity.targetRotation = {1e-9, -2e-9, 5e-9};
  nearIdentity.cameraRotation = {0.0, 0.0, 0.0};
  cases.push_back({"near-identity rotations", nearIdentity, true});
  Chain behind = randomChain(random);
  // Only the depth of the drawn pose is overwritten; the rest of the chain stays random.
  behind.poseTranslation[2] = -2.0;
  cases.push_back({"behind the camera", behind, false});
  return cases;
}

// Which blocks Ceres asks Jacobians for, one character per block in the
// term's order (intrinsics, camera t r, pose t r, target t r, x, y, z); the
// others are held constant and get a null pointer.
struct RequestCase {
  const char* name;
  const char* requested;
};

// Each string needs ten characters, the first for the intrinsics. "1001100000" marks blocks 0, 3
// and 4: intrinsics, pose translation and pose rotation. Requests on one side of the camera-frame
// point only, and for part of the object point, cover the cases where a stage or a block can be
// left out.
constexpr RequestCase kRequestCases[] = {
    {"every block", "1111111111"},       {"intrinsics constant", "0111111111"},
    {"intrinsics only", "1000000000"},   {"intrinsics and pose", "1001100000"},
    {"camera only", "0110000000"},       {"target rotation only", "0000001000"},
    {"object point only", "0000000111"}, {"point z only", "0000000001"},
    {"no block", "0000000000"},
};

// The reference carries one derivative per input through the whole functor: for OpenCV 18
// intrinsics, 18 pose values and 3 point coordinates, 39 in all. The block sizes must match those
// of the term.
template <class Model>
using AutoDiffOverAllInputs =
    ceres::AutoDiffCostFunction<CostFunctionRO<Model>, 2, Model::kParameterCount, 3, 3, 3, 3, 3, 3,
                                1, 1, 1>;

template <class Model>
class SharedTermAllModels : public ::testing::Test {};
using SharedTermModels =
    ::testing::Types<CameraModelBrownConrady, CameraModelDoubleSphere, CameraModelEnhancedUnified,
                     CameraModelFOV, CameraModelHalconDivision, CameraModelMatlab,
                     CameraModelOCamCalib, CameraModelOpenCV, CameraModelOpenCVFisheye,
                     CameraModelThinPrism>;
TYPED_TEST_SUITE(SharedTermAllModels, SharedTermModels);

// The shared term, differentiated in two stages that meet at the camera-frame
// point, gives the residuals and every Jacobian asked for of automatic
// differentiation over all inputs of the same functor, to rounding; whatever
// blocks are held constant, it fails exactly where that does.
TYPED_TEST(SharedTermAllModels, EqualsAutomaticDifferentiationOverAllInputs) {
  constexpr double kRelative = 1e-12;
  // NaN fails every EXPECT_NEAR, so a residual that the term reports as done but never wrote
  // cannot pass.
  constexpr double kUnwritten = std::numeric_limits<double>::quiet_NaN();
  for (const std::vector<double>& values : termParameterCases<TypeParam>()) {
    TypeParam model(kImage);
    model.setParameters(values);
    for (ChainCase c : termChainCases()) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", intrinsics " << ::testing::PrintToString(values));
      const std::vector<double*> blocks = c.chain.blocks(model.parameters());
      // Observed half a pixel off the projection, as a detection would be.
      double pixel[2] = {0.0, 0.0};
      // With the observation at (0, 0) the residual is the projected pixel itself. Ceres'
      // AutoDiffCostFunction takes ownership of the functor passed to it.
      const AutoDiffOverAllInputs<TypeParam> probe(
          new CostFunctionRO<TypeParam>({0.0, 0.0}, &model));
      const bool projects = evaluate(probe, blocks, pixel);
      // A case marked inFront has to project. For the others either outcome is accepted, since
      // models differ behind the camera, and the term only has to agree with the reference.
      EXPECT_TRUE(projects || !c.inFront);
      const Point2 observed{pixel[0] + 0.5, pixel[1] - 0.25};

      const AutoDiffOverAllInputs<TypeParam> reference(
          new CostFunctionRO<TypeParam>(observed, &model));
      const std::unique_ptr<ceres::CostFunction> term = model.makeCostFunction(observed);
      // Makes sure that the two-stage term is really what the model returns; any other cost
      // function could agree with the reference without testing it.
      ASSERT_TRUE(dynamic_cast<const ReprojectionTerm<TypeParam>*>(term.get()));
      double expectedResiduals[2];
      std::vector<std::vector<double>> expected;
      ASSERT_EQ(evaluate(reference, blocks, expectedResiduals, &expected), projects);
      // A residual is the difference of two pixel coordinates, so its rounding error grows with
      // their size and not with the residual: at pixel 640 the allowance is 6.4e-10. The floor of
      // 1 covers observations near zero.
      const double pixelScale = std::max({1.0, std::abs(observed.x), std::abs(observed.y)});

      double residuals[2] = {kUnwritten, kUnwritten};
      ASSERT_EQ(evaluate(*term, blocks, residuals), projects) << "without Jacobians";
      for (int r = 0; projects && r < 2; ++r) {
        EXPECT_NEAR(residuals[r], expectedResiduals[r], kRelative * pixelScale);
      }
      for (const RequestCase& request : kRequestCases) {
        SCOPED_TRACE(request.name);
        std::vector<std::vector<double>> jacobians;
        double withJacobians[2] = {kUnwritten, kUnwritten};
        ASSERT_EQ(evaluateRequested(*term, blocks.data(), request.requested, kUnwritten,
                                    withJacobians, jacobians),
                  projects);
        // A failed evaluation leaves no values to compare; the matching verdict above is the whole
        // check.
        if (!projects) continue;
        for (int r = 0; r < 2; ++r) {
          EXPECT_NEAR(withJacobians[r], expectedResiduals[r], kRelative * pixelScale);
        }
        for (int b = 0; b < kTermBlockCount; ++b) {
          // The reference holds Jacobians for every block, but the term was given a null pointer
          // for the constant ones, so only requested blocks are compared.
          if (request.requested[b] != '1') continue;
          // Small entries can be left over from cancelling large terms, so the error is measured
          // against the largest entry of the block. Beside an entry of 800, one that should be 0
          // may be off by 8e-10.
          double blockScale = 0.0;
          for (const double entry : expected[b]) blockScale = std::max(blockScale, std::abs(entry));
          for (size_t i = 0; i < expected[b].size(); ++i) {
            // The smallest normal double keeps the tolerance above zero for a block whose expected
            // entries are all 0.
            const double tolerance = kRelative * std::max(std::abs(expected[b][i]), blockScale) +
                                     std::numeric_limits<double>::min();
            EXPECT_NEAR(jacobians[b][i], expected[b][i], tolerance)
                << "block " << b << " entry " << i;
          }
        }
      }
    }
  }
}

}  // namespace
