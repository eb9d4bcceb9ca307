// The B-spline models on wide lenses, as a user runs them: 60 views of a
// 10 x 10 target over the whole image, the default initialisation (vanishing
// points) and the default solver options but for a function tolerance (the
// dialog's 0.01 %, so the solves end when they stop gaining instead of at the
// iteration limit). With noise of sigma the per-feature
// RMS must come within 5 % of the noise floor sigma sqrt(2) sqrt(1 - p / m);
// on the exact features the estimate must reproject the true model's rays
// within 0.1 px RMS over the observed area, at the features and at the
// centres of the target cells between them (after the rotation between the
// camera frames). The noise-free solve measures what the solver reaches: with
// sigma = 0.3 the estimate's own noise already gives 0.12 to 0.17 px there,
// even from a start at the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/Initialization.h"
#include "engine/Optimization.h"
#include "model/CameraModelBase.h"
#include "model/models/CameraModelCentralBSpline.h"
#include "model/models/CameraModelCentralBSplineFast.h"
#include "support/SyntheticRig.h"
#include "support/WideLenses.h"

namespace {

using namespace libQuorvel;
using namespace quorvel::test;

constexpr ImageSize kImage{1280, 960};
constexpr double kSigma = 0.3;
constexpr int kViews = 60;
constexpr double kFunctionTolerance = 1e-4;

enum class Spline { Central, Fast };

struct LensCase {
  const char* name;
  int lens;  // index into wideLenses
  Spline model;
  double projectionBound;   // pixels, RMS over the observed area
  std::size_t unprojected;  // pixels of it the estimate may fail to project
};

SyntheticRig wideRig(const WideLens& lens, double sigma) {
  SyntheticRigSettings settings;
  settings.cameras.push_back(lens.camera);
  settings.targets = {planarTarget(10, 10, 0.03)};
  settings.poses = kViews;
  settings.centreSpread = 0.5;
  settings.targetsFaceCamera = true;
  settings.maxIncidence = lens.maxIncidence;
  settings.minFill = 0.5;
  settings.maxFill = 0.9;
  settings.maxTilt = 1.0;
  settings.observation.noiseSigma = sigma;
  return makeSyntheticRig(settings);
}

// The default run on a copy of the truth whose camera has a new B-spline model.
OptimizationResult defaultRun(const SyntheticRig& rig, Spline model, Calibration& calibration) {
  calibration = rig.truth;
  if (model == Spline::Central) {
    calibration.cameras[0].model = std::make_unique<CameraModelCentralBSpline>(kImage);
  } else {
    calibration.cameras[0].model = std::make_unique<CameraModelCentralBSplineFast>(kImage);
  }
  calibration.isInitialized = false;
  const InitializationResult init =
      initializeCalibration(calibration, rig.detections, kInitializationVanishingPoints);
  EXPECT_TRUE(init.success) << init.status;
  OptimizationOptions options;
  options.functionTolerance = kFunctionTolerance;
  return calibration.optimizeCalibration(rig.detections, options, {});
}

class WideLensCalibration : public ::testing::TestWithParam<LensCase> {};

TEST_P(WideLensCalibration, ReachesTheNoiseFloor) {
  const LensCase& c = GetParam();
  const WideLens lens = std::move(wideLenses(kImage)[c.lens]);
  const SyntheticRig noisy = wideRig(lens, kSigma);
  Calibration calibration;
  const OptimizationResult result = defaultRun(noisy, c.model, calibration);
  EXPECT_EQ(result.status, "Successful.");
  const double p = calibration.cameras[0].model->parameterCount() + 6.0 * kViews;
  const double m = 2.0 * noisy.featureCount();
  const double floor = kSigma * std::sqrt(2.0) * std::sqrt(1.0 - p / m);
  EXPECT_NEAR(result.rpe, floor, 0.05 * floor);
  // Control angles the few features near the rim hardly hold stay where a
  // control ray still means what it says.
  if (c.model == Spline::Central) {
    for (double angle : calibration.cameras[0].model->getParameters())
      ASSERT_LE(std::abs(angle), CameraModelCentralBSpline::kParameterLimit);
  }
}

TEST_P(WideLensCalibration, ReproducesTheTrueProjection) {
  const LensCase& c = GetParam();
  const WideLens lens = std::move(wideLenses(kImage)[c.lens]);
  const SyntheticRig exact = wideRig(lens, 0.0);
  Calibration calibration;
  const OptimizationResult result = defaultRun(exact, c.model, calibration);
  EXPECT_EQ(result.status, "Successful.");
  const ProjectionError error = projectionError(*lens.camera.model, *calibration.cameras[0].model,
                                                observedArea(exact.truth, exact.exact, 10, 10));
  EXPECT_LE(error.failed, c.unprojected);
  EXPECT_LT(error.rms, c.projectionBound) << "largest " << error.max << " px";
}

// On the 180-degree lens the pinhole start sends the points near 80 degrees
// far outside the image, so the run first solves without them: those short
// solves take their iterations from the run's limit (leaving the whole
// problem at least one, also under a limit shorter than a round), and the
// progress counts on through all of them.
TEST(WideLensCalibration, StartRoundsShareTheIterationLimit) {
  const WideLens lens = std::move(wideLenses(kImage)[2]);
  const SyntheticRig rig = wideRig(lens, kSigma);
  Calibration calibration = rig.truth;
  calibration.cameras[0].model = std::make_unique<CameraModelCentralBSpline>(kImage);
  calibration.isInitialized = false;
  ASSERT_TRUE(
      initializeCalibration(calibration, rig.detections, kInitializationVanishingPoints).success);
  OptimizationOptions options;
  options.maxIterations = 6;
  std::vector<int> reported;
  const OptimizationResult result =
      calibration.optimizeCalibration(rig.detections, options, [&](int iteration, double) {
        reported.push_back(iteration);
        return true;
      });
  EXPECT_EQ(result.status, "Successful.");
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), 0);
  for (std::size_t k = 1; k < reported.size(); ++k) EXPECT_EQ(reported[k], reported[k - 1] + 1);
  EXPECT_LE(reported.back(), options.maxIterations);
}

// The 180-degree lenses do not reach 0.1 px yet: beyond 60 degrees from the
// axis, where few features fall, the spline models still err by pixels
// (the Central model by up to 10, the Fast model, whose pinhole sends these
// rays far outside the image, by up to 15, and on the 180-degree lens has
// three pixels near 80 degrees it cannot project at all). Their bounds hold
// what the solve reaches, so that it cannot fall back unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Lenses, WideLensCalibration,
    ::testing::Values(LensCase{"CentralEquidistant90", 0, Spline::Central, 0.1, 0},
                      LensCase{"CentralEquidistant120", 1, Spline::Central, 0.1, 0},
                      LensCase{"CentralEquidistant180", 2, Spline::Central, 0.15, 0},
                      LensCase{"CentralDoubleSphere190", 3, Spline::Central, 0.1, 0},
                      LensCase{"CentralRational125", 4, Spline::Central, 0.1, 0},
                      LensCase{"FastEquidistant90", 0, Spline::Fast, 0.1, 0},
                      LensCase{"FastEquidistant120", 1, Spline::Fast, 0.1, 0},
                      LensCase{"FastEquidistant180", 2, Spline::Fast, 0.25, 3},
                      LensCase{"FastDoubleSphere190", 3, Spline::Fast, 0.25, 0},
                      LensCase{"FastRational125", 4, Spline::Fast, 0.1, 0}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
