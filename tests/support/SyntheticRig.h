// Synthetic calibration problems with known answers: cameras with known
// models and rig transforms look at planar targets from tilted poses that keep
// every target point in front of every camera and inside its image; the
// detections are the exact projections plus Gaussian noise, optionally with
// gross outliers and missing features.
//
// Typical use:
//   SyntheticRigSettings settings;
//   settings.cameras = sideBySideRig(2, makeOpenCvCamera({1280, 960}, 1000.0));
//   settings.targets = {planarTarget(9, 6, 0.03)};
//   SyntheticRig rig = makeSyntheticRig(settings);
//   Calibration start = perturbCalibration(rig.truth, Perturbation{});
//   start.optimizeCalibration(rig.detections, options, {});
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "model/Types.h"

namespace quorvel::test {

// A planar grid target of rows x cols points: id = r * cols + c at
// (c * spacing, r * spacing, 0), identity transform, refIdx = cols - 1.
libQuorvel::Target planarTarget(int rows, int cols, double spacing);

// An "OpenCV" camera at the rig origin: focal length f, principal point
// (cx, cy) (the image centre when negative) and radial k1, k2; the model's
// default parameter states (f, cx, cy, k1, k2 free).
libQuorvel::Camera makeOpenCvCamera(libQuorvel::ImageSize size, double f, double k1 = -0.1,
                                    double k2 = 0.05, double cx = -1.0, double cy = -1.0);

// The "OpenCV" model's intrinsics in calib3d's form: the camera matrix (fy =
// ar * f) and the distortion coefficients (k1, k2, p1, p2, k3).
cv::Matx33d calib3dCameraMatrix(const libQuorvel::CameraModelBase& model);
std::vector<double> calib3dDistortion(const libQuorvel::CameraModelBase& model);

// count copies of the camera on a horizontal line, baseline apart, each yawed
// by yaw radians more than the last towards -x so the views overlap.
std::vector<libQuorvel::Camera> sideBySideRig(int count, const libQuorvel::Camera& camera,
                                              double baseline = 0.1, double yaw = -0.05);

// How the detected positions differ from the exact projections.
struct ObservationSettings {
  double noiseSigma = 0.3;       // Gaussian noise per coordinate, pixels
  double outlierFraction = 0.0;  // share of features moved by a gross error
  double outlierMin = 5.0;       // gross error length range, pixels
  double outlierMax = 50.0;
  double missingFraction = 0.0;  // share of features left out
  unsigned seed = 1;
};

struct SyntheticRigSettings {
  std::vector<libQuorvel::Camera> cameras;  // true models and rig-to-camera transforms
  std::vector<libQuorvel::Target> targets;  // true points and transforms into target 0's frame
  int poses = 20;
  double maxTilt = 0.6;  // largest tilt of the targets about their x and y axes, radians
  double maxRoll = 0.4;  // largest in-plane rotation, radians
  double minFill = 0.4;  // share of the smaller image side the targets span, per pose
  double maxFill = 0.8;
  double marginPixels = 10.0;  // every projection at least this far inside the image
  double centreSpread = 0.25;  // target centres within this share of the image around its centre
  // Wide lenses: the target centre's direction comes from the true model's
  // unprojection of the drawn pixel (not a pinhole of the axial focal length),
  // and the target first turns to face the camera, then tilts and rolls, so
  // targets near the rim are not seen edge-on.
  bool targetsFaceCamera = false;
  // When positive, every target point's ray lies within this angle of the
  // optical axis (radians), for models whose field ends there.
  double maxIncidence = 0.0;
  unsigned seed = 1;  // of the poses; the observations have their own seed
  ObservationSettings observation;
};

struct SyntheticRig {
  libQuorvel::Calibration truth;                  // initialised, not optimised
  std::vector<libQuorvel::Detection> exact;       // one per pose, camera and target
  std::vector<libQuorvel::Detection> detections;  // exact plus the observation errors
  std::vector<std::vector<bool>> outliers;        // per detection and feature of detections

  std::size_t featureCount() const;
};

// Throws std::runtime_error when no valid pose is found for the cameras.
SyntheticRig makeSyntheticRig(const SyntheticRigSettings& settings);

// The exact detections with observation errors; outliers, when given, marks
// the features that carry a gross error.
std::vector<libQuorvel::Detection> observe(const std::vector<libQuorvel::Detection>& exact,
                                           const ObservationSettings& settings,
                                           std::vector<std::vector<bool>>* outliers = nullptr);

// How far a start value lies from the truth (standard deviations).
struct Perturbation {
  double focal = 0.02;          // relative, on "f"
  double principalPoint = 5.0;  // pixels, on "cx" and "cy"
  bool zeroDistortion = true;   // other free intrinsics start at 0, else at the truth
  double rotation = 0.01;       // radians, per component
  double translation = 0.005;   // target units, per component
  unsigned seed = 7;
};

// A start for the optimiser: the free intrinsics, the transforms of cameras
// 1.. and targets 1.. and all poses disturbed; camera 0's and target 0's
// transforms (the gauge) and the target points kept.
libQuorvel::Calibration perturbCalibration(const libQuorvel::Calibration& truth,
                                           const Perturbation& perturbation);

}  // namespace quorvel::test
