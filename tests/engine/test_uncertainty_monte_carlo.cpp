// The predicted uncertainties against the truth: a Monte Carlo of re-solves of
// one synthetic problem, the pixel noise re-drawn for every solve. The
// parameter standard deviations of the covariance, the per-pixel spread and
// the RMS of the projection error, and the per-point spread and RMS of the
// triangulation error must each match the spread of the re-solved
// calibrations. The problems are those where the estimates used to fail: the
// rational "OpenCV" model (k1..k6, p1, p2), whose information matrix spans
// fifteen orders of magnitude and whose k's lie in a nearly flat valley; a
// 180-degree "OpenCV Fisheye" lens whose image circle lies inside the image;
// a fisheye whose curve turns back short of the image corners; and plain
// two- and three-camera rigs, which were right and must stay so.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/ErrorEstimation.h"
#include "engine/Optimization.h"
#include "engine/Triangulation.h"
#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/models/CameraModelOpenCVFisheye.h"
#include "support/LabelledValue.h"
#include "support/SyntheticRig.h"
#include "support/WideLenses.h"

namespace {

using namespace libQuorvel;
using namespace quorvel::test;

constexpr double kSigma = 0.3;
constexpr double kTolerance = 0.15;
constexpr int kResolves = 200;

OptimizationOptions tightOptions() {
  OptimizationOptions options;
  options.maxIterations = 200;
  options.functionTolerance = 1e-14;
  options.numThreads = 1;
  return options;
}

struct Case {
  std::string name;
  std::function<SyntheticRigSettings()> settings;
  std::vector<std::string> freed;   // free beyond the model's defaults
  std::vector<std::string> judged;  // intrinsic names compared; empty: all labels
  bool triangulation = false;       // also compare the triangulation error
  bool farAllowed = false;          // re-solves far out in the valley are expected
  bool cornersUnmapped = false;     // the image corners lie outside what the lens maps
};

// A 6000 x 3376 sensor with a rational lens: f and c in thousands of pixels
// next to coefficients near 1. Thirty views spread over the image: with
// fewer, or targets only near the centre, the re-solves' spread far out in
// the valley is not Gaussian and no covariance describes it.
SyntheticRigSettings rationalCamera() {
  SyntheticRigSettings settings;
  settings.cameras = {
      makeRationalOpenCvCamera({6000, 3376}, 80.0, {0.25, 0.01, 0.0, 0.6, 0.02, 0.0})};
  settings.cameras[0].model->setParameter("p1", 2e-4);
  settings.cameras[0].model->setParameter("p2", -1e-4);
  settings.centreSpread = 0.4;
  settings.targets = {planarTarget(7, 9, 0.04)};
  settings.poses = 30;
  settings.observation.noiseSigma = kSigma;
  return settings;
}

// An equidistant 180-degree lens: the image circle (90 degrees off the axis)
// has a radius of 0.45 of the image height, so the corners of the image lie
// outside it.
SyntheticRigSettings fisheyeCamera() {
  const ImageSize size{800, 600};
  auto model = std::make_unique<CameraModelOpenCVFisheye>(size);
  const std::array<double, 4> k = {0.03, -0.005, 0.001, -0.0002};
  const double theta = M_PI / 2.0;
  const double distorted = theta * (1.0 + k[0] * std::pow(theta, 2) + k[1] * std::pow(theta, 4) +
                                    k[2] * std::pow(theta, 6) + k[3] * std::pow(theta, 8));
  model->setParameter("f", 0.45 * size.height / distorted);
  model->setParameter("cx", 0.5 * size.width + 3.0);
  model->setParameter("cy", 0.5 * size.height - 2.0);
  for (int i = 0; i < 4; ++i) model->setParameter("k" + std::to_string(i + 1), k[i]);
  Camera camera;
  camera.model = std::move(model);
  SyntheticRigSettings settings;
  settings.cameras = {std::move(camera)};
  settings.targets = {planarTarget(7, 9, 0.03)};
  settings.poses = 12;
  settings.targetsFaceCamera = true;
  settings.maxIncidence = 80.0 * M_PI / 180.0;
  settings.centreSpread = 0.4;
  settings.observation.noiseSigma = kSigma;
  return settings;
}

// A 640 x 480 image through a fisheye whose curve turns back short of the
// image corners: the distorted radius peaks 311 px from the centre (the
// corner sample pixels lie 354 px out, the next ones 304 and 319 px), so the
// corners have no ray. The targets stay within 37 degrees of the axis, where
// the curve still rises. Only k1 and k2 are estimated: with k3 and k4 free as
// well the fitted curve beyond the targets is as likely to rise on to the
// corners as to turn back.
SyntheticRigSettings turnedFisheyeCamera() {
  const ImageSize size{640, 480};
  auto model = std::make_unique<CameraModelOpenCVFisheye>(size);
  model->setParameter("f", 600.0);
  model->setParameter("cx", 0.5 * size.width);
  model->setParameter("cy", 0.5 * size.height);
  model->setParameter("k1", -0.55);
  Camera camera;
  camera.model = std::move(model);
  SyntheticRigSettings settings;
  settings.cameras = {std::move(camera)};
  settings.targets = {planarTarget(7, 9, 0.03)};
  settings.poses = 12;
  settings.targetsFaceCamera = true;
  settings.maxIncidence = 0.65;
  settings.centreSpread = 0.4;
  settings.observation.noiseSigma = kSigma;
  return settings;
}

SyntheticRigSettings plainStereoRig() {
  SyntheticRigSettings settings;
  settings.cameras = sideBySideRig(2, makeOpenCvCamera({640, 480}, 520.0));
  settings.targets = {planarTarget(5, 7, 0.03)};
  settings.poses = 8;
  settings.observation.noiseSigma = kSigma;
  return settings;
}

SyntheticRigSettings plainRig() {
  SyntheticRigSettings settings;
  settings.cameras = sideBySideRig(3, makeOpenCvCamera({640, 480}, 520.0));
  // Set back, so that the three centres span the evaluation plane.
  settings.cameras[2].transform.translation.z += 0.05;
  settings.targets = {planarTarget(5, 7, 0.03)};
  settings.poses = 8;
  settings.observation.noiseSigma = kSigma;
  return settings;
}

const std::vector<std::string> kRational = {"ar", "k3", "k4", "k5", "k6", "p1", "p2"};

struct Spread {
  double rms = 0.0;                 // sqrt of the mean squared spread
  std::vector<double> perLocation;  // sqrt of the trace of each covariance
};

// Spread of samples about their own mean, per location (rows of samples),
// over the re-solves kept.
Spread spreadOf(const std::vector<std::vector<Point3>>& samples, const std::vector<bool>& kept) {
  Spread spread;
  double total = 0.0;
  const double count = static_cast<double>(std::count(kept.begin(), kept.end(), true));
  for (const std::vector<Point3>& location : samples) {
    Point3 mean;
    for (std::size_t r = 0; r < location.size(); ++r)
      if (kept[r]) mean = mean + location[r] * (1.0 / count);
    double trace = 0.0;
    for (std::size_t r = 0; r < location.size(); ++r) {
      if (!kept[r]) continue;
      const Point3 d = location[r] - mean;
      trace += (d.x * d.x + d.y * d.y + d.z * d.z) / count;
    }
    spread.perLocation.push_back(std::sqrt(trace));
    total += trace;
  }
  spread.rms = std::sqrt(total / samples.size());
  return spread;
}

// Marks the re-solves whose value lies more than kFar robust standard
// deviations (1.4826 times the median absolute deviation) from the median.
constexpr double kFar = 5.0;
void markFar(const std::vector<double>& values, std::vector<bool>& kept) {
  std::vector<double> sorted = values;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  std::vector<double> deviations;
  for (double v : values) deviations.push_back(std::abs(v - median));
  std::nth_element(deviations.begin(), deviations.begin() + deviations.size() / 2,
                   deviations.end());
  const double sigma = 1.4826 * deviations[deviations.size() / 2];
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (!(std::abs(values[r] - median) <= kFar * sigma)) kept[r] = false;
  }
}

// The normalised coordinates whose projection is the pixel, to a
// millionth of a pixel: the model's inverse refined by Gauss-Newton on its
// projection. A model's own inverse (a fixed number of fixed-point steps for
// "OpenCV") need not converge for coefficients far out in the valley, and a
// ray it misses would count as a triangulation error of the re-solve. NaN
// where no such coordinates are found.
Point2 normalisedOf(const CameraModelBase& model, const Point2& pixel) {
  Point3 ray;
  Eigen::Vector2d x(0.0, 0.0);
  if (model.unproject(pixel.x, pixel.y, ray.x, ray.y, ray.z) && ray.z > 0.0)
    x = {ray.x / ray.z, ray.y / ray.z};
  const auto residual = [&](const Eigen::Vector2d& at, Eigen::Vector2d& r) {
    Point2 q;
    if (!model.project(at.x(), at.y(), 1.0, q.x, q.y)) return false;
    r = {q.x - pixel.x, q.y - pixel.y};
    return r.allFinite();
  };
  Eigen::Vector2d r;
  for (int iteration = 0; iteration < 50; ++iteration) {
    if (!residual(x, r)) break;
    if (r.norm() < 1e-6) return {x.x(), x.y()};
    Eigen::Matrix2d j;
    bool differentiated = true;
    for (int axis = 0; axis < 2 && differentiated; ++axis) {
      const double h = 1e-7 * std::max(1.0, std::abs(x(axis)));
      Eigen::Vector2d high = x, low = x, rHigh, rLow;
      high(axis) += h;
      low(axis) -= h;
      differentiated = residual(high, rHigh) && residual(low, rLow);
      if (differentiated) j.col(axis) = (rHigh - rLow) / (2.0 * h);
    }
    if (!differentiated) break;
    x -= j.partialPivLu().solve(r);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {nan, nan};
}

class UncertaintyAgainstResolves : public ::testing::TestWithParam<Case> {};

TEST_P(UncertaintyAgainstResolves, PredictionsMatchTheSpreadOfResolvedCalibrations) {
  const Case& test = GetParam();
  SyntheticRigSettings settings = test.settings();
  for (Camera& camera : settings.cameras) {
    for (const std::string& name : test.freed)
      camera.model->setParameterState(name, ParameterState::Free);
  }
  const SyntheticRig rig = makeSyntheticRig(settings);
  // The solver stops early in the rational model's flat valley (its relative
  // step falls below the tolerance while the cost still decreases): the truth
  // is the least-squares optimum, so a solve is restarted until the cost no
  // longer falls.
  const auto solve = [&rig](const std::vector<Detection>& detections, bool& converged) {
    Calibration calibration = rig.truth;
    double rpe = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 20; ++round) {
      const OptimizationResult result =
          calibration.optimizeCalibration(detections, tightOptions(), {});
      converged = result.converged;
      if (!converged || !(result.rpe < rpe * (1.0 - 1e-12))) break;
      rpe = result.rpe;
    }
    return calibration;
  };
  bool converged = false;
  const Calibration estimate = solve(rig.detections, converged);
  ASSERT_TRUE(converged);
  const CovarianceResult covariance = estimate.estimateCovariance(rig.detections);
  ASSERT_TRUE(covariance.succeeded) << covariance.statusString;
  std::vector<double> rms, maximum;
  std::vector<std::vector<std::pair<Point2, PixelCovariance>>> pixels;
  ASSERT_TRUE(estimate.estimateProjectionError(covariance, rms, maximum, pixels));
  const std::size_t cameraCount = estimate.cameras.size();

  double tRms = 0.0, tMax = 0.0;
  std::vector<std::pair<Point3, PointCovariance>> points;
  std::vector<std::array<Point3, kTriangulationErrorDraws>> errors;
  if (test.triangulation) {
    ASSERT_TRUE(estimate.estimateTriangulationErrorOnPlane(covariance, tRms, tMax, points, errors,
                                                           0.0, 0.0));
  }

  // The rays of the sample pixels under the estimate, whose projections the
  // estimate follows (a pixel just beyond where the true lens turns back may
  // still have one there), and the true pixels of the evaluation points.
  std::vector<std::vector<Point3>> rays(cameraCount);
  for (std::size_t c = 0; c < cameraCount; ++c) {
    for (const auto& [pixel, unused] : pixels[c]) {
      Point3 ray;
      ASSERT_TRUE(estimate.cameras[c].model->unproject(pixel.x, pixel.y, ray.x, ray.y, ray.z));
      rays[c].push_back(ray);
    }
  }
  std::vector<std::vector<Point2>> truePixels(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (const Camera& camera : rig.truth.cameras) {
      const Point3 x = transformPoint(camera.transform, points[i].first);
      Point2 q;
      ASSERT_TRUE(camera.model->project(x.x, x.y, x.z, q.x, q.y));
      truePixels[i].push_back(q);
    }
  }

  const std::size_t n = covariance.labels.size();
  std::vector<std::vector<double>> values(n, std::vector<double>(kResolves));
  std::vector<std::vector<std::vector<Point3>>> projections(cameraCount);
  for (std::size_t c = 0; c < cameraCount; ++c)
    projections[c].assign(rays[c].size(), std::vector<Point3>(kResolves));
  std::vector<std::vector<Point3>> triangulated(points.size(), std::vector<Point3>(kResolves));
  std::vector<char> solved(kResolves, 0);
  cv::parallel_for_(cv::Range(0, kResolves), [&](const cv::Range& range) {
    for (int r = range.start; r < range.end; ++r) {
      ObservationSettings observation;
      observation.noiseSigma = kSigma;
      observation.seed = 5000 + r;
      bool ok = false;
      const Calibration calibration = solve(observe(rig.exact, observation), ok);
      solved[r] = ok;
      for (std::size_t i = 0; i < n; ++i)
        values[i][r] = labelledValue(calibration, covariance.labels[i]);
      for (std::size_t c = 0; c < cameraCount; ++c) {
        for (std::size_t g = 0; g < rays[c].size(); ++g) {
          Point2 q;
          calibration.cameras[c].model->project(rays[c][g].x, rays[c][g].y, rays[c][g].z, q.x, q.y);
          projections[c][g][r] = {q.x, q.y, 0.0};
        }
      }
      std::vector<ProjectionMatrix> matrices;
      for (const Camera& camera : calibration.cameras) {
        const std::array<Point3, 3> m =
            rotationMatrixFromAxisAngle(toPoint3(camera.transform.rotation));
        ProjectionMatrix p;
        p << m[0].x, m[0].y, m[0].z, camera.transform.translation.x, m[1].x, m[1].y, m[1].z,
            camera.transform.translation.y, m[2].x, m[2].y, m[2].z, camera.transform.translation.z;
        matrices.push_back(p);
      }
      for (std::size_t i = 0; i < points.size(); ++i) {
        std::vector<Point2> observations;
        for (std::size_t j = 0; j < cameraCount; ++j) {
          observations.push_back(normalisedOf(*calibration.cameras[j].model, truePixels[i][j]));
        }
        triangulated[i][r] = triangulatePoint(observations, matrices) - points[i].first;
      }
    }
  });
  EXPECT_EQ(std::accumulate(solved.begin(), solved.end(), 0), kResolves);
  // The rational model's valley is not Gaussian far out: a few re-solves
  // land far along it, at a lower cost than the core's, and no covariance
  // describes them. The truth is the spread of the core: re-solves more than
  // five robust standard deviations out in a judged value or a sample pixel's
  // projection are set aside and counted (a Gaussian sets aside none).
  // A re-solve that did not converge, or under which a true pixel of an
  // evaluation point has no ray, is set aside with them.
  std::vector<bool> kept(kResolves, true);
  int unmapped = 0;
  for (int r = 0; r < kResolves; ++r) {
    bool mapped = true;
    for (const std::vector<Point3>& point : triangulated)
      mapped = mapped && std::isfinite(point[r].x + point[r].y + point[r].z);
    unmapped += !mapped;
    kept[r] = solved[r] && mapped;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [c, name, k] = covariance.labels[i];
    if (test.judged.empty() ||
        (k >= 0 && std::find(test.judged.begin(), test.judged.end(), name) != test.judged.end()))
      markFar(values[i], kept);
  }
  for (std::size_t c = 0; c < cameraCount; ++c) {
    for (const std::vector<Point3>& pixel : projections[c]) {
      std::vector<double> u, v;
      for (const Point3& q : pixel) {
        u.push_back(q.x);
        v.push_back(q.y);
      }
      markFar(u, kept);
      markFar(v, kept);
    }
  }
  const int keptCount = static_cast<int>(std::count(kept.begin(), kept.end(), true));
  EXPECT_GE(keptCount, test.farAllowed ? 0.9 * kResolves : kResolves - 2);
  std::cout << test.name << ": " << kResolves - keptCount << " of " << kResolves
            << " re-solves set aside ("
            << kResolves - std::accumulate(solved.begin(), solved.end(), 0) << " not converged, "
            << unmapped << " without a ray at a true pixel)\n";

  // Parameter standard deviations.
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [c, name, k] = covariance.labels[i];
    const double predicted = std::sqrt(covariance.covarianceMatrix.at(int(i), int(i)));
    if (predicted == 0.0) continue;
    if (!test.judged.empty() &&
        (k < 0 || std::find(test.judged.begin(), test.judged.end(), name) == test.judged.end()))
      continue;
    double mean = 0.0;
    for (int r = 0; r < kResolves; ++r)
      if (kept[r]) mean += values[i][r] / keptCount;
    double squares = 0.0;
    for (int r = 0; r < kResolves; ++r)
      if (kept[r]) squares += (values[i][r] - mean) * (values[i][r] - mean);
    double empirical = std::sqrt(squares / (keptCount - 1));
    if (test.farAllowed) {
      // Along the valley the spread has long tails even in the core; the
      // covariance describes its Gaussian part, measured by the interquartile
      // range (1.349 standard deviations of a Gaussian).
      std::vector<double> sorted = values[i];
      std::sort(sorted.begin(), sorted.end());
      empirical = (sorted[3 * kResolves / 4] - sorted[kResolves / 4]) / 1.349;
    }
    EXPECT_NEAR(predicted / empirical, 1.0, kTolerance)
        << "camera " << c << " " << name << ": predicted " << predicted << ", re-solves "
        << empirical;
  }

  // Projection spread per sample pixel and its RMS, the logged figure.
  for (std::size_t c = 0; c < cameraCount; ++c) {
    ASSERT_FALSE(pixels[c].empty());
    const std::size_t gridSize = projectionErrorGrid(estimate.cameras[c].model->imageSize).size();
    if (test.cornersUnmapped) {
      EXPECT_LT(pixels[c].size(), gridSize);
    } else {
      EXPECT_EQ(pixels[c].size(), gridSize);
    }
    const Spread truth = spreadOf(projections[c], kept);
    double worst = 1.0;
    for (std::size_t g = 0; g < pixels[c].size(); ++g) {
      const PixelCovariance& p = pixels[c][g].second;
      const double ratio = std::sqrt(p.xx + p.yy) / truth.perLocation[g];
      if (std::abs(ratio - 1.0) > std::abs(worst - 1.0)) worst = ratio;
      EXPECT_NEAR(ratio, 1.0, kTolerance) << "camera " << c << " pixel (" << pixels[c][g].first.x
                                          << ", " << pixels[c][g].first.y << ")";
    }
    EXPECT_NEAR(rms[c] / truth.rms, 1.0, kTolerance) << "camera " << c;
    std::cout << test.name << " camera " << c << ": RMS " << rms[c] << " px against " << truth.rms
              << " px over " << pixels[c].size() << " of "
              << projectionErrorGrid(estimate.cameras[c].model->imageSize).size()
              << " sample pixels; worst pixel ratio " << worst << "\n";
  }

  if (!test.triangulation) return;
  ASSERT_GT(points.size(), 10u);
  std::vector<std::vector<Point3>> predictedErrors;
  for (const auto& draws : errors) predictedErrors.emplace_back(draws.begin(), draws.end());
  const Spread predicted =
      spreadOf(predictedErrors, std::vector<bool>(kTriangulationErrorDraws, true));
  const Spread truth = spreadOf(triangulated, kept);
  // The estimate takes 100 draws: its per-point spread carries a sampling
  // error of about 5 %, so the points are judged by their share within the
  // bound and the RMS over all of them.
  int within = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    within += std::abs(predicted.perLocation[i] / truth.perLocation[i] - 1.0) <= kTolerance;
  EXPECT_GE(within, 0.95 * points.size()) << within << " of " << points.size();
  EXPECT_NEAR(tRms / truth.rms, 1.0, kTolerance);
  std::cout << test.name << " triangulation: RMS " << tRms << " against " << truth.rms << " over "
            << points.size() << " points, " << within << " within the bound\n";
}

INSTANTIATE_TEST_SUITE_P(
    Problems, UncertaintyAgainstResolves,
    ::testing::Values(Case{"RationalCamera",
                           rationalCamera,
                           kRational,
                           {"f", "ar", "cx", "cy", "p1", "p2"},
                           false,
                           true},
                      Case{"Fisheye180", fisheyeCamera, {"k3", "k4"}, {}, false, false, true},
                      Case{
                          "FisheyeTurningBack640", turnedFisheyeCamera, {}, {}, false, false, true},
                      Case{"PlainStereoRig", plainStereoRig, {}, {}, true},
                      Case{"PlainThreeCameraRig", plainRig, {}, {}, true}),
    [](const auto& test) { return test.param.name; });

}  // namespace
