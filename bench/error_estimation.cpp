// The projection error (1000 draws) and the triangulation error (100 draws)
// of a four-camera rig, draws evaluated in parallel (8 threads) next to the
// same estimate on one thread; the results are bit-identical (checked here
// and in the tests). Argument: the thread count given to cv::setNumThreads.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <vector>

#include "engine/ErrorEstimation.h"
#include "support/SyntheticRig.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

struct Scene {
  Calibration calibration;
  CovarianceResult covariance;
};

// Built on the first call and then shared by both benchmarks. They call it ahead of their timed
// loops, so rendering the rig and estimating its covariance are never part of a measurement.
const Scene& scene() {
  static const Scene s = [] {
    SyntheticRigSettings settings;
    settings.cameras = sideBySideRig(4, makeOpenCvCamera({1920, 1200}, 1500.0), 0.05, -0.02);
    settings.targets = {planarTarget(10, 10, 0.02)};
    settings.poses = 20;
    const SyntheticRig rig = makeSyntheticRig(settings);
    // The covariance is evaluated at the true calibration with the synthetic detections; no
    // optimisation runs first.
    return Scene{rig.truth, rig.truth.estimateCovariance(rig.detections)};
  }();
  return s;
}

// The single-threaded results every parallel run must repeat.
template <typename Estimate>
auto onOneThread(Estimate estimate) {
  // The OpenCV thread count is global to the process, so it is read before the change and put back
  // once the estimate has returned.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  const auto result = estimate();
  cv::setNumThreads(threads);
  return result;
}

// Keeps only the RMS values; the maximum and the per-pixel covariances are dropped and take no
// part in the comparison.
const std::vector<double>& serialProjectionRms() {
  static const std::vector<double> rms = onOneThread([] {
    std::vector<double> r, maximum;
    std::vector<std::vector<std::pair<Point2, PixelCovariance>>> pixels;
    scene().calibration.estimateProjectionError(scene().covariance, r, maximum, pixels);
    return r;
  });
  return rms;
}

double serialTriangulationRms() {
  static const double rms = onOneThread([] {
    double r = 0.0, maximum = 0.0;
    std::vector<std::pair<Point3, PointCovariance>> points;
    std::vector<std::array<Point3, 100>> errors;
    scene().calibration.estimateTriangulationErrorOnPlane(scene().covariance, r, maximum, points,
                                                          errors, 0.0, 0.5);
    return r;
  });
  return rms;
}

void BM_ProjectionError(benchmark::State& state) {
  const Scene& s = scene();
  // Fetched before the thread count changes and before the loop, so the one serial pass stays out
  // of the timing.
  const std::vector<double>& reference = serialProjectionRms();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  std::vector<double> rms, maximum;
  std::vector<std::vector<std::pair<Point2, PixelCovariance>>> pixels;
  for (auto _ : state) s.calibration.estimateProjectionError(s.covariance, rms, maximum, pixels);
  cv::setNumThreads(threads);
  // Exact comparison without a tolerance: a different length, a last-bit difference or a NaN fails
  // the run. The vectors hold what the last iteration left, so that is the one checked.
  if (rms != reference) state.SkipWithError("differs from the serial result");
  // Reports the first entry only, although the check above covers the whole vector.
  state.counters["rmsPx"] = rms[0];
}

void BM_TriangulationError(benchmark::State& state) {
  const Scene& s = scene();
  const double reference = serialTriangulationRms();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  double rms = 0.0, maximum = 0.0;
  std::vector<std::pair<Point3, PointCovariance>> points;
  std::vector<std::array<Point3, 100>> errors;
  for (auto _ : state)
    s.calibration.estimateTriangulationErrorOnPlane(s.covariance, rms, maximum, points, errors, 0.0,
                                                    0.5);
  cv::setNumThreads(threads);
  if (rms != reference) state.SkipWithError("differs from the serial result");
  state.counters["points"] = static_cast<double>(points.size());
  // Scaled by 1000 for display, so 0.0005 shows as 0.5.
  state.counters["rmsMm"] = rms * 1000.0;
}

}  // namespace

// Each Arg reaches the benchmark as state.range(0), the thread count. Real time is used because
// CPU time of the main thread would leave out work done on the other threads.
BENCHMARK(BM_ProjectionError)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TriangulationError)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
