// Wall time of the calibration solve next to OpenCV's calibration on the same
// features and the same free intrinsics (f with fx = fy, cx, cy, k1, k2):
//   Single: one camera, 80 views of a 14 x 14 target at 6000 x 3376;
//   Rig:    four cameras x 200 poses of a 10 x 10 target (cv::calibrateCamera
//           once per camera for reference);
//   Stereo: two of those cameras (cv::stereoCalibrate, intrinsics refined too).
// The argument of Rig and Stereo is the pose count. OpenCV's dense solver
// needs minutes for 200 poses, so the default run uses 40; set
// QUORVEL_BENCH_FULL=1 for the 200-pose cases.
// Counters: features, final per-point RMS residual (pixels) and solver iterations.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/Optimization.h"
#include "model/CameraModelBase.h"
#include "support/SyntheticRig.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr int kThreads = 4;  // what the worker passes
constexpr int kOpenCvFlags = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                             cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3;

struct Problem {
  SyntheticRig rig;
  Calibration start;
  std::size_t features = 0;
};

Problem makeProblem(int cameras, int poses, int side, ImageSize size, double f) {
  SyntheticRigSettings settings;
  settings.cameras = sideBySideRig(cameras, makeOpenCvCamera(size, f), 0.05, -0.02);
  settings.targets = {planarTarget(side, side, 0.02)};
  settings.poses = poses;
  Problem p;
  p.rig = makeSyntheticRig(settings);
  p.start = perturbCalibration(p.rig.truth, Perturbation{});
  p.features = p.rig.featureCount();
  return p;
}

const Problem& singleCamera() {
  static const Problem p = makeProblem(1, 80, 14, {6000, 3376}, 5000.0);
  return p;
}

constexpr int kDefaultPoses = 40;
constexpr int kFullPoses = 200;

const Problem& rig(int poses) {
  static std::map<int, Problem> problems;
  auto found = problems.find(poses);
  if (found == problems.end())
    found = problems.emplace(poses, makeProblem(4, poses, 10, {1920, 1200}, 1500.0)).first;
  return found->second;
}

OptimizationOptions options() {
  OptimizationOptions o;
  o.maxIterations = 100;
  o.functionTolerance = 1e-10;
  o.numThreads = kThreads;
  return o;
}

void solveOurs(benchmark::State& state, const Problem& problem, int cameras) {
  std::vector<Detection> detections;
  for (const Detection& d : problem.rig.detections) {
    if (d.cameraId < static_cast<Id>(cameras)) detections.push_back(d);
  }
  OptimizationResult result;
  int iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Calibration calibration = problem.start;
    calibration.cameras.resize(cameras);
    state.ResumeTiming();
    result = calibration.optimizeCalibration(detections, options(), [&](int i, double) {
      iterations = i;
      return true;
    });
  }
  state.counters["features"] =
      static_cast<double>(problem.features * cameras / problem.rig.truth.cameras.size());
  state.counters["rpe"] = result.rpe;
  state.counters["solverIterations"] = iterations;
}

// OpenCV's inputs for one camera: object and image points per view.
struct Views {
  std::vector<std::vector<cv::Point3f>> object;
  std::vector<std::vector<cv::Point2f>> image;
  cv::Mat K;
  cv::Mat distortion;
};

Views views(const Problem& problem, Id camera) {
  Views v;
  for (const Detection& d : problem.rig.detections) {
    if (d.cameraId != camera) continue;
    v.object.emplace_back();
    v.image.emplace_back();
    for (const FeaturePoint& feature : d.featurePoints) {
      const Point3& p = problem.rig.truth.targets[0].objectPoints[feature.id];
      v.object.back().emplace_back(p.x, p.y, p.z);
      v.image.back().emplace_back(feature.point.x, feature.point.y);
    }
  }
  const CameraModelBase& model = *problem.start.cameras[camera].model;
  v.K = (cv::Mat_<double>(3, 3) << model.parameter("f"), 0.0, model.parameter("cx"), 0.0,
         model.parameter("f"), model.parameter("cy"), 0.0, 0.0, 1.0);
  v.distortion = cv::Mat::zeros(5, 1, CV_64F);
  return v;
}

cv::Size imageSize(const Problem& problem) {
  const ImageSize s = problem.rig.truth.cameras[0].model->imageSize;
  return {s.width, s.height};
}

void BM_SingleOurs(benchmark::State& state) { solveOurs(state, singleCamera(), 1); }

void BM_SingleOpenCvCalibrateCamera(benchmark::State& state) {
  const Problem& problem = singleCamera();
  double rms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Views v = views(problem, 0);
    state.ResumeTiming();
    std::vector<cv::Mat> rvecs, tvecs;
    rms = cv::calibrateCamera(v.object, v.image, imageSize(problem), v.K, v.distortion, rvecs,
                              tvecs, kOpenCvFlags);
  }
  state.counters["features"] = static_cast<double>(problem.features);
  state.counters["rpe"] = rms;
}

void BM_RigOurs(benchmark::State& state) { solveOurs(state, rig(state.range(0)), 4); }

void BM_RigOpenCvCalibrateCameraEach(benchmark::State& state) {
  const Problem& problem = rig(state.range(0));
  double rms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Views> all;
    for (Id c = 0; c < 4; ++c) all.push_back(views(problem, c));
    state.ResumeTiming();
    for (Views& v : all) {
      std::vector<cv::Mat> rvecs, tvecs;
      rms = cv::calibrateCamera(v.object, v.image, imageSize(problem), v.K, v.distortion, rvecs,
                                tvecs, kOpenCvFlags);
    }
  }
  state.counters["features"] = static_cast<double>(problem.features);
  state.counters["rpe(last camera)"] = rms;
}

void BM_StereoOurs(benchmark::State& state) { solveOurs(state, rig(state.range(0)), 2); }

// Both cameras see the target in every pose, so the views pair up one to one.
void BM_StereoOpenCvStereoCalibrate(benchmark::State& state) {
  const Problem& problem = rig(state.range(0));
  double rms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Views left = views(problem, 0);
    Views right = views(problem, 1);
    state.ResumeTiming();
    cv::Mat R, T, E, F;
    rms =
        cv::stereoCalibrate(left.object, left.image, right.image, left.K, left.distortion, right.K,
                            right.distortion, imageSize(problem), R, T, E, F, kOpenCvFlags);
  }
  state.counters["features"] = static_cast<double>(problem.features / 2);
  state.counters["rpe"] = rms;
}

void poseCounts(benchmark::internal::Benchmark* b) {
  b->Arg(kDefaultPoses);
  const char* full = std::getenv("QUORVEL_BENCH_FULL");
  if (full && std::string(full) == "1") b->Arg(kFullPoses);
}

}  // namespace

#define QUORVEL_ONCE(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()
QUORVEL_ONCE(BM_SingleOurs);
QUORVEL_ONCE(BM_SingleOpenCvCalibrateCamera);
QUORVEL_ONCE(BM_RigOurs)->Apply(poseCounts);
QUORVEL_ONCE(BM_RigOpenCvCalibrateCameraEach)->Apply(poseCounts);
QUORVEL_ONCE(BM_StereoOurs)->Apply(poseCounts);
QUORVEL_ONCE(BM_StereoOpenCvStereoCalibrate)->Apply(poseCounts);
