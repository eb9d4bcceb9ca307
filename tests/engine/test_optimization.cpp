// The optimisation run on synthetic rigs with known answers: unbiased
// recovery, the residual level noise predicts, agreement with
// cv::calibrateCamera, robustness to gross outliers.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/Optimization.h"
#include "model/CameraModelBase.h"
#include "support/SyntheticRig.h"

namespace {

using namespace libQuorvel;
using namespace quorvel::test;

// Noise per image axis in pixels. The rig, the repeated draws and the expected residual level all
// use it, so they have to keep sharing this constant.
constexpr double kSigma = 0.3;
const ImageSize kImage{1280, 960};
// These names select the values to compare and their number enters the count of free values p
// below, so the list has to match what the model leaves free.
const std::vector<std::string> kFreeIntrinsics = {"f", "cx", "cy", "k1", "k2"};

// The function tolerance is far below the differences checked here, the finest being 1e-6 relative
// on the rpe, so that an early stop does not pass for a disagreement.
OptimizationOptions tightOptions() {
  OptimizationOptions options;
  options.maxIterations = 200;
  options.functionTolerance = 1e-14;
  options.onlyDecreasingSteps = true;
  return options;
}

// The noise level set here goes into rig.detections. Tests that need several draws leave those
// aside and call observe on rig.exact.
SyntheticRigSettings rigSettings(int cameras, int poses, int rows, int cols) {
  SyntheticRigSettings settings;
  settings.cameras = sideBySideRig(cameras, makeOpenCvCamera(kImage, 1100.0));
  settings.targets = {planarTarget(rows, cols, 0.03)};
  settings.poses = poses;
  settings.observation.noiseSigma = kSigma;
  return settings;
}

struct Sample {
  double mean = 0.0;
  double standardError = 0.0;
};

// The standard error is that of the mean: the variance with n - 1, divided by n again. For 1, 2
// and 3 the mean is 2, the squares sum to 2, and the result is sqrt(2 / 2 / 3) = 0.577. At least
// two values are needed, as one makes it 0 / 0.
Sample summarise(const std::vector<double>& values) {
  const double n = static_cast<double>(values.size());
  Sample s;
  for (double v : values) s.mean += v / n;
  double squares = 0.0;
  for (double v : values) squares += (v - s.mean) * (v - s.mean);
  s.standardError = std::sqrt(squares / (n - 1.0) / n);
  return s;
}

// Measured about zero and not about the mean, so a bias counts as well as the spread. An empty
// list yields NaN.
double rms(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v * v;
  return std::sqrt(sum / values.size());
}

// Over repeated noise draws on one rig, each intrinsic and each rig transform
// value is recovered with a mean error that noise explains.
class UnbiasedRecovery : public ::testing::TestWithParam<int> {};

TEST_P(UnbiasedRecovery, MeanErrorsWithinThreeStandardErrors) {
  constexpr int kDraws = 20;
  const int cameraCount = GetParam();
  // The rig is built once, so the draws differ in noise and starting point but not in geometry.
  const SyntheticRig rig = makeSyntheticRig(rigSettings(cameraCount, 10, 6, 9));

  // errors[name] holds one value per draw; names carry the camera index.
  std::map<std::string, std::vector<double>> errors;
  for (int draw = 0; draw < kDraws; ++draw) {
    ObservationSettings observation;
    observation.noiseSigma = kSigma;
    // Noise seeds run from 100 to 119 and start seeds from 200 to 219, which makes the draws
    // repeatable and keeps the two ranges apart.
    observation.seed = 100 + draw;
    const std::vector<Detection> detections = observe(rig.exact, observation);
    Perturbation perturbation;
    perturbation.seed = 200 + draw;
    Calibration calibration = perturbCalibration(rig.truth, perturbation);
    const OptimizationResult result =
        calibration.optimizeCalibration(detections, tightOptions(), {});
    ASSERT_TRUE(result.converged) << result.status;
    for (int c = 0; c < cameraCount; ++c) {
      const CameraModelBase& estimate = *calibration.cameras[c].model;
      const CameraModelBase& truth = *rig.truth.cameras[c].model;
      for (const std::string& name : kFreeIntrinsics)
        errors[std::to_string(c) + name].push_back(estimate.parameter(name) -
                                                   truth.parameter(name));
      const RotoTranslation& e = calibration.cameras[c].transform;
      const RotoTranslation& t = rig.truth.cameras[c].transform;
      // Camera 0 is the reference of the rig. Its transform errors would all be zero, and so would
      // their standard error, and the strict comparison 0 < 0 below would fail.
      if (c == 0) continue;
      const std::vector<std::pair<std::string, double>> transform = {
          {"rx", e.rotation.rx - t.rotation.rx},    {"ry", e.rotation.ry - t.rotation.ry},
          {"rz", e.rotation.rz - t.rotation.rz},    {"x", e.translation.x - t.translation.x},
          {"y", e.translation.y - t.translation.y}, {"z", e.translation.z - t.translation.z}};
      // Keys look like "1rx". The check below strips exactly one character to get the quantity, so
      // this scheme holds for up to ten cameras.
      for (const auto& [name, error] : transform) errors[std::to_string(c) + name].push_back(error);
    }
  }
  for (const auto& [name, values] : errors) {
    const Sample s = summarise(values);
    EXPECT_LT(std::abs(s.mean), 3.0 * s.standardError) << name << " mean " << s.mean;
    // The errors are those of noise, not of a start that was never left.
    const std::string quantity = name.substr(1);
    // These three are in pixels, so the 2.0 pixel bound applies to them and not to the distortion
    // or transform values.
    if (quantity == "f" || quantity == "cx" || quantity == "cy") {
      EXPECT_LT(rms(values), 2.0) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs, UnbiasedRecovery, ::testing::Values(1, 2, 4),
                         [](const auto& test) { return std::to_string(test.param) + "Cameras"; });

// With p free values and m residuals the expected per-point RMS residual at
// the optimum is sigma * sqrt(2) * sqrt(1 - p / m).
TEST(OptimizationRun, RpeMatchesNoiseLevelOnLargeProblem) {
  constexpr int kCameras = 2;
  constexpr int kPoses = 40;
  const SyntheticRig rig = makeSyntheticRig(rigSettings(kCameras, kPoses, 11, 12));
  // At full visibility there are 2 * 40 * 132 = 10560 features, so nearly all must be seen. A
  // large count keeps the random spread of the rpe near half a percent, well inside the 2 percent
  // allowed below.
  ASSERT_GE(rig.featureCount(), 10000u);
  Calibration calibration = perturbCalibration(rig.truth, Perturbation{});
  const OptimizationResult result =
      calibration.optimizeCalibration(rig.detections, tightOptions(), {});
  ASSERT_TRUE(result.converged);
  // Five intrinsics per camera, six values for each camera but the first, and six per pose: 10 + 6
  // + 240 = 256. With all 10560 features m is 21120, and the expected value is 0.4243 * sqrt(1 -
  // 256 / 21120), about 0.422.
  const double p = kCameras * kFreeIntrinsics.size() + 6.0 * (kCameras - 1) + 6.0 * kPoses;
  const double m = 2.0 * rig.featureCount();
  const double expected = kSigma * std::sqrt(2.0) * std::sqrt(1.0 - p / m);
  EXPECT_NEAR(result.rpe, expected, 0.02 * expected);
}

// The same free subset in both: f (fx = fy), cx, cy, k1, k2; tangential terms
// and k3 held at zero. Both use pixel centres at integer coordinates. The RMS
// of both is sqrt(sum over points of |projected - observed|^2 / points).
TEST(OptimizationRun, OpenCvModelAgreesWithCalibrateCamera) {
  const SyntheticRig rig = makeSyntheticRig(rigSettings(1, 15, 6, 9));
  Calibration calibration = perturbCalibration(rig.truth, Perturbation{});

  std::vector<std::vector<cv::Point3f>> objectPoints;
  std::vector<std::vector<cv::Point2f>> imagePoints;
  // With one camera and one target each detection is one view, so it becomes one pair of point
  // lists.
  for (const Detection& d : rig.detections) {
    objectPoints.emplace_back();
    imagePoints.emplace_back();
    for (const FeaturePoint& feature : d.featurePoints) {
      const Point3& p = rig.truth.targets[0].objectPoints[feature.id];
      objectPoints.back().emplace_back(p.x, p.y, p.z);
      imagePoints.back().emplace_back(feature.point.x, feature.point.y);
    }
  }
  // OpenCV is started from the perturbed f, cx and cy. They have to be read before
  // optimizeCalibration runs, since that call overwrites them.
  const CameraModelBase& start = *calibration.cameras[0].model;
  cv::Matx33d K(start.parameter("f"), 0.0, start.parameter("cx"), 0.0, start.parameter("f"),
                start.parameter("cy"), 0.0, 0.0, 1.0);
  cv::Mat K_mat(K);
  cv::Mat distortion = cv::Mat::zeros(5, 1, CV_64F);
  std::vector<cv::Mat> rvecs, tvecs;
  // CALIB_FIX_ASPECT_RATIO keeps fx / fy at the ratio of the guess, which is 1 because both
  // entries were set to f.
  const int flags = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                    cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3;
  const double openCvRms = cv::calibrateCamera(
      objectPoints, imagePoints, cv::Size(kImage.width, kImage.height), K_mat, distortion, rvecs,
      tvecs, flags, cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-15));

  const OptimizationResult result =
      calibration.optimizeCalibration(rig.detections, tightOptions(), {});
  ASSERT_TRUE(result.converged);
  const CameraModelBase& ours = *calibration.cameras[0].model;
  EXPECT_NEAR(ours.parameter("f"), K_mat.at<double>(0, 0), 1e-3);
  EXPECT_NEAR(ours.parameter("cx"), K_mat.at<double>(0, 2), 1e-3);
  EXPECT_NEAR(ours.parameter("cy"), K_mat.at<double>(1, 2), 1e-3);
  // OpenCV orders the distortion as k1, k2, p1, p2, k3, so k1 and k2 are entries 0 and 1.
  EXPECT_NEAR(ours.parameter("k1"), distortion.at<double>(0), 1e-5);
  EXPECT_NEAR(ours.parameter("k2"), distortion.at<double>(1), 1e-5);
  EXPECT_NEAR(result.rpe, openCvRms, 1e-6 * openCvRms);
}

// A few gross errors under the Huber loss cost little more accuracy than the
// same features without them under plain least squares.
TEST(OptimizationRun, HuberLossContainsGrossOutliers) {
  constexpr int kDraws = 20;
  const SyntheticRig rig = makeSyntheticRig(rigSettings(1, 15, 6, 9));
  std::vector<double> cleanF, cleanPP, robustF, robustPP;
  for (int draw = 0; draw < kDraws; ++draw) {
    ObservationSettings observation;
    observation.noiseSigma = kSigma;
    observation.seed = 300 + draw;
    const std::vector<Detection> clean = observe(rig.exact, observation);
    // The seed stays the same as for the clean set; only the outlier fraction changes between the
    // two calls.
    observation.outlierFraction = 0.02;
    std::vector<std::vector<bool>> marks;
    const std::vector<Detection> corrupted = observe(rig.exact, observation, &marks);
    std::size_t outliers = 0;
    for (const auto& m : marks) outliers += std::count(m.begin(), m.end(), true);
    // A draw without outliers would say nothing about the robust loss, so it stops the test.
    ASSERT_GT(outliers, 0u);

    // Both runs start from the same default perturbation, so their results differ only through the
    // detections and the loss. A failed ASSERT inside the lambda leaves the lambda alone, and that
    // draw then adds no errors to the lists.
    const auto solve = [&](const std::vector<Detection>& detections, int loss,
                           std::vector<double>& fErrors, std::vector<double>& ppErrors) {
      Calibration calibration = perturbCalibration(rig.truth, Perturbation{});
      OptimizationOptions options = tightOptions();
      options.lossFunction = loss;
      // The Huber loss turns from quadratic to linear at this residual size. Ordinary residuals,
      // with an rms length near 0.42 pixels, mostly stay in the quadratic part.
      options.lossParameter = 1.0;
      ASSERT_TRUE(calibration.optimizeCalibration(detections, options, {}).converged);
      const CameraModelBase& e = *calibration.cameras[0].model;
      const CameraModelBase& t = *rig.truth.cameras[0].model;
      fErrors.push_back(e.parameter("f") - t.parameter("f"));
      ppErrors.push_back(
          std::hypot(e.parameter("cx") - t.parameter("cx"), e.parameter("cy") - t.parameter("cy")));
    };
    solve(clean, 0, cleanF, cleanPP);
    solve(corrupted, kLossHuber, robustF, robustPP);
  }
  // Outliers may raise the rms error over the 20 draws by at most a fifth.
  EXPECT_LE(rms(robustF), 1.2 * rms(cleanF));
  EXPECT_LE(rms(robustPP), 1.2 * rms(cleanPP));
}

}  // namespace
