// The statistics job and its stages on the rig of the optimisation benchmark
// (four cameras x 200 poses x 100 features = 80,000 residuals, 1920 x 1200),
// next to the optimisation that precedes the job on the same rig, and next to
// a reference doing each stage's job another way:
//   error maps:  cv::distanceTransform's nearest-feature labels (DIST_LABEL_PIXEL);
//   density:     the direct kernel sum over all residuals at the 1600 grid points;
//   dependence:  the O(n²) distance-matrix double sum (on 2,000 rows; it needs
//                n² memory and time).
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <map>
#include <random>

#include "app/Worker.h"
#include "engine/CameraComparison.h"
#include "engine/DependenceTest.h"
#include "engine/NormalityTest.h"
#include "engine/Optimization.h"
#include "engine/ResidualMaps.h"
#include "engine/ResidualStatistics.h"
#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "support/SyntheticRig.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// The rig benchmarks share one fixture, which rig() builds on its first call and hands out as
// const, with residuals taken from the known exact points so that no solve has to come first.
// runJob() sends that fixture through a Worker and timestamps its signals, while the stage
// benchmarks call the engine functions directly. The per-camera benchmarks filter the fixture with
// cameraResiduals() and give the references the same input. Seeded Gaussian samples replace the
// rig where the row count is an argument. The job's switches live in QSettings, so setGates() has
// to run before a job starts.
constexpr int kCameras = 4;
constexpr int kPoses = 200;
const ImageSize kImage{1920, 1200};

// Input of the rig benchmarks. The residuals hold one record per detection, in the order of
// rig.detections, and sizes holds one entry per camera.
struct Rig {
  SyntheticRig rig;
  Calibration optimised;  // the truth, flagged optimised
  std::vector<DetectionResiduals> residuals;
  std::vector<ImageSize> sizes;
};

// The function-local static is built once and then shared, so benchmarks must not depend on
// changing it. Anything that modifies a calibration works on its own copy.
const Rig& rig() {
  static const Rig r = [] {
    SyntheticRigSettings settings;
    settings.cameras = sideBySideRig(kCameras, makeOpenCvCamera(kImage, 1500.0), 0.05, -0.02);
    settings.targets = {planarTarget(10, 10, 0.02)};
    settings.poses = kPoses;
    Rig out{makeSyntheticRig(settings), {}, {}, {}};
    // The flag is set by hand because no solve runs here: the stages start from the exact
    // parameters, and the residuals below are pure observation noise.
    out.optimised = out.rig.truth;
    out.optimised.isOptimized = true;
    for (std::size_t d = 0; d < out.rig.detections.size(); ++d) {
      const Detection& m = out.rig.detections[d];
      DetectionResiduals records{m.cameraId, m.poseId, m.targetId, {}};
      for (std::size_t k = 0; k < m.featurePoints.size(); ++k) {
        // Relies on rig.exact running parallel to rig.detections, detection by detection and
        // feature by feature. The object point, in contrast, is looked up by feature id, and in
        // targets[0] because the rig has a single target.
        const Point2& exact = out.rig.exact[d].featurePoints[k].point;
        const FeaturePoint& p = m.featurePoints[k];
        // The error is exact minus observed: a feature seen at x = 100.3 whose exact position is
        // 100.0 gets -0.3.
        records.residuals.push_back({p.id,
                                     p.point,
                                     out.rig.truth.targets[0].objectPoints[p.id],
                                     {exact.x - p.point.x, exact.y - p.point.y}});
      }
      out.residuals.push_back(std::move(records));
    }
    for (int c = 0; c < kCameras; ++c) out.sizes.push_back(kImage);
    return out;
  }();
  return r;
}

// Copies the records of one camera, keeping their order; a camera without detections gives an
// empty list.
std::vector<DetectionResiduals> cameraResiduals(Id camera) {
  std::vector<DetectionResiduals> out;
  for (const auto& r : rig().residuals)
    if (r.cameraId == camera) out.push_back(r);
  return out;
}

// Flattens the records into two n x 2 matrices whose rows correspond: row i of points and row i of
// errors belong to the same feature. The dependence test needs that pairing.
void matrices(const std::vector<DetectionResiduals>& residuals, Eigen::MatrixXd& points,
              Eigen::MatrixXd& errors) {
  // Counted in a first pass because resize() does not keep old contents, so the matrices cannot
  // grow row by row.
  std::size_t n = 0;
  for (const auto& r : residuals) n += r.residuals.size();
  points.resize(static_cast<Eigen::Index>(n), 2);
  errors.resize(static_cast<Eigen::Index>(n), 2);
  Eigen::Index i = 0;
  for (const auto& r : residuals) {
    for (const auto& e : r.residuals) {
      points.row(i) << e.point.x, e.point.y;
      // The index advances only here, after both rows of the feature are written.
      errors.row(i++) << e.error.x, e.error.y;
    }
  }
}

// Points QSettings at a temporary folder, so a benchmark run neither reads nor overwrites the
// user's own settings. The folder is static because it is deleted with its object and has to last
// as long as settings may be opened. Names, format and path must be set before the first
// default-constructed QSettings, which picks them up on construction.
void prepareQt() {
  static QTemporaryDir settingsDir;
  static bool done = false;
  if (done) return;
  done = true;
  QCoreApplication::setOrganizationName("Dentrave");
  QCoreApplication::setApplicationName("pravonel-bench");
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
  // Drops Qt's log messages, which would otherwise mix with the benchmark table.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// Writes the switches of the optional job stages. They stay in force until the next call, so each
// job benchmark sets all three and does not inherit those of the one before.
void setGates(bool covariance, bool projection, bool triangulation) {
  prepareQt();
  QSettings settings;
  settings.setValue("optimization/estimateCovariance", covariance);
  settings.setValue("optimization/estimateProjectionError", projection);
  settings.setValue("optimization/estimateTriangulationError", triangulation);
  settings.sync();
}

void counters(benchmark::State& state, std::size_t residuals) {
  state.counters["residuals"] = static_cast<double>(residuals);
}

std::size_t residualCount(const std::vector<DetectionResiduals>& residuals) {
  std::size_t n = 0;
  for (const auto& r : residuals) n += r.residuals.size();
  return n;
}

// --- the optimisation before the job --------------------------------------

void BM_OptimisationOfTheRig(benchmark::State& state) {
  // Touching rig() here also builds the fixture before the timed loop.
  const Calibration start = perturbCalibration(rig().rig.truth, Perturbation{});
  OptimizationOptions options;
  options.maxIterations = 100;
  options.functionTolerance = 1e-10;
  options.numThreads = 4;
  for (auto _ : state) {
    // A fresh copy per iteration, so that each solve begins at the same perturbed start whatever
    // the previous one left behind.
    Calibration c = start;
    benchmark::DoNotOptimize(c.optimizeCalibration(rig().rig.detections, options, {}));
  }
  counters(state, residualCount(rig().residuals));
}

// --- the whole job ----------------------------------------------------------

// Counters: the time at which each stage's signal left the job (ms, the
// last iteration), so the per-stage shares can be read off.
void runJob(benchmark::State& state, bool monteCarlo) {
  // Covariance is on in both variants; monteCarlo switches the projection and triangulation errors
  // together.
  setGates(true, monteCarlo, monteCarlo);
  Worker worker;
  std::chrono::steady_clock::time_point start;
  std::map<std::string, double> stageEnds;
  // The times are cumulative from the start of the job: marks at 40 ms and 100 ms mean that the
  // second stage took 60 ms. A stage that sends no signal gets no counter.
  auto mark = [&](const std::string& name) {
    stageEnds[name] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  // Connecting to a lambda without a context object gives a direct call, so the time is taken at
  // the moment of emission and needs no event loop. The leading digits keep the counters in job
  // order, since the map sorts by name.
  QObject::connect(&worker, &Worker::newErrorMapsResult, [&] { mark("1 error maps"); });
  QObject::connect(&worker, &Worker::newDensitiesResult, [&] { mark("2 densities"); });
  QObject::connect(&worker, &Worker::newCovarianceResult, [&] { mark("3 covariance"); });
  QObject::connect(&worker, &Worker::newProjectionErrorResult, [&] { mark("4 projection error"); });
  QObject::connect(&worker, &Worker::newTriangulationErrorResult, [&] { mark("5 triangulation"); });
  QObject::connect(&worker, &Worker::newStatisticsResult, [&] { mark("6 statistics"); });
  for (auto _ : state) {
    start = std::chrono::steady_clock::now();
    worker.computeStatistics(rig().optimised, rig().rig.detections, rig().residuals);
  }
  for (const auto& [name, ms] : stageEnds) state.counters[name] = ms;
  counters(state, residualCount(rig().residuals));
}
void BM_StatisticsJobWithoutMonteCarlo(benchmark::State& state) { runJob(state, false); }
void BM_StatisticsJobWithMonteCarlo(benchmark::State& state) { runJob(state, true); }

// --- stages -----------------------------------------------------------------

void BM_StageErrorMaps(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(computeErrorMaps(rig().residuals, rig().sizes));
}

void BM_StageDensities(benchmark::State& state) {
  // Grouped by camera outside the loop, so that only the density estimates are timed; one
  // iteration covers all four cameras.
  std::vector<std::vector<DetectionResiduals>> cameras;
  for (Id c = 0; c < kCameras; ++c) cameras.push_back(cameraResiduals(c));
  for (auto _ : state)
    for (const auto& camera : cameras) benchmark::DoNotOptimize(computeResidualDensity(camera));
}

void BM_StageCovariance(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(rig().optimised.estimateCovariance(rig().rig.detections));
}

void BM_StageProjectionError(benchmark::State& state) {
  // The covariance is an input here, computed outside the loop because BM_StageCovariance times it
  // separately.
  const CovarianceResult covariance = rig().optimised.estimateCovariance(rig().rig.detections);
  for (auto _ : state) {
    std::vector<double> rms, maximum;
    std::vector<std::vector<std::pair<Point2, PixelCovariance>>> grids;
    benchmark::DoNotOptimize(
        rig().optimised.estimateProjectionError(covariance, rms, maximum, grids));
  }
}

void BM_StageTriangulationError(benchmark::State& state) {
  const CovarianceResult covariance = rig().optimised.estimateCovariance(rig().rig.detections);
  for (auto _ : state) {
    double rms = 0, maximum = 0;
    std::vector<std::pair<Point3, PointCovariance>> points;
    std::vector<std::array<Point3, 100>> errors;
    benchmark::DoNotOptimize(rig().optimised.estimateTriangulationErrorOnPlane(
        covariance, rms, maximum, points, errors, 0.0, 0.5));
  }
}

void BM_StageResidualStatistics(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(computeSampledStatistics(rig().residuals));
  counters(state, residualCount(rig().residuals));
}

// --- per camera, next to the references --------------------------------------

void BM_ErrorMapsOneCamera(benchmark::State& state) {
  const auto residuals = cameraResiduals(0);
  for (auto _ : state) benchmark::DoNotOptimize(computeErrorMaps(residuals, {kImage}));
  counters(state, residualCount(residuals));
}

void BM_ReferenceDistanceTransformLabelsOneCamera(benchmark::State& state) {
  const auto residuals = cameraResiduals(0);
  for (auto _ : state) {
    // distanceTransform measures the distance to the nearest zero pixel, so the features are the
    // zeros on a background of 255. Features that round to the same pixel share one seed.
    cv::Mat seeds(kImage.height, kImage.width, CV_8U, cv::Scalar(255));
    for (const auto& r : residuals)
      for (const auto& e : r.residuals)
        seeds.at<std::uint8_t>(cvRound(std::clamp(e.point.y, 0.0, kImage.height - 1.0)),
                               cvRound(std::clamp(e.point.x, 0.0, kImage.width - 1.0))) = 0;
    cv::Mat distances, labels;
    cv::distanceTransform(seeds, distances, labels, cv::DIST_L2, cv::DIST_MASK_5,
                          cv::DIST_LABEL_PIXEL);
    benchmark::DoNotOptimize(labels.data);
  }
  counters(state, residualCount(residuals));
}

void BM_DensityOneCamera(benchmark::State& state) {
  const auto residuals = cameraResiduals(0);
  for (auto _ : state) benchmark::DoNotOptimize(computeResidualDensity(residuals));
  counters(state, residualCount(residuals));
}

void BM_ReferenceDirectKernelSumOneCamera(benchmark::State& state) {
  const auto residuals = cameraResiduals(0);
  std::vector<Point2> points;
  for (const auto& r : residuals)
    for (const auto& e : r.residuals) points.push_back(e.error);
  const double n = static_cast<double>(points.size());
  double sx = 0, sy = 0, sxx = 0, syy = 0;
  for (const Point2& p : points) sx += p.x, sy += p.y, sxx += p.x * p.x, syy += p.y * p.y;
  // Bandwidth per axis: the standard deviation times n^(-1/6), Scott's rule in two dimensions. For
  // 20,000 residuals the factor is about 0.19. The errors must vary on both axes, as a zero
  // bandwidth would end up as a divisor in the kernel.
  const double hx = std::sqrt(sxx / n - sx * sx / (n * n)) * std::pow(n, -1.0 / 6);
  const double hy = std::sqrt(syy / n - sy * sy / (n * n)) * std::pow(n, -1.0 / 6);
  const double r99 = 1.0;
  for (auto _ : state) {
    cv::Mat grid(40, 40, CV_64F);
    for (int i = 0; i < 40; ++i) {
      for (int j = 0; j < 40; ++j) {
        // Column 0 lies at x = -1, column 20 at 0 and column 39 at 0.95. Rows run the other way,
        // from y = 1 at the top down to -0.95, so that positive y points up in the image.
        const double qx = j / 40.0 * 2 * r99 - r99, qy = r99 - i / 40.0 * 2 * r99;
        double sum = 0;
        for (const Point2& p : points)
          sum += std::exp(
              -0.5 * ((qx - p.x) * (qx - p.x) / (hx * hx) + (qy - p.y) * (qy - p.y) / (hy * hy)));
        // Dividing by 2 pi hx hy n makes the density integrate to one over the plane.
        grid.at<double>(i, j) = sum / (2 * kPi * hx * hy * n);
      }
    }
    cv::Mat resized;
    cv::resize(grid, resized, cv::Size(400, 400), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(resized.data);
  }
  counters(state, points.size());
}

// --- the dependence and normality tests ---------------------------------------

void BM_DependenceRig(benchmark::State& state) {
  Eigen::MatrixXd points, errors;
  matrices(rig().residuals, points, errors);
  for (auto _ : state) {
    double s, p;
    dependenceWithPValue(points, errors, s, p, kDependenceProjections);
    benchmark::DoNotOptimize(p);
  }
  state.counters["residuals"] = static_cast<double>(points.rows());
}

// Standard normal rows from a fixed seed, so repeated runs see the same data. Callers that want
// independent samples must pass different seeds; the same seed gives identical matrices.
Eigen::MatrixXd gaussian(Eigen::Index rows, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXd m(rows, 2);
  for (Eigen::Index i = 0; i < rows; ++i) m.row(i) << normal(generator), normal(generator);
  return m;
}

void BM_DependenceGaussian(benchmark::State& state) {
  const Eigen::MatrixXd X = gaussian(state.range(0), 1), Y = gaussian(state.range(0), 2);
  for (auto _ : state) {
    double s, p;
    dependenceWithPValue(X, Y, s, p, kDependenceProjections);
    benchmark::DoNotOptimize(p);
  }
  state.counters["residuals"] = static_cast<double>(state.range(0));
}

// The same 30 univariate covariances by distance-matrix double sums.
void BM_ReferenceDependenceDoubleSum(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::MatrixXd X = gaussian(n, 1), Y = gaussian(n, 2);
  // Distance matrix of one projected sample, U-centred so that each row sums to zero. For v = 0,
  // 1, 2, 3 the row sums are 6, 4, 4, 6 and the total is 20, so entry (0, 1) becomes 1 - 6/2 - 4/2
  // + 20/6 = -0.67 and the rest of row 0 is 0.33 and 0.33. Needs n > 2.
  auto centred = [n](const Eigen::VectorXd& v) {
    Eigen::MatrixXd d = (v.replicate(1, n) - v.transpose().replicate(n, 1)).cwiseAbs();
    // Sums are taken before d is changed in place. The matrix is symmetric, so the row sums serve
    // as column sums too.
    const Eigen::VectorXd rows = d.rowwise().sum();
    const double total = d.sum(), nd = static_cast<double>(n);
    d.colwise() -= rows / (nd - 2);
    d.rowwise() -= (rows / (nd - 2)).transpose();
    d.array() += total / ((nd - 1) * (nd - 2));
    d.diagonal().setZero();
    return d;
  };
  std::mt19937 generator(5489u);
  std::normal_distribution<double> normal;
  for (auto _ : state) {
    double sum = 0;
    for (int pass = 0; pass < 3 * kDependenceProjections; ++pass) {
      // A normalised Gaussian pair is a uniformly distributed direction; projecting on it reduces
      // each two-column sample to one column.
      Eigen::Vector2d u(normal(generator), normal(generator)),
          v(normal(generator), normal(generator));
      // The sum of products is proportional to the squared distance covariance. It stays unscaled
      // because it only serves to keep the work from being optimised away.
      sum += centred(X * u.normalized()).cwiseProduct(centred(Y * v.normalized())).sum();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["residuals"] = static_cast<double>(n);
}

void BM_HenzeZirkler(benchmark::State& state) {
  const Eigen::MatrixXd X = gaussian(state.range(0), 3);
  for (auto _ : state) {
    double hz, p;
    henzeZirklerTest(X, hz, p, true);
    benchmark::DoNotOptimize(p);
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_CompareCameras(benchmark::State& state) {
  // makeOpenCvCamera returns a temporary, so the model is cloned into a pointer that outlives it.
  const std::shared_ptr<const CameraModelBase> first =
      makeOpenCvCamera(kImage, 1500.0).model->clone();
  const std::shared_ptr<const CameraModelBase> second =
      makeOpenCvCamera(kImage, 1510.0, -0.11, 0.05).model->clone();
  for (auto _ : state) benchmark::DoNotOptimize(compareCameras(first, second));
  state.counters["pixels"] = static_cast<double>(kImage.width) * kImage.height;
}

}  // namespace

// Wall-clock time, because the default CPU time covers the main thread alone and would miss work
// done on others. The single iteration is for benchmarks too slow to repeat.
#define QUORVEL_ONCE(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()
// Ends without a semicolon so that arguments can be chained on, as in the dependence lines below.
#define QUORVEL_TIMED(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()
QUORVEL_ONCE(BM_OptimisationOfTheRig);
QUORVEL_TIMED(BM_StatisticsJobWithoutMonteCarlo);
QUORVEL_ONCE(BM_StatisticsJobWithMonteCarlo);
QUORVEL_TIMED(BM_StageErrorMaps);
QUORVEL_TIMED(BM_StageDensities);
QUORVEL_TIMED(BM_StageCovariance);
QUORVEL_ONCE(BM_StageProjectionError);
QUORVEL_ONCE(BM_StageTriangulationError);
QUORVEL_TIMED(BM_StageResidualStatistics);
QUORVEL_TIMED(BM_ErrorMapsOneCamera);
QUORVEL_TIMED(BM_ReferenceDistanceTransformLabelsOneCamera);
QUORVEL_TIMED(BM_DensityOneCamera);
QUORVEL_TIMED(BM_ReferenceDirectKernelSumOneCamera);
QUORVEL_TIMED(BM_DependenceRig);
// 2,000 rows match the double-sum reference. A million rows are run for this test alone: one
// distance matrix of that size would take 8 TB, against 32 MB for 2,000.
QUORVEL_TIMED(BM_DependenceGaussian)->Arg(2000)->Arg(1000000);
QUORVEL_TIMED(BM_ReferenceDependenceDoubleSum)->Arg(2000);
QUORVEL_TIMED(BM_HenzeZirkler)->Arg(10000);
QUORVEL_TIMED(BM_CompareCameras);
