// Covariance of the four-camera x 200-pose rig (10 x 10 target, 80k features)
// next to the solve that produced it, and next to ceres::Covariance (sparse
// QR over the whole problem) for the same camera blocks.
// Counters: features and the number of labelled camera values.
// The same stages, with the projection error (1000 draws), on one camera with
// the rational "OpenCV" model (k1..k6, p1, p2 free) seen in 80 views, whose
// covariance and projection error used to be wrong and must cost no more
// than its solve.
#include <benchmark/benchmark.h>

#include <ceres/covariance.h>
#include <ceres/problem.h>

#include <vector>

#include "engine/ErrorEstimation.h"
#include "engine/Optimization.h"
#include "model/CameraModelBase.h"
#include "support/SyntheticRig.h"
#include "support/WideLenses.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

struct Problem {
  SyntheticRig rig;
  Calibration start;
  Calibration solved;
};

// The worker's defaults (4 threads) with a tight stop, for the solves the
// stages are set beside.
OptimizationOptions solveOptions() {
  OptimizationOptions options;
  options.maxIterations = 100;
  options.functionTolerance = 1e-10;
  return options;
}

const Problem& rig() {
  static const Problem p = [] {
    SyntheticRigSettings settings;
    settings.cameras = sideBySideRig(4, makeOpenCvCamera({1920, 1200}, 1500.0), 0.05, -0.02);
    settings.targets = {planarTarget(10, 10, 0.02)};
    settings.poses = 200;
    Problem problem{makeSyntheticRig(settings), {}, {}};
    problem.start = perturbCalibration(problem.rig.truth, Perturbation{});
    problem.solved = problem.start;
    problem.solved.optimizeCalibration(problem.rig.detections, solveOptions(), {});
    return problem;
  }();
  return p;
}

void BM_Solve(benchmark::State& state) {
  const Problem& p = rig();
  for (auto _ : state) {
    Calibration calibration = p.start;
    benchmark::DoNotOptimize(calibration.optimizeCalibration(p.rig.detections, solveOptions(), {}));
  }
  state.counters["features"] = static_cast<double>(p.rig.featureCount());
}

void BM_EstimateCovariance(benchmark::State& state) {
  const Problem& p = rig();
  CovarianceResult result;
  for (auto _ : state) result = p.solved.estimateCovariance(p.rig.detections);
  state.counters["features"] = static_cast<double>(p.rig.featureCount());
  state.counters["values"] = static_cast<double>(result.labels.size());
  if (!result.succeeded) state.SkipWithError(result.statusString.c_str());
}

void projectionErrorOf(benchmark::State& state, const Calibration& solved,
                       const std::vector<Detection>& detections) {
  const CovarianceResult covariance = solved.estimateCovariance(detections);
  if (!covariance.succeeded) {
    state.SkipWithError(covariance.statusString.c_str());
    return;
  }
  std::vector<double> rms, maximum;
  std::vector<std::vector<std::pair<Point2, PixelCovariance>>> pixels;
  for (auto _ : state) solved.estimateProjectionError(covariance, rms, maximum, pixels);
  state.counters["rmsPx"] = rms.empty() ? 0.0 : rms[0];
}

void BM_ProjectionError(benchmark::State& state) {
  projectionErrorOf(state, rig().solved, rig().rig.detections);
}

const Problem& rational() {
  static const Problem p = [] {
    SyntheticRigSettings settings;
    settings.cameras = {
        makeRationalOpenCvCamera({6000, 3376}, 100.0, {0.25, 0.01, 0.0, 0.6, 0.02, 0.0})};
    for (const char* name : {"ar", "k3", "k4", "k5", "k6", "p1", "p2"})
      settings.cameras[0].model->setParameterState(name, ParameterState::Free);
    settings.targets = {planarTarget(9, 12, 0.03)};
    settings.poses = 80;
    settings.centreSpread = 0.4;
    Problem problem{makeSyntheticRig(settings), {}, {}};
    Perturbation perturbation;
    perturbation.zeroDistortion = false;
    problem.start = perturbCalibration(problem.rig.truth, perturbation);
    problem.solved = problem.start;
    problem.solved.optimizeCalibration(problem.rig.detections, solveOptions(), {});
    return problem;
  }();
  return p;
}

void BM_SolveRational(benchmark::State& state) {
  const Problem& p = rational();
  for (auto _ : state) {
    Calibration calibration = p.start;
    benchmark::DoNotOptimize(calibration.optimizeCalibration(p.rig.detections, solveOptions(), {}));
  }
  state.counters["features"] = static_cast<double>(p.rig.featureCount());
}

void BM_EstimateCovarianceRational(benchmark::State& state) {
  const Problem& p = rational();
  CovarianceResult result;
  for (auto _ : state) result = p.solved.estimateCovariance(p.rig.detections);
  state.counters["features"] = static_cast<double>(p.rig.featureCount());
  if (!result.succeeded) state.SkipWithError(result.statusString.c_str());
}

void BM_ProjectionErrorRational(benchmark::State& state) {
  projectionErrorOf(state, rational().solved, rational().rig.detections);
}

// The library's covariance of the same camera blocks: it inverts the whole
// problem's information matrix instead of eliminating the poses first.
void BM_CeresCovariance(benchmark::State& state) {
  const Problem& p = rig();
  for (auto _ : state) {
    Calibration calibration = p.solved;
    ceres::Problem problem;
    std::string message;
    int nFixed = 0;
    calibration.buildOptimizationProblem(p.rig.detections, 0, 0.0, 0, problem, message, nFixed);
    std::vector<const double*> blocks;
    for (std::size_t c = 0; c < calibration.cameras.size(); ++c) {
      blocks.push_back(calibration.cameras[c].model->parameters());
      if (c == 0) continue;
      blocks.push_back(&calibration.cameras[c].transform.rotation.rx);
      blocks.push_back(&calibration.cameras[c].transform.translation.x);
    }
    std::vector<std::pair<const double*, const double*>> pairs;
    for (std::size_t a = 0; a < blocks.size(); ++a)
      for (std::size_t b = a; b < blocks.size(); ++b) pairs.emplace_back(blocks[a], blocks[b]);
    ceres::Covariance::Options options;
    options.algorithm_type = ceres::SPARSE_QR;
    options.num_threads = 1;
    ceres::Covariance covariance(options);
    if (!covariance.Compute(pairs, &problem)) state.SkipWithError("ceres::Covariance failed");
  }
}

}  // namespace

BENCHMARK(BM_Solve)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EstimateCovariance)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CeresCovariance)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProjectionError)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SolveRational)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EstimateCovarianceRational)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProjectionErrorRational)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
