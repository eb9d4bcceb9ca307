// Covariance of the four-camera x 200-pose rig (10 x 10 target, 80k features)
// next to the solve that produced it, and next to ceres::Covariance (sparse
// QR over the whole problem) for the same camera blocks.
// Counters: features and the number of labelled camera values.
#include <benchmark/benchmark.h>

#include <ceres/covariance.h>
#include <ceres/problem.h>

#include <vector>

#include "engine/Optimization.h"
#include "model/CameraModelBase.h"
#include "support/SyntheticRig.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

struct Problem {
  SyntheticRig rig;
  Calibration start;
  Calibration solved;
};

const Problem& rig() {
  static const Problem p = [] {
    SyntheticRigSettings settings;
    settings.cameras = sideBySideRig(4, makeOpenCvCamera({1920, 1200}, 1500.0), 0.05, -0.02);
    settings.targets = {planarTarget(10, 10, 0.02)};
    settings.poses = 200;
    Problem problem{makeSyntheticRig(settings), {}, {}};
    problem.start = perturbCalibration(problem.rig.truth, Perturbation{});
    problem.solved = problem.start;
    OptimizationOptions options;
    options.maxIterations = 100;
    options.functionTolerance = 1e-10;
    problem.solved.optimizeCalibration(problem.rig.detections, options, {});
    return problem;
  }();
  return p;
}

void BM_Solve(benchmark::State& state) {
  const Problem& p = rig();
  for (auto _ : state) {
    Calibration calibration = p.start;
    OptimizationOptions options;  // the worker's defaults: 4 threads
    options.maxIterations = 100;
    options.functionTolerance = 1e-10;
    benchmark::DoNotOptimize(calibration.optimizeCalibration(p.rig.detections, options, {}));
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
