// Covariance estimation against ground truth: the predicted spread of every
// camera value against the spread over noise redraws of one rig, and against
// an independent dense computation (numeric Jacobian of residuals written
// here, dense information matrix, nuisance values eliminated by inversion).
// Also the shape of the result where parameters are fixed or unobserved, the
// linear algebra on small problems with closed forms, and the failures.
#include <gtest/gtest.h>

#include <ceres/autodiff_cost_function.h>
#include <ceres/manifold.h>
#include <ceres/problem.h>

#include <opencv2/calib3d.hpp>

#include <Eigen/Dense>
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/Covariance.h"
#include "engine/Optimization.h"
#include "model/CameraModelBase.h"
#include "model/CameraModels.h"
#include "model/Geometry.h"
#include "support/LabelledValue.h"
#include "support/SyntheticRig.h"

namespace {

using namespace libQuorvel;
using namespace quorvel::test;

constexpr double kSigma = 0.3;
const ImageSize kImage{640, 480};

SyntheticRigSettings smallRig(int cameras, int poses) {
  SyntheticRigSettings settings;
  settings.cameras = sideBySideRig(cameras, makeOpenCvCamera(kImage, 520.0));
  settings.targets = {planarTarget(5, 7, 0.03)};
  settings.poses = poses;
  settings.observation.noiseSigma = kSigma;
  return settings;
}

OptimizationOptions tightOptions() {
  OptimizationOptions options;
  options.maxIterations = 100;
  options.functionTolerance = 1e-12;
  options.numThreads = 1;
  return options;
}

double entry(const CovarianceResult& r, int a, int b) { return r.covarianceMatrix.at(a, b); }

Calibration solved(const SyntheticRig& rig, const std::vector<Detection>& detections) {
  Calibration calibration = rig.truth;
  const OptimizationResult result = calibration.optimizeCalibration(detections, tightOptions(), {});
  EXPECT_TRUE(result.converged) << result.status;
  return calibration;
}

// Over 400 noise redraws of one rig, the standard deviation predicted from one
// solve agrees with the spread of the solutions, value by value.
class PredictedSpread : public ::testing::TestWithParam<int> {};

TEST_P(PredictedSpread, MatchesEmpiricalSpreadOverNoiseRedraws) {
  constexpr int kRedraws = 400;
  const int cameraCount = GetParam();
  const SyntheticRig rig = makeSyntheticRig(smallRig(cameraCount, 8));
  const Calibration first = solved(rig, rig.detections);
  const CovarianceResult covariance = first.estimateCovariance(rig.detections);
  ASSERT_TRUE(covariance.succeeded) << covariance.statusString;
  const int n = static_cast<int>(covariance.labels.size());

  std::vector<std::vector<double>> values(n);
  std::vector<std::vector<cv::Point3f>> objectPoints;
  std::vector<std::vector<std::vector<cv::Point2f>>> imagePoints(kRedraws);
  for (int draw = 0; draw < kRedraws; ++draw) {
    ObservationSettings observation;
    observation.noiseSigma = kSigma;
    observation.seed = 1000 + draw;
    const std::vector<Detection> detections = observe(rig.exact, observation);
    const Calibration calibration = solved(rig, detections);
    for (int i = 0; i < n; ++i)
      values[i].push_back(labelledValue(calibration, covariance.labels[i]));
    if (cameraCount != 1) continue;
    for (const Detection& d : detections) {
      std::vector<cv::Point2f> image;
      std::vector<cv::Point3f> object;
      for (const FeaturePoint& f : d.featurePoints) {
        image.emplace_back(f.point.x, f.point.y);
        const Point3& p = rig.truth.targets[0].objectPoints[f.id];
        object.emplace_back(p.x, p.y, p.z);
      }
      imagePoints[draw].push_back(image);
      if (draw == 0) objectPoints.push_back(object);
    }
  }

  std::vector<double> empirical(n);
  for (int i = 0; i < n; ++i) {
    double mean = 0.0;
    for (double v : values[i]) mean += v / kRedraws;
    double squares = 0.0;
    for (double v : values[i]) squares += (v - mean) * (v - mean);
    empirical[i] = std::sqrt(squares / (kRedraws - 1));
    const double predicted = std::sqrt(entry(covariance, i, i));
    const auto& [c, name, k] = covariance.labels[i];
    if (predicted == 0.0) {
      EXPECT_LE(empirical[i], 1e-12 * std::abs(values[i][0])) << "camera " << c << " " << name;
      continue;
    }
    EXPECT_NEAR(predicted / empirical[i], 1.0, 0.15)
        << "camera " << c << " " << name << ": predicted " << predicted << ", empirical "
        << empirical[i];
  }

  if (cameraCount != 1) return;
  // The library's own figures on the same data, for comparison only.
  cv::Mat k = cv::Mat::eye(3, 3, CV_64F);
  const CameraModelBase& truth = *rig.truth.cameras[0].model;
  k.at<double>(0, 0) = k.at<double>(1, 1) = truth.parameter("f");
  k.at<double>(0, 2) = truth.parameter("cx");
  k.at<double>(1, 2) = truth.parameter("cy");
  cv::Mat distortion = cv::Mat::zeros(5, 1, CV_64F);
  std::vector<cv::Mat> rvecs, tvecs;
  cv::Mat deviationsIntrinsics, deviationsExtrinsics, perViewErrors;
  cv::calibrateCamera(
      objectPoints, imagePoints[0], cv::Size(kImage.width, kImage.height), k, distortion, rvecs,
      tvecs, deviationsIntrinsics, deviationsExtrinsics, perViewErrors,
      cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_ZERO_TANGENT_DIST |
          cv::CALIB_FIX_K3,
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-14));
  // OpenCV's order: fx, fy, cx, cy, k1, k2, ...
  const std::vector<std::pair<std::string, int>> compared = {
      {"f", 1}, {"cx", 2}, {"cy", 3}, {"k1", 4}, {"k2", 5}};
  for (const auto& [name, index] : compared) {
    for (int i = 0; i < n; ++i) {
      if (std::get<1>(covariance.labels[i]) != name) continue;
      std::cout << "cv::calibrateCamera stdDeviationsIntrinsics / empirical, " << name << ": "
                << deviationsIntrinsics.at<double>(index) / empirical[i] << " (ours "
                << std::sqrt(entry(covariance, i, i)) / empirical[i] << ")\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs, PredictedSpread, ::testing::Values(1, 2, 4),
                         [](const auto& test) { return std::to_string(test.param) + "Cameras"; });

// The residual of every feature, written from the model's projection and the
// frame chain alone.
Eigen::VectorXd residuals(const Calibration& c, const std::vector<Detection>& detections) {
  std::vector<double> r;
  for (const Detection& d : detections) {
    const Camera& camera = c.cameras[d.cameraId];
    for (const FeaturePoint& f : d.featurePoints) {
      const Point3& x = c.targets[d.targetId].objectPoints[f.id];
      const Point3 inCamera = transformPoint(
          camera.transform, transformPoint(c.poses[d.poseId].transform,
                                           transformPoint(c.targets[d.targetId].transform, x)));
      double u = 0.0, v = 0.0;
      camera.model->project(inCamera.x, inCamera.y, inCamera.z, u, v);
      r.push_back(u - f.point.x);
      r.push_back(v - f.point.y);
    }
  }
  return Eigen::Map<Eigen::VectorXd>(r.data(), r.size());
}

// Addresses of the free values of a calibration: free intrinsics, transforms
// of cameras 1.. (these first, in label order), then every pose.
struct FreeValue {
  double* value;
  int label;  // row of the covariance result, -1 for a nuisance value
};

std::vector<FreeValue> freeValues(Calibration& c) {
  std::vector<FreeValue> free;
  int label = 0;
  for (std::size_t i = 0; i < c.cameras.size(); ++i) {
    CameraModelBase& model = *c.cameras[i].model;
    const std::vector<ParameterInfo> names = model.parameterNames();
    for (int k = 0; k < model.parameterCount(); ++k, ++label) {
      if (model.parameterState(names[k].name) == ParameterState::Free)
        free.push_back({model.parameters() + k, label});
    }
    if (i == 0) continue;
    RotoTranslation& t = c.cameras[i].transform;
    for (double* v : {&t.rotation.rx, &t.rotation.ry, &t.rotation.rz, &t.translation.x,
                      &t.translation.y, &t.translation.z})
      free.push_back({v, label++});
  }
  for (Pose& pose : c.poses) {
    RotoTranslation& t = pose.transform;
    for (double* v : {&t.rotation.rx, &t.rotation.ry, &t.rotation.rz, &t.translation.x,
                      &t.translation.y, &t.translation.z})
      free.push_back({v, -1});
  }
  return free;
}

TEST(CovarianceEstimate, EqualsDenseComputationWithNumericJacobian) {
  const SyntheticRig rig = makeSyntheticRig(smallRig(2, 4));
  const Calibration estimate = solved(rig, rig.detections);
  const CovarianceResult result = estimate.estimateCovariance(rig.detections);
  ASSERT_TRUE(result.succeeded) << result.statusString;

  Calibration c = estimate;
  const std::vector<FreeValue> free = freeValues(c);
  const Eigen::VectorXd r0 = residuals(c, rig.detections);
  Eigen::MatrixXd j(r0.size(), free.size());
  for (std::size_t k = 0; k < free.size(); ++k) {
    double& value = *free[k].value;
    const double start = value;
    const double h = 1e-5 * std::max(1.0, std::abs(start));
    value = start + h;
    const Eigen::VectorXd plus = residuals(c, rig.detections);
    value = start - h;
    const Eigen::VectorXd minus = residuals(c, rig.detections);
    value = start;
    j.col(k) = (plus - minus) / (2.0 * h);
  }
  const Eigen::MatrixXd inverse = (j.transpose() * j).inverse();
  const double factor = r0.squaredNorm() / static_cast<double>(r0.size() - free.size());

  const int n = static_cast<int>(result.labels.size());
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(n, n);
  for (std::size_t a = 0; a < free.size(); ++a) {
    for (std::size_t b = 0; b < free.size(); ++b) {
      if (free[a].label >= 0 && free[b].label >= 0)
        expected(free[a].label, free[b].label) = inverse(a, b) * factor;
    }
  }
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      const double scale = std::sqrt(expected(a, a) * expected(b, b));
      if (scale == 0.0) {
        EXPECT_EQ(entry(result, a, b), 0.0) << a << ", " << b;
        continue;
      }
      EXPECT_NEAR(entry(result, a, b), expected(a, b), 1e-6 * scale) << a << ", " << b;
    }
  }
}

// Labels follow (camera, name, index) with -1 and rx..z for the transforms;
// values that are held fixed or that nothing observes have zero rows.
struct ShapeCase {
  std::string name;
  int cameras;
  std::string model;    // "OpenCV" or a B-spline model for camera 0
  bool fixCamera1;      // every intrinsic of camera 1 fixed
  bool dropLastCamera;  // no detection of the last camera
};

class CovarianceShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CovarianceShape, LabelsAndZeroRows) {
  const ShapeCase& test = GetParam();
  const SyntheticRig rig = makeSyntheticRig(smallRig(test.cameras, 4));
  Calibration calibration = rig.truth;
  std::vector<Detection> detections = rig.detections;
  if (test.model == "CentralBSpline") {
    auto model = std::make_unique<CameraModelCentralBSpline>(kImage);
    const CameraModelBase& truth = *calibration.cameras[0].model;
    model->initializeParameters(truth.parameter("f"), 1.0, truth.parameter("cx"),
                                truth.parameter("cy"), truth.parameter("k1"));
    calibration.cameras[0].model = std::move(model);
  }
  if (test.fixCamera1) {
    CameraModelBase& model = *calibration.cameras[1].model;
    for (const ParameterInfo& p : model.parameterNames())
      model.setParameterState(p.name, ParameterState::Fixed);
  }
  const int last = test.cameras - 1;
  if (test.dropLastCamera) {
    std::vector<Detection> kept;
    for (const Detection& d : detections)
      if (static_cast<int>(d.cameraId) != last) kept.push_back(d);
    detections = kept;
  }
  const CovarianceResult result = calibration.estimateCovariance(detections);
  ASSERT_TRUE(result.succeeded) << result.statusString;

  std::vector<CovarianceLabel> expected;
  for (int c = 0; c < test.cameras; ++c) {
    const std::vector<ParameterInfo> names = calibration.cameras[c].model->parameterNames();
    for (int k = 0; k < static_cast<int>(names.size()); ++k)
      expected.emplace_back(c, names[k].name, k);
    if (c == 0) continue;
    for (const char* name : {"rx", "ry", "rz", "x", "y", "z"}) expected.emplace_back(c, name, -1);
  }
  ASSERT_EQ(result.labels, expected);
  const int n = static_cast<int>(expected.size());
  ASSERT_EQ(result.covarianceMatrix.size.width, n);
  ASSERT_EQ(result.covarianceMatrix.size.height, n);

  int positive = 0;
  for (int i = 0; i < n; ++i) {
    const auto& [c, name, k] = expected[i];
    const CameraModelBase& model = *calibration.cameras[c].model;
    const bool observed = !(test.dropLastCamera && c == last);
    const bool free = observed && (k < 0 || model.parameterState(name) == ParameterState::Free);
    for (int j = 0; j < n; ++j) {
      ASSERT_TRUE(std::isfinite(entry(result, i, j)));
      ASSERT_EQ(entry(result, i, j), entry(result, j, i));
      if (!free) {
        ASSERT_EQ(entry(result, i, j), 0.0) << test.name << " row " << i << " " << name;
      }
    }
    // Spline knots outside the seen part of the image carry nothing to
    // estimate; every other free value has a variance.
    if (free && test.model == "OpenCV") {
      EXPECT_GT(entry(result, i, i), 0.0) << test.name << " camera " << c << " " << name;
    }
    if (free) positive += entry(result, i, i) > 0.0;
  }
  EXPECT_GT(positive, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, CovarianceShape,
    ::testing::Values(ShapeCase{"PartlyFixedIntrinsics", 1, "OpenCV", false, false},
                      ShapeCase{"FixedCamera", 2, "OpenCV", true, false},
                      ShapeCase{"UnobservedCamera", 3, "OpenCV", false, true},
                      ShapeCase{"CentralBSpline", 2, "CentralBSpline", false, false}),
    [](const auto& test) { return test.param.name; });

TEST(CovarianceEstimate, NoDegreesOfFreedomIsAFailure) {
  // One pose, five features: 10 residuals for 5 intrinsics and 6 pose values.
  SyntheticRig rig = makeSyntheticRig(smallRig(1, 1));
  std::vector<Detection> detections = {rig.detections.front()};
  detections[0].featurePoints.resize(5);
  const CovarianceResult result = rig.truth.estimateCovariance(detections);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.statusString, kNoDegreesOfFreedom);
  for (double v : result.covarianceMatrix.pixels) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(result.labels.size(), 18u);
}

// r = A x + B y - b, x wanted (optionally with its second value held by a
// subset manifold), y a nuisance block.
struct Linear {
  Eigen::Matrix<double, 6, 3> a;
  Eigen::Matrix<double, 6, 2> b;
  template <typename T>
  bool operator()(const T* x, const T* y, T* r) const {
    for (int i = 0; i < 6; ++i) {
      r[i] = T(static_cast<double>(i));
      for (int k = 0; k < 3; ++k) r[i] += a(i, k) * x[k];
      for (int k = 0; k < 2; ++k) r[i] += b(i, k) * y[k];
    }
    return true;
  }
};

struct LinearCase {
  std::string name;
  bool nuisanceVisible;  // false: B = 0, the nuisance Hessian is singular
  bool holdSecond;       // x[1] held by a subset manifold
  bool nuisanceInList;   // y listed (localSize 0): no nuisance block remains
};

class ComputeCovariance : public ::testing::TestWithParam<LinearCase> {};

TEST_P(ComputeCovariance, SchurComplementAndLiftOnLinearProblem) {
  const LinearCase& test = GetParam();
  Linear linear;
  linear.a = Eigen::Matrix<double, 6, 3>::Random();
  linear.b = test.nuisanceVisible
                 ? Eigen::Matrix<double, 6, 2>(Eigen::Matrix<double, 6, 2>::Random())
                 : Eigen::Matrix<double, 6, 2>::Zero();
  double x[3] = {0.1, 0.2, 0.3};
  double y[2] = {0.4, 0.5};
  ceres::Problem problem;
  problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Linear, 6, 3, 2>(new Linear(linear)),
                           nullptr, x, y);
  if (test.holdSecond) problem.SetManifold(x, new ceres::SubsetManifold(3, {1}));
  std::vector<CovarianceBlock> blocks = {{x, 3, test.holdSecond ? 2 : 3, 0, 0}};
  if (test.nuisanceInList) blocks.push_back({y, 2, 0, 3, 0});
  const int n = test.nuisanceInList ? 5 : 3;
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Constant(n, n, 7.0);
  std::string status;
  const bool ok = computeCovariance(problem, blocks, covariance, status);

  if (!test.nuisanceVisible && !test.nuisanceInList) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(status, " Could not factor nuisance Hessian.");
    EXPECT_TRUE(covariance.isZero(0.0));
    return;
  }
  ASSERT_TRUE(ok) << status;
  // Columns of the free values of x; y is marginalised unless it was listed,
  // in which case it is simply held at its value.
  std::vector<int> freeX = test.holdSecond ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 2};
  Eigen::MatrixXd ax(6, freeX.size());
  for (std::size_t k = 0; k < freeX.size(); ++k) ax.col(k) = linear.a.col(freeX[k]);
  Eigen::MatrixXd information = ax.transpose() * ax;
  if (!test.nuisanceInList) {
    const Eigen::MatrixXd by = linear.b;
    information -= ax.transpose() * by * (by.transpose() * by).inverse() * by.transpose() * ax;
  }
  const Eigen::MatrixXd reduced = information.inverse();
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(n, n);
  for (std::size_t a = 0; a < freeX.size(); ++a)
    for (std::size_t b = 0; b < freeX.size(); ++b) expected(freeX[a], freeX[b]) = reduced(a, b);
  EXPECT_TRUE(covariance.isApprox(expected, 1e-9)) << covariance << "\n\n" << expected;
}

INSTANTIATE_TEST_SUITE_P(Cases, ComputeCovariance,
                         ::testing::Values(LinearCase{"Marginalised", true, false, false},
                                           LinearCase{"SubsetManifold", true, true, false},
                                           LinearCase{"NoNuisanceBlock", true, true, true},
                                           LinearCase{"SingularNuisance", false, false, false}),
                         [](const auto& test) { return test.param.name; });

TEST(PseudoInverse, AgreesWithCompleteOrthogonalDecomposition) {
  const Eigen::MatrixXd basis = Eigen::MatrixXd::Random(5, 3);
  const Eigen::MatrixXd rankThree = basis * basis.transpose();
  const Eigen::MatrixXd reference =
      Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>(rankThree).pseudoInverse();
  EXPECT_TRUE(pseudoInverse(rankThree, 1e-14).isApprox(reference, 1e-8));

  EXPECT_TRUE(pseudoInverse(Eigen::MatrixXd::Zero(4, 4), 1e-14).isZero(0.0));
  EXPECT_EQ(pseudoInverse(Eigen::MatrixXd(0, 0), 1e-14).size(), 0);
  // A negative direction is dropped, not inverted.
  const Eigen::MatrixXd indefinite = Eigen::Vector2d(2.0, -1.0).asDiagonal();
  EXPECT_TRUE(pseudoInverse(indefinite, 1e-14)
                  .isApprox(Eigen::Vector2d(0.5, 0.0).asDiagonal().toDenseMatrix()));
}

// Memory of the covariance with many poses: the Jacobians are evaluated in
// groups of residual blocks, which must give the result of one group; the
// peak is estimated before anything large is allocated, and a problem whose
// estimate exceeds the limit is refused with the figures.
struct ProblemWithBlocks {
  Calibration calibration;  // the problem points into it
  ceres::Problem problem;
  std::vector<CovarianceBlock> blocks;
  int n = 0;
};

// Two cameras, camera 0 a "CentralBSpline" (384 values, each residual row
// holding all of them in the solver's Jacobian) unless plain.
std::unique_ptr<ProblemWithBlocks> splineProblem(int poses, bool plain = false) {
  auto p = std::make_unique<ProblemWithBlocks>();
  const SyntheticRig rig = makeSyntheticRig(smallRig(2, poses));
  p->calibration = rig.truth;
  if (!plain) {
    auto model = std::make_unique<CameraModelCentralBSpline>(kImage);
    const CameraModelBase& truth = *p->calibration.cameras[0].model;
    model->initializeParameters(truth.parameter("f"), 1.0, truth.parameter("cx"),
                                truth.parameter("cy"), truth.parameter("k1"));
    p->calibration.cameras[0].model = std::move(model);
  }
  std::string message;
  int nFixed = 0;
  EXPECT_TRUE(p->calibration.buildOptimizationProblem(rig.detections, 0, 0.0, 0, p->problem,
                                                      message, nFixed))
      << message;
  int global = 0, local = 0;
  const auto add = [&](double* values, int size) {
    CovarianceBlock entry;
    entry.block = values;
    entry.globalSize = size;
    entry.localSize =
        p->problem.HasParameterBlock(values) ? p->problem.ParameterBlockTangentSize(values) : 0;
    entry.globalOffset = global;
    if (entry.localSize > 0) {
      entry.localOffset = local;
      local += entry.localSize;
    }
    global += size;
    p->blocks.push_back(entry);
  };
  for (std::size_t i = 0; i < p->calibration.cameras.size(); ++i) {
    Camera& camera = p->calibration.cameras[i];
    add(camera.model->parameters(), camera.model->parameterCount());
    if (i == 0) continue;
    add(&camera.transform.rotation.rx, 3);
    add(&camera.transform.translation.x, 3);
  }
  p->n = global;
  return p;
}

TEST(CovarianceMemory, GroupedJacobiansGiveTheResultOfOneGroup) {
  // A well-conditioned rig (the spline's unseen knots would make the
  // comparison one of rounding in a near-null space).
  const auto p = splineProblem(12, true);
  Eigen::MatrixXd whole = Eigen::MatrixXd::Zero(p->n, p->n);
  Eigen::MatrixXd grouped = Eigen::MatrixXd::Zero(p->n, p->n);
  std::string status;
  CovarianceLimits oneGroup;
  oneGroup.memoryBytes = std::uint64_t{1} << 40;
  oneGroup.jacobianEntriesPerChunk = std::uint64_t{1} << 40;
  CovarianceMemoryUsage wholeUsage, groupedUsage;
  ASSERT_TRUE(computeCovariance(p->problem, p->blocks, whole, status, oneGroup, &wholeUsage))
      << status;
  CovarianceLimits small = oneGroup;
  small.jacobianEntriesPerChunk = 5000;
  ASSERT_TRUE(computeCovariance(p->problem, p->blocks, grouped, status, small, &groupedUsage))
      << status;
  EXPECT_EQ(wholeUsage.chunks, 1);
  EXPECT_GT(groupedUsage.chunks, 4);
  EXPECT_LE(groupedUsage.largestChunkEntries, small.jacobianEntriesPerChunk);
  EXPECT_GT(whole.diagonal().maxCoeff(), 0.0);
  for (Eigen::Index i = 0; i < whole.rows(); ++i) {
    for (Eigen::Index j = 0; j < whole.cols(); ++j) {
      EXPECT_NEAR(grouped(i, j), whole(i, j), 1e-9 * std::sqrt(whole(i, i) * whole(j, j)))
          << i << ", " << j;
    }
  }
}

TEST(CovarianceMemory, GrowsPerPoseByTheCouplingOnly) {
  // The spline rig's labelled values and 6 tangent values per pose: per pose
  // the dense coupling and its solve (2 x nc x 6 doubles), where the whole
  // problem's Jacobian took megabytes.
  const auto few = splineProblem(8);
  const auto many = splineProblem(12);
  std::string status;
  CovarianceMemoryUsage fewUsage, manyUsage;
  CovarianceLimits limits;
  limits.memoryBytes = std::uint64_t{1} << 40;
  // Below the regulariser's group (384 x 384 values): every group is then
  // bounded the same way for both.
  limits.jacobianEntriesPerChunk = 100000;
  Eigen::MatrixXd c1 = Eigen::MatrixXd::Zero(few->n, few->n);
  Eigen::MatrixXd c2 = Eigen::MatrixXd::Zero(many->n, many->n);
  ASSERT_TRUE(computeCovariance(few->problem, few->blocks, c1, status, limits, &fewUsage));
  ASSERT_TRUE(computeCovariance(many->problem, many->blocks, c2, status, limits, &manyUsage));
  const double perPose = (static_cast<double>(manyUsage.estimatedBytes) -
                          static_cast<double>(fewUsage.estimatedBytes)) /
                         4.0;  // poses added
  const double nc = 384 + 5 + 6;
  EXPECT_GT(perPose, 0.0);
  EXPECT_LE(perPose, 2.0 * nc * 6 * sizeof(double) * 1.5);
  // 500 poses of a four-camera spline rig stay far below the gigabytes the
  // whole Jacobian took.
  const std::uint64_t rig500 = covarianceMemoryEstimate(4 * 384 + 18, 4 * 384 + 18, 500 * 6,
                                                        CovarianceLimits{}.jacobianEntriesPerChunk);
  EXPECT_LT(rig500, std::uint64_t{512} << 20);
}

TEST(CovarianceMemory, RefusesWhatWouldNotFit) {
  const auto p = splineProblem(4);
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Constant(p->n, p->n, 1.0);
  std::string status;
  CovarianceLimits limits;
  limits.memoryBytes = 1 << 20;
  CovarianceMemoryUsage usage;
  EXPECT_FALSE(computeCovariance(p->problem, p->blocks, covariance, status, limits, &usage));
  EXPECT_GT(usage.estimatedBytes, limits.memoryBytes);
  EXPECT_EQ(usage.chunks, 0);  // nothing was evaluated
  EXPECT_EQ(covariance.cwiseAbs().maxCoeff(), 0.0);
  EXPECT_EQ(status, covarianceMemoryMessage(usage.estimatedBytes, limits.memoryBytes));
  EXPECT_EQ(status.rfind(" Covariance not estimated: it needs about ", 0), 0u) << status;
  EXPECT_NE(status.find("MB of memory, more than the 1 MB available."), std::string::npos)
      << status;
}

}  // namespace

namespace {

// A correlation matrix R (unit diagonal) scaled by D = diag(1e-4 .. 1e8), as
// rational coefficients next to pixel-sized focal lengths give: A = D R D has
// eigenvalues 24 orders apart, so a threshold on them drops well-determined
// directions, while A⁻¹ = D⁻¹ R⁻¹ D⁻¹ (R⁺ for a singular R) is known.
TEST(ScaledPseudoInverse, RankOfTheCorrelationsNotOfTheUnits) {
  constexpr int kSize = 6;
  const Eigen::VectorXd d = (Eigen::VectorXd(kSize) << 1e-4, 1e8, 3.0, 1e6, 2e-3, 1e2).finished();
  for (const bool singular : {false, true}) {
    Eigen::MatrixXd b = Eigen::MatrixXd::Random(kSize, singular ? kSize - 1 : kSize + 2);
    Eigen::MatrixXd r = b * b.transpose();
    const Eigen::VectorXd s = r.diagonal().cwiseSqrt().cwiseInverse();
    r = s.asDiagonal() * r * s.asDiagonal();
    const Eigen::MatrixXd a = d.asDiagonal() * r * d.asDiagonal();
    const Eigen::MatrixXd rInverse =
        Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>(r).pseudoInverse();
    const Eigen::VectorXd dInverse = d.cwiseInverse();
    const Eigen::MatrixXd expected = dInverse.asDiagonal() * rInverse * dInverse.asDiagonal();
    const Eigen::MatrixXd scaled = scaledPseudoInverse(a, kPseudoInverseThreshold);
    for (int i = 0; i < kSize; ++i) {
      for (int j = 0; j < kSize; ++j) {
        EXPECT_NEAR(scaled(i, j), expected(i, j),
                    1e-6 * std::sqrt(std::abs(expected(i, i) * expected(j, j))))
            << (singular ? "singular " : "") << i << ", " << j;
      }
    }
    // The unscaled decision loses the directions of the smallest units.
    const Eigen::MatrixXd unscaled = pseudoInverse(a, kPseudoInverseThreshold);
    EXPECT_LT(unscaled(0, 0), 0.5 * expected(0, 0));
  }
  // No information on a value: its row and column are zero.
  Eigen::MatrixXd partly = Eigen::Vector3d(4.0, 0.0, 1e10).asDiagonal();
  const Eigen::MatrixXd inverse = scaledPseudoInverse(partly, kPseudoInverseThreshold);
  EXPECT_DOUBLE_EQ(inverse(0, 0), 0.25);
  EXPECT_EQ(inverse(1, 1), 0.0);
  EXPECT_DOUBLE_EQ(inverse(2, 2), 1e-10);
}

}  // namespace
