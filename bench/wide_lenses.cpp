// Single-camera problems of 60 views of a 10 x 10 target over the whole image
// of wide lenses (sigma 0.3 px):
//   - the "CentralBSpline" and "CentralBSplineFast" solves from the default
//     initialisation (vanishing points), next to OpenCV's fisheye calibration
//     (cv::fisheye::calibrate) of the same features; argument: lens index of
//     quorvel::test::wideLenses (0: 90, 1: 120, 2: 180 degree equidistant,
//     3: 190 degree Double Sphere, 4: 125 degree rational), and the solver
//     options: 0 the defaults (50 iterations, no function tolerance), 1 with
//     the function tolerance 1e-4 (the dialog's 0.01 %);
//   - the fisheye initialisation of the 190-degree Double Sphere problem with
//     2 % gross outliers, next to the vanishing-point initialisation.
// Counters: final per-feature RMS (pixels), solver iterations, and for the
// solves the RMS's ratio to the noise floor sigma sqrt(2) sqrt(1 - p / m).
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <map>
#include <memory>

#include "engine/Initialization.h"
#include "engine/Optimization.h"
#include "model/CameraModelBase.h"
#include "model/models/CameraModelCentralBSpline.h"
#include "model/models/CameraModelCentralBSplineFast.h"
#include "support/SyntheticRig.h"
#include "support/WideLenses.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr ImageSize kImage{1280, 960};
constexpr double kSigma = 0.3;
constexpr int kViews = 60;

SyntheticRig wideRig(int lens, double outliers) {
  std::vector<WideLens> lenses = wideLenses(kImage);
  SyntheticRigSettings settings;
  settings.cameras.push_back(lenses[lens].camera);
  settings.targets = {planarTarget(10, 10, 0.03)};
  settings.poses = kViews;
  settings.centreSpread = 0.5;
  settings.targetsFaceCamera = true;
  settings.maxIncidence = lenses[lens].maxIncidence;
  settings.minFill = 0.5;
  settings.maxFill = 0.9;
  settings.maxTilt = 1.0;
  settings.observation.noiseSigma = kSigma;
  settings.observation.outlierFraction = outliers;
  return makeSyntheticRig(settings);
}

const SyntheticRig& rig(int lens) {
  static std::map<int, SyntheticRig> rigs;
  if (!rigs.count(lens)) rigs[lens] = wideRig(lens, 0.0);
  return rigs[lens];
}

template <class Model>
void BM_BSplineSolve(benchmark::State& state) {
  const SyntheticRig& problem = rig(static_cast<int>(state.range(0)));
  OptimizationResult result;
  int iterations = 0;
  for (auto _ : state) {
    Calibration calibration = problem.truth;
    calibration.cameras[0].model = std::make_unique<Model>(kImage);
    calibration.isInitialized = false;
    const InitializationResult init =
        initializeCalibration(calibration, problem.detections, kInitializationVanishingPoints);
    if (!init.success) state.SkipWithError(init.status.c_str());
    OptimizationOptions options;
    if (state.range(1) == 1) options.functionTolerance = 1e-4;
    result = calibration.optimizeCalibration(problem.detections, options,
                                             [&](int i, double) { return (iterations = i), true; });
  }
  const double p = Model::kParameterCount + 6.0 * kViews;
  const double m = 2.0 * problem.featureCount();
  state.counters["rpe"] = result.rpe;
  state.counters["rpe/floor"] = result.rpe / (kSigma * std::sqrt(2.0) * std::sqrt(1.0 - p / m));
  state.counters["solverIterations"] = iterations;
}
BENCHMARK_TEMPLATE(BM_BSplineSolve, CameraModelCentralBSpline)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_BSplineSolve, CameraModelCentralBSplineFast)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_OpenCvFisheyeCalibrate(benchmark::State& state) {
  const SyntheticRig& problem = rig(static_cast<int>(state.range(0)));
  std::vector<std::vector<cv::Point3d>> object;
  std::vector<std::vector<cv::Point2d>> image;
  for (const Detection& d : problem.detections) {
    object.emplace_back();
    image.emplace_back();
    for (const FeaturePoint& feature : d.featurePoints) {
      const Point3& p = problem.truth.targets[0].objectPoints[feature.id];
      object.back().emplace_back(p.x, p.y, p.z);
      image.back().emplace_back(feature.point.x, feature.point.y);
    }
  }
  double rms = 0.0;
  for (auto _ : state) {
    cv::Matx33d K;
    cv::Vec4d D;
    std::vector<cv::Vec3d> rvecs, tvecs;
    try {
      // Its RMS is per coordinate: times sqrt(2) per feature.
      rms = std::sqrt(2.0) *
            cv::fisheye::calibrate(
                object, image, cv::Size(kImage.width, kImage.height), K, D, rvecs, tvecs,
                cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW);
    } catch (const cv::Exception&) {
      state.SkipWithError("cv::fisheye::calibrate threw");
    }
  }
  state.counters["rpe"] = rms;
}
BENCHMARK(BM_OpenCvFisheyeCalibrate)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 190-degree Double Sphere problem with 2 % gross outliers.
const SyntheticRig& outlierRig() {
  static const SyntheticRig problem = wideRig(3, 0.02);
  return problem;
}

void initializeWith(benchmark::State& state, int method) {
  const SyntheticRig& problem = outlierRig();
  double f = 0.0;
  for (auto _ : state) {
    Calibration calibration = problem.truth;
    calibration.isInitialized = false;
    const InitializationResult init =
        initializeCalibration(calibration, problem.detections, method);
    if (!init.success) state.SkipWithError(init.status.c_str());
    f = calibration.cameras[0].model->parameter("f");
  }
  state.counters["f"] = f;
}

void BM_FisheyeInitialization(benchmark::State& state) {
  initializeWith(state, kInitializationFisheye);
}
BENCHMARK(BM_FisheyeInitialization)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VanishingPointInitialization(benchmark::State& state) {
  initializeWith(state, kInitializationVanishingPoints);
}
BENCHMARK(BM_VanishingPointInitialization)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
