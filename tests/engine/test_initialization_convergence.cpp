// Initialisation followed by the optimisation: from noisy pinhole rigs and
// from noise-free fisheye views the refinement reaches the truth, and a
// stereo rig agrees with cv::stereoCalibrate on the same features.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>

#include "engine/Initialization.h"
#include "engine/Optimization.h"
#include "model/CameraModels.h"
#include "support/InitializationScenes.h"

namespace libQuorvel {
namespace {

using quorvel::test::RigScene;

// The tests in this file all refine with these options, so a change here moves every one of them
// at once.
OptimizationOptions refinement() {
  OptimizationOptions options;
  options.maxIterations = 100;
  options.numThreads = 2;
  return options;
}

// Frees "ar" in each camera so that f and ar are estimated separately. It has to run before the
// initialisation and the refinement. The scenes have their own fx and fy, and the checks against
// fy / fx, or against an OpenCV run that estimates both focal lengths, need a free ratio.
void freeAspectRatio(RigScene& scene) {
  for (Camera& camera : scene.calibration.cameras) {
    camera.model->setParameterState("ar", ParameterState::Free);
  }
}

// The method number goes straight to initializeCalibration. The name becomes part of the test
// name, so it has to be unique and free of spaces and punctuation.
struct NoisyCase {
  const char* name;
  int method;
  int cameras;
  int targets;
};

class NoisyRig : public ::testing::TestWithParam<NoisyCase> {};

TEST_P(NoisyRig, OptimisationFromTheInitialisationReachesTheTruth) {
  const NoisyCase& c = GetParam();
  quorvel::test::RigSpec spec{c.cameras, c.targets, 12};
  // This value also sets the pass mark for the reprojection error below: 1.05 * 1.4142 * 0.3 is
  // about 0.445 pixels.
  spec.noise = 0.3;
  spec.seed = 5;
  RigScene scene = quorvel::test::makeRigScene(spec);
  freeAspectRatio(scene);
  const InitializationResult init =
      initializeCalibration(scene.calibration, scene.detections, c.method);
  // The refinement starts from what the initialisation wrote into the same calibration, so a
  // failed start ends the test here instead of showing up later as a poor optimum.
  ASSERT_TRUE(init.success) << init.status;
  const OptimizationResult result =
      scene.calibration.optimizeCalibration(scene.detections, refinement(), nullptr);
  ASSERT_TRUE(result.converged) << result.status;
  // The rms length of a 2D residual of sigma per axis is sigma * sqrt(2).
  EXPECT_LT(result.rpe, 1.05 * std::sqrt(2.0) * spec.noise);
  for (std::size_t u = 0; u < scene.intrinsics.size(); ++u) {
    const CameraModelBase& model = *scene.calibration.cameras[u].model;
    const quorvel::test::PinholeIntrinsics& truth = scene.intrinsics[u];
    // The bound on f is relative, 0.2 percent of fx, while those on the principal point are in
    // pixels. The model stores fy as the ratio ar, hence the comparison with fy / fx.
    EXPECT_NEAR(model.parameter("f"), truth.fx, 2e-3 * truth.fx) << "camera " << u;
    EXPECT_NEAR(model.parameter("ar"), truth.fy / truth.fx, 2e-3) << "camera " << u;
    EXPECT_NEAR(model.parameter("cx"), truth.cx, 1.5) << "camera " << u;
    EXPECT_NEAR(model.parameter("cy"), truth.cy, 1.5) << "camera " << u;
    EXPECT_LT(
        quorvel::test::rotationDifference(scene.calibration.cameras[u].transform, scene.cameras[u]),
        2e-3);
    EXPECT_LT(quorvel::test::translationDifference(scene.calibration.cameras[u].transform,
                                                   scene.cameras[u]),
              2e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, NoisyRig,
                         ::testing::Values(NoisyCase{"homography", 0, 2, 2},
                                           NoisyCase{"vanishingPoints", 1, 2, 2},
                                           NoisyCase{"homographyFourCameras", 0, 4, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(TsaiThenOptimisation, OneNoisyPoseReachesTheTruth) {
  quorvel::test::RigSpec spec{1, 1, 1};
  spec.noise = 0.2;
  RigScene scene = quorvel::test::makeRigScene(spec);
  // One planar view fixes only the focal length: hold the principal point.
  CameraModelBase& model = *scene.calibration.cameras[0].model;
  // With one pose the distortion terms would trade off against f as well, so k1 and k2 are held
  // along with the principal point.
  model.setParameterState("cx", ParameterState::Fixed);
  model.setParameterState("cy", ParameterState::Fixed);
  model.setParameterState("k1", ParameterState::Fixed);
  model.setParameterState("k2", ParameterState::Fixed);
  // A held parameter keeps whatever error it starts with, and f would shift to make up for it, so
  // the fixed principal point is set to the scene's true value.
  model.setParameter("cx", scene.intrinsics[0].cx);
  model.setParameter("cy", scene.intrinsics[0].cy);
  const InitializationResult init =
      initializeCalibration(scene.calibration, scene.detections, kInitializationTsai);
  ASSERT_TRUE(init.success) << init.status;
  const OptimizationResult result =
      scene.calibration.optimizeCalibration(scene.detections, refinement(), nullptr);
  ASSERT_TRUE(result.converged);
  // f is read through the reference taken before both stages, which relies on them updating the
  // model in place.
  EXPECT_NEAR(model.parameter("f"), scene.intrinsics[0].fx, 5e-3 * scene.intrinsics[0].fx);
}

TEST(FisheyeThenOptimisation, ConvergesForTheOpenCvFisheyeModel) {
  // At 180 degrees the outermost rays lie 90 degrees off the axis, where a pinhole projection has
  // no finite image point.
  for (const double fieldOfView : {100.0, 140.0, 180.0}) {
    const quorvel::test::FisheyeViews views = quorvel::test::makeFisheyeViews(fieldOfView, 8, 3);
    Calibration calibration;
    Camera camera;
    camera.model = std::make_unique<CameraModelOpenCVFisheye>(views.size);
    calibration.cameras.push_back(std::move(camera));
    Target target;
    // The ids in the views index this grid, so its size and spacing have to match the grid the
    // views were made from.
    target.objectPoints = quorvel::test::planarGrid(11, 15, 0.1);
    calibration.targets.push_back(target);
    calibration.poses.resize(views.object.size());
    std::vector<Detection> detections;
    for (std::size_t k = 0; k < views.object.size(); ++k) {
      // Only poseId is set; the single camera and the single target rely on the default ids of
      // Detection.
      Detection detection;
      detection.poseId = k;
      for (std::size_t j = 0; j < views.ids[k].size(); ++j) {
        // The id comes from views.ids and not from j, so a view need not hold every grid point.
        detection.featurePoints.push_back({views.image[k][j], views.ids[k][j]});
      }
      detections.push_back(detection);
    }
    const InitializationResult init =
        initializeCalibration(calibration, detections, kInitializationFisheye);
    ASSERT_TRUE(init.success) << init.status;
    const OptimizationResult result =
        calibration.optimizeCalibration(detections, refinement(), nullptr);
    ASSERT_TRUE(result.converged) << fieldOfView;
    const CameraModelBase& model = *calibration.cameras[0].model;
    EXPECT_NEAR(model.parameter("f"), views.f, 1e-6 * views.f) << fieldOfView;
    EXPECT_NEAR(model.parameter("cx"), 511.5, 1e-5) << fieldOfView;
    EXPECT_NEAR(model.parameter("k1"), 0.0, 1e-7) << fieldOfView;
    EXPECT_LT(result.rpe, 1e-6) << fieldOfView;
  }
}

TEST(StereoRig, AgreesWithOpenCvStereoCalibration) {
  quorvel::test::RigSpec spec{2, 1, 15};
  spec.noise = 0.2;
  spec.seed = 8;
  RigScene scene = quorvel::test::makeRigScene(spec);
  freeAspectRatio(scene);
  ASSERT_TRUE(initializeCalibration(scene.calibration, scene.detections, 0).success);
  ASSERT_TRUE(
      scene.calibration.optimizeCalibration(scene.detections, refinement(), nullptr).converged);

  // The same features for OpenCV: one pair of point lists per pose.
  std::vector<std::vector<cv::Point3f>> object(spec.poses);
  std::vector<std::vector<cv::Point2f>> image0(spec.poses), image1(spec.poses);
  // Lists are grouped by poseId, and the object points are filled from camera 0 alone. This relies
  // on both cameras listing the same features in the same order, because OpenCV pairs the three
  // lists by position.
  for (const Detection& d : scene.detections) {
    auto& image = d.cameraId == 0 ? image0[d.poseId] : image1[d.poseId];
    for (const FeaturePoint& feature : d.featurePoints) {
      image.emplace_back(static_cast<float>(feature.point.x), static_cast<float>(feature.point.y));
      if (d.cameraId == 0) {
        const Point3& p = scene.calibration.targets[0].objectPoints[feature.id];
        // Without an intrinsic guess cv::calibrateCamera needs a planar target with z = 0.
        object[d.poseId].emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f);
      }
    }
  }
  const cv::Size size(1280, 960);
  const int flags = cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3;
  cv::Mat K0, D0, K1, D1, R, T, E, F;
  std::vector<cv::Mat> rvecs, tvecs;
  // The single-camera runs supply the starting intrinsics. Passing explicit flags replaces the
  // default CALIB_FIX_INTRINSIC of stereoCalibrate, so it refines the intrinsics together with R
  // and T, as the joint optimisation does.
  cv::calibrateCamera(object, image0, size, K0, D0, rvecs, tvecs, flags);
  cv::calibrateCamera(object, image1, size, K1, D1, rvecs, tvecs, flags);
  cv::stereoCalibrate(
      object, image0, image1, K0, D0, K1, D1, size, R, T, E, F,
      flags | cv::CALIB_USE_INTRINSIC_GUESS,
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12));
  cv::Vec3d r;
  // R becomes a rotation vector so that it can be compared with rx, ry and rz one by one. R and T
  // map camera 0 coordinates to camera 1, which is what the transform of camera 1 holds when
  // camera 0 is the reference.
  cv::Rodrigues(R, r);
  const RotoTranslation& ours = scene.calibration.cameras[1].transform;
  EXPECT_NEAR(ours.rotation.rx, r[0], 1e-4);
  EXPECT_NEAR(ours.rotation.ry, r[1], 1e-4);
  EXPECT_NEAR(ours.rotation.rz, r[2], 1e-4);
  EXPECT_NEAR(ours.translation.x, T.at<double>(0), 1e-4);
  EXPECT_NEAR(ours.translation.y, T.at<double>(1), 1e-4);
  EXPECT_NEAR(ours.translation.z, T.at<double>(2), 1e-4);
}

}  // namespace
}  // namespace libQuorvel
