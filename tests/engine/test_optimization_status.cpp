// Results and status texts of the optimisation run and of its input check.
#include <gtest/gtest.h>

#include <ceres/rotation.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/Optimization.h"
#include "model/CameraModelBase.h"
#include "support/SyntheticRig.h"

namespace {

using namespace libQuorvel;
using namespace quorvel::test;

struct SmallRun {
  Calibration calibration;
  std::vector<Detection> detections;

  SmallRun() {
    SyntheticRigSettings settings;
    settings.cameras = {makeOpenCvCamera({1280, 960}, 1000.0)};
    settings.targets = {planarTarget(6, 9, 0.03)};
    settings.poses = 6;
    const SyntheticRig rig = makeSyntheticRig(settings);
    detections = rig.detections;
    calibration = perturbCalibration(rig.truth, Perturbation{});
  }
};

struct StatusCase {
  const char* name;
  bool initialized;
  int maxIterations;
  int numThreads;
  int stopAtCall;  // the callable returns false at this call; 0: never
  bool addEmptyDetection;
  bool success;
  bool converged;
  const char* status;
  const char* warning;
};

class RunOutcomes : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RunOutcomes, ResultAndStatusText) {
  const StatusCase& c = GetParam();
  SmallRun run;
  run.calibration.isInitialized = c.initialized;
  if (c.addEmptyDetection) run.detections.push_back(Detection{{}, 0, 4, 0});
  const double startF = run.calibration.cameras[0].model->parameter("f");

  OptimizationOptions options;
  options.maxIterations = c.maxIterations;
  options.numThreads = c.numThreads;
  int calls = 0;
  const OptimizationResult result = run.calibration.optimizeCalibration(
      run.detections, options, [&](int, double) { return ++calls != c.stopAtCall; });

  EXPECT_EQ(result.success, c.success);
  EXPECT_EQ(result.converged, c.converged);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.warning, c.warning);
  EXPECT_EQ(run.calibration.isOptimized, c.converged);
  if (!c.success) {
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(result.residuals.empty());
    EXPECT_EQ(result.rpe, 0.0);
    EXPECT_EQ(run.calibration.cameras[0].model->parameter("f"), startF);
    return;
  }
  ASSERT_EQ(result.residuals.size(), run.detections.size());
  if (c.stopAtCall > 0) {
    EXPECT_EQ(calls, c.stopAtCall);
  } else {
    EXPECT_LE(calls, c.maxIterations + 1);  // the start counts as iteration 0
  }
  // The first call reports the start (iteration 0): stopping there keeps it.
  if (c.stopAtCall != 1) {
    EXPECT_NE(run.calibration.cameras[0].model->parameter("f"), startF);
  }
  if (c.addEmptyDetection) {
    const DetectionResiduals& empty = result.residuals.back();
    EXPECT_TRUE(empty.residuals.empty());
    EXPECT_EQ(empty.cameraId, 0u);
    EXPECT_EQ(empty.poseId, 4u);
    EXPECT_EQ(empty.targetId, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Optimization, RunOutcomes,
    ::testing::Values(
        StatusCase{"NotInitialized", false, 50, 4, 0, false, false, false,
                   "Calibration is not initialized.", ""},
        StatusCase{"Converged", true, 100, 4, 0, false, true, true, "Successful.", ""},
        StatusCase{"IterationLimit", true, 1, 4, 0, false, true, true, "Successful.",
                   kWarningIterationLimit},
        StatusCase{"CallbackStopsAtFirstCall", true, 50, 4, 1, false, true, true, "Successful.",
                   ""},
        StatusCase{"CallbackStopsLater", true, 50, 4, 3, false, true, true, "Successful.", ""},
        StatusCase{"NoThreadCountGiven", true, 100, 0, 0, false, true, true, "Successful.", ""},
        StatusCase{"DetectionWithoutFeatures", true, 50, 4, 0, true, true, true, "Successful.",
                   ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Input the solve cannot use is refused before the solver runs, with a
// message naming what is wrong and where, and nothing on the error stream:
// values that are not finite, and views of a camera that cannot constrain the
// intrinsics it frees.
struct RefusalCase {
  const char* name;
  std::function<void(SmallRun&)> change;
  const char* status;  // empty: the solve runs and succeeds
};

class RefusedInputs : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedInputs, NamedBeforeTheSolve) {
  const RefusalCase& c = GetParam();
  SmallRun run;
  c.change(run);
  const double startF = run.calibration.cameras[0].model->parameter("f");
  int calls = 0;
  ::testing::internal::CaptureStderr();
  const OptimizationResult result = run.calibration.optimizeCalibration(
      run.detections, OptimizationOptions{}, [&](int, double) { return ++calls > 0; });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  if (std::string(c.status).empty()) {
    EXPECT_EQ(result.status, "Successful.");
    EXPECT_TRUE(result.converged);
    return;
  }
  EXPECT_EQ(result.status, c.status);
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(result.converged);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(result.residuals.empty());
  EXPECT_EQ(run.calibration.cameras[0].model->parameter("f"), startF);
  EXPECT_EQ(errors, "");
}

// The views of the run at these pixels, one detection per pose, all of the
// first pose's features.
void repeatFirstView(SmallRun& run, std::size_t views, double sigma) {
  const Detection first = run.detections[0];
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, sigma);
  run.detections.clear();
  for (std::size_t p = 0; p < views; ++p) {
    Detection copy = first;
    copy.poseId = static_cast<Id>(p);
    for (FeaturePoint& feature : copy.featurePoints) {
      feature.point.x += sigma > 0.0 ? noise(random) : 0.0;
      feature.point.y += sigma > 0.0 ? noise(random) : 0.0;
    }
    run.detections.push_back(copy);
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr const char* kTooFewViews =
    "Not enough different poses to optimize camera 0. At least 2 views that differ are needed.";

INSTANTIATE_TEST_SUITE_P(
    Optimization, RefusedInputs,
    ::testing::Values(
        RefusalCase{"NonFiniteObservation",
                    [](SmallRun& r) {
                      r.detections[2].featurePoints[4].point = {kNaN, kNaN};
                    },
                    "Detection 2 (pose 2, camera 0, target 0): the image point of feature 4 is "
                    "not finite (nan, nan)."},
        RefusalCase{"NonFiniteTargetPoint",
                    [](SmallRun& r) { r.calibration.targets[0].objectPoints[10].y = -kInfinity; },
                    "Target 0: point 10 is not finite (0.03, -inf, 0)."},
        RefusalCase{"NonFiniteStartValue",
                    [](SmallRun& r) { r.calibration.cameras[0].model->setParameter("k1", kNaN); },
                    "Camera 0: parameter \"k1\" is not finite."},
        RefusalCase{"NonFinitePose",
                    [](SmallRun& r) { r.calibration.poses[3].transform.rotation.ry = kNaN; },
                    "Pose 3: its transform is not finite."},
        // A camera that never moved: six images of one view.
        RefusalCase{"RepeatedView", [](SmallRun& r) { repeatFirstView(r, 6, 0.3); }, kTooFewViews},
        RefusalCase{"IdenticalViews", [](SmallRun& r) { repeatFirstView(r, 6, 0.0); },
                    kTooFewViews},
        RefusalCase{"OneView", [](SmallRun& r) { r.detections.resize(1); }, kTooFewViews},
        // The target seen edge-on in one image: its points on one line.
        RefusalCase{"EdgeOnView",
                    [](SmallRun& r) {
                      for (FeaturePoint& feature : r.detections[3].featurePoints) {
                        feature.point.x = 600.0 + 0.5 * feature.point.y;
                      }
                    },
                    "Image points are collinear in pose 3, camera 0, target 0: the target is "
                    "seen edge-on."},
        // With the focal length and principal point held, one view suffices.
        RefusalCase{"OneViewOfAFixedPinhole",
                    [](SmallRun& r) {
                      r.detections.resize(1);
                      CameraModelBase& model = *r.calibration.cameras[0].model;
                      for (const char* name : {"f", "cx", "cy"}) {
                        model.setParameterState(name, ParameterState::Fixed);
                      }
                    },
                    ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Finite start values far outside what a model can mean (as typed into the
// optimisation dialog or imported, and re-optimised without initialisation)
// are refused before the solve, naming the value; the calibration is then no
// longer marked optimised, since its values are no solution.
TEST(Optimization, AbsurdStartValuesAreRefusedByName) {
  struct Case {
    const char* name;
    std::function<void(SmallRun&)> change;
    std::string status;  // the beginning of the status text
  };
  const auto setF = [](double f) {
    return [f](SmallRun& r) { r.calibration.cameras[0].model->setParameter("f", f); };
  };
  const std::string outside = " is outside the model's sane range (";
  const Case cases[] = {
      {"largest double focal length", setF(1e308),
       "Camera 0: the start value 1e+308 of parameter \"f\"" + outside},
      {"focal length 1e30", setF(1e30),
       "Camera 0: the start value 1e+30 of parameter \"f\"" + outside},
      {"k1 -1e10", [](SmallRun& r) { r.calibration.cameras[0].model->setParameter("k1", -1e10); },
       "Camera 0: the start value -1e+10 of parameter \"k1\"" + outside},
      {"target point at 1e300",
       [](SmallRun& r) { r.calibration.targets[0].objectPoints[7].x = 1e300; },
       "Target 0: point 7 (1e+300, 0, 0) lies beyond 1e+06."},
      {"pose 1e300 away",
       [](SmallRun& r) { r.calibration.poses[2].transform.translation.z = 1e300; },
       "Pose 2: its transform's z (1e+300) is beyond 1e+06."},
      {"model without pixels",
       [](SmallRun& r) {
         r.calibration.cameras[0].model->imageSize = {0, 0};
       },
       "Camera 0: its model's image size 0 x 0 is outside 1 to 65536 pixels per side."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallRun run;
    run.calibration.isOptimized = true;  // a re-optimisation
    c.change(run);
    int calls = 0;
    const OptimizationResult result = run.calibration.optimizeCalibration(
        run.detections, OptimizationOptions{}, [&](int, double) { return ++calls > 0; });
    EXPECT_EQ(result.status.substr(0, c.status.size()), c.status) << result.status;
    EXPECT_FALSE(result.success);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(run.calibration.isOptimized);
  }

  // A focal length ten times the image width is a long lens, not absurd.
  SmallRun longLens;
  longLens.calibration.cameras[0].model->setParameter("f", 12800.0);
  const std::string status =
      longLens.calibration.optimizeCalibration(longLens.detections, OptimizationOptions{}, {})
          .status;
  EXPECT_TRUE(status == "Successful." || status == "Not converged.") << status;
}

// One view of a target whose points do not lie in one plane constrains the
// intrinsics on its own.
TEST(Optimization, OneViewOfASpatialTargetIsSolved) {
  SyntheticRigSettings settings;
  settings.cameras = {makeOpenCvCamera({1280, 960}, 1000.0)};
  Target target = planarTarget(6, 9, 0.03);
  for (std::size_t i = 0; i < target.objectPoints.size(); ++i) {
    target.objectPoints[i].z = (i % 3) * 0.02;
  }
  settings.targets = {target};
  settings.poses = 1;
  const SyntheticRig rig = makeSyntheticRig(settings);
  Calibration calibration = perturbCalibration(rig.truth, Perturbation{});
  const OptimizationResult result = calibration.optimizeCalibration(rig.detections, {}, {});
  EXPECT_EQ(result.status, "Successful.");
  EXPECT_NEAR(calibration.cameras[0].model->parameter("f"), 1000.0, 20.0);
}

// A converged solve whose rpe is far above what the spread of its residuals
// allows is usable but carries a warning; noise alone never raises one.
struct SuspectCase {
  const char* name;
  double outlierFraction;
  bool warned;
};

class SuspectSolves : public ::testing::TestWithParam<SuspectCase> {};

TEST_P(SuspectSolves, WarningWhenRpeExceedsTheResidualSpread) {
  const SuspectCase& c = GetParam();
  SyntheticRigSettings settings;
  settings.cameras = {makeOpenCvCamera({1280, 960}, 1000.0)};
  settings.targets = {planarTarget(6, 9, 0.03)};
  settings.poses = 6;
  settings.observation.outlierFraction = c.outlierFraction;
  settings.observation.outlierMin = 20.0;
  const SyntheticRig rig = makeSyntheticRig(settings);
  Calibration calibration = perturbCalibration(rig.truth, Perturbation{});
  OptimizationOptions options;
  options.maxIterations = 200;
  const OptimizationResult result = calibration.optimizeCalibration(rig.detections, options, {});
  EXPECT_EQ(result.status, "Successful.");
  EXPECT_TRUE(result.converged);
  EXPECT_EQ(result.warning.rfind("The reprojection error (", 0) == 0, c.warned) << result.warning;
}

INSTANTIATE_TEST_SUITE_P(Optimization, SuspectSolves,
                         ::testing::Values(SuspectCase{"NoiseOnly", 0.0, false},
                                           SuspectCase{"OneInFiftyGross", 0.02, true},
                                           SuspectCase{"OneInTenGross", 0.1, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Gaussian components of sigma give sqrt(2) sigma; a few gross values do not
// move it.
TEST(Optimization, RobustRpeOfGaussianResiduals) {
  std::vector<double> components;
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.5);
  for (int i = 0; i < 20000; ++i) components.push_back(noise(random));
  EXPECT_NEAR(robustRpe(components), 0.5 * std::sqrt(2.0), 0.01);
  for (int i = 0; i < 400; ++i) components[i] = 1000.0;
  components.push_back(std::numeric_limits<double>::quiet_NaN());
  EXPECT_NEAR(robustRpe(components), 0.5 * std::sqrt(2.0), 0.02);
}

// Residual items: observed point, the target point of the id, projected minus
// observed; rpe is their per-point RMS.
TEST(Optimization, ResidualItemsAndRpe) {
  SmallRun run;
  OptimizationOptions options;
  double lastProgress = -1.0;
  const OptimizationResult result =
      run.calibration.optimizeCalibration(run.detections, options, [&](int, double rpe) {
        lastProgress = rpe;
        return true;
      });
  ASSERT_TRUE(result.converged);
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t d = 0; d < run.detections.size(); ++d) {
    const Detection& detection = run.detections[d];
    const DetectionResiduals& residuals = result.residuals[d];
    ASSERT_EQ(residuals.residuals.size(), detection.featurePoints.size());
    EXPECT_EQ(residuals.poseId, detection.poseId);
    const Camera& camera = run.calibration.cameras[detection.cameraId];
    const RotoTranslation& pose = run.calibration.poses[detection.poseId].transform;
    for (std::size_t i = 0; i < detection.featurePoints.size(); ++i) {
      const FeatureResidual& item = residuals.residuals[i];
      const FeaturePoint& feature = detection.featurePoints[i];
      EXPECT_EQ(item.id, feature.id);
      EXPECT_EQ(item.point.x, feature.point.x);
      const Point3& p = run.calibration.targets[0].objectPoints[feature.id];
      EXPECT_EQ(item.objectPoint.y, p.y);
      // Camera 0 and target 0 are the identity here: camera point = pose(p).
      const double* r = &pose.rotation.rx;
      double in[3] = {p.x, p.y, p.z};
      double out[3];
      ceres::AngleAxisRotatePoint(r, in, out);
      double u = 0.0, v = 0.0;
      ASSERT_TRUE(camera.model->project(out[0] + pose.translation.x, out[1] + pose.translation.y,
                                        out[2] + pose.translation.z, u, v));
      EXPECT_NEAR(item.error.x, u - feature.point.x, 1e-9);
      EXPECT_NEAR(item.error.y, v - feature.point.y, 1e-9);
      sum += item.error.x * item.error.x + item.error.y * item.error.y;
      ++count;
    }
  }
  EXPECT_NEAR(result.rpe, std::sqrt(sum / count), 1e-12);
  // Without loss or extra terms every block has two residuals: the last
  // progress value is the final rpe.
  EXPECT_NEAR(lastProgress, result.rpe, 1e-9 * result.rpe);
}

TEST(Optimization, HuberProgressIncludesTheLossFinalRpeDoesNot) {
  SmallRun run;
  run.detections[0].featurePoints[0].point.x += 40.0;
  OptimizationOptions options;
  options.lossFunction = kLossHuber;
  options.lossParameter = 1.0;
  double lastProgress = -1.0;
  const OptimizationResult result =
      run.calibration.optimizeCalibration(run.detections, options, [&](int, double rpe) {
        lastProgress = rpe;
        return true;
      });
  ASSERT_TRUE(result.converged);
  EXPECT_LT(lastProgress, result.rpe);
  EXPECT_GT(std::abs(result.residuals[0].residuals[0].error.x), 30.0);
}

// A pose that puts the target behind the camera fails every evaluation at the
// start: the solver fails, and the residuals are still reported, those that
// cannot be projected as NaN.
TEST(Optimization, SolverFailureIsNotConverged) {
  SmallRun run;
  run.calibration.poses[0].transform.translation.z = -1.0;
  const OptimizationResult result =
      run.calibration.optimizeCalibration(run.detections, OptimizationOptions{}, {});
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.converged);
  EXPECT_FALSE(run.calibration.isOptimized);
  EXPECT_EQ(result.status, "Not converged.");
  ASSERT_EQ(result.residuals.size(), run.detections.size());
  for (const DetectionResiduals& d : result.residuals) {
    for (const FeatureResidual& item : d.residuals) {
      EXPECT_EQ(std::isnan(item.error.x), d.poseId == 0);
    }
  }
}

struct InputCase {
  const char* name;
  int cameras;
  int targets;
  bool accepted;
  const char* message;
};

class InputCheck : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputCheck, MessageOfTheFirstMissingPart) {
  const InputCase& c = GetParam();
  Calibration calibration;
  calibration.cameras.resize(c.cameras);
  calibration.targets.resize(c.targets);
  std::string message = "untouched";
  EXPECT_EQ(calibration.checkOptimizationInput(message), c.accepted);
  EXPECT_EQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Optimization, InputCheck,
    ::testing::Values(InputCase{"Nothing", 0, 0, false, "At least one camera must be added."},
                      InputCase{"NoCamera", 0, 1, false, "At least one camera must be added."},
                      InputCase{"NoTarget", 1, 0, false, "At least one target must be added."},
                      InputCase{"Both", 2, 1, true, "untouched"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
