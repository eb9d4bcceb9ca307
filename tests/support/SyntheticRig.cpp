/*
 * Builds calibration problems by working backwards from a known rig. makeSyntheticRig draws random
 * poses from camera 0's point of view and keeps a pose once viewPose has projected every target
 * point into every camera's image. The exact projections then go through observe, which adds
 * noise, gross errors and gaps, while perturbCalibration turns the truth into a displaced start
 * value. Camera, pose and target ids are indices into the truth's vectors throughout, so these
 * must keep their order. Each random stage has its own seed and generator, so results repeat for
 * equal settings.
 */
#include "support/SyntheticRig.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/models/CameraModelOpenCV.h"
#include "support/InitializationScenes.h"

namespace quorvel::test {

using namespace libQuorvel;

namespace {

// The limit applies to each pose separately, not to the whole rig.
constexpr int kPoseTries = 5000;
constexpr double kFocalProbe = 1e-3;  // normalised offset for the focal-length estimate

// The pixel distance per unit of x/z near the optical axis.
double focalEstimate(const CameraModelBase& model) {
  double u0 = 0.0, v0 = 0.0, u1 = 0.0, v1 = 0.0;
  model.project(0.0, 0.0, 1.0, u0, v0);
  model.project(kFocalProbe, 0.0, 1.0, u1, v1);
  // Subtracting the axis pixel removes the principal point. With a focal length of 1000 the probe
  // lands 1 pixel to the right, and 1 / 1e-3 gives 1000 again.
  return (u1 - u0) / kFocalProbe;
}

// pixel holds the start of a model's projection search on entry (a pixel
// near the answer) and the projection on return.
bool projectsInside(const CameraModelBase& model, const Point3& p, double margin,
                    double maxIncidence, Point2& pixel) {
  // Written as a negated comparison so that a NaN depth is rejected too.
  if (!(p.z > 0.0)) return false;
  // The angle between ray and optical axis; a limit of 0 switches the test off.
  if (maxIncidence > 0.0 && std::atan2(std::hypot(p.x, p.y), p.z) > maxIncidence) return false;
  if (!model.project(p.x, p.y, p.z, pixel.x, pixel.y)) return false;
  const ImageSize& size = model.imageSize;
  // Pixel coordinates run from 0 to size - 1: with width 1280 and margin 10, x must lie in [10,
  // 1269]. A NaN pixel fails the comparisons and counts as outside.
  return pixel.x >= margin && pixel.y >= margin && pixel.x <= size.width - 1 - margin &&
         pixel.y <= size.height - 1 - margin;
}

// The rotation that turns the optical axis (0, 0, 1) onto the direction d.
Point3 facingRotation(const Point3& d) {
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const Point3 axis{-d.y / length, d.x / length, 0.0};  // (0, 0, 1) x d / |d|
  const double sine = std::hypot(axis.x, axis.y);
  // The axis has no direction when d lies along z, and dividing by the sine would give NaN. The
  // caller passes only rays with z > 0, so this case means straight ahead and needs no turn.
  if (!(sine > 0.0)) return {0.0, 0.0, 0.0};
  // Axis times angle: d = (1, 0, 1) gives the axis (0, 0.707, 0) and a turn of pi/4 about y.
  return axis * (std::atan2(sine, d.z / length) / sine);
}

// All target points in target 0's frame.
std::vector<Point3> commonFramePoints(const std::vector<Target>& targets) {
  std::vector<Point3> points;
  for (const Target& target : targets) {
    for (const Point3& p : target.objectPoints)
      points.push_back(transformPoint(target.transform, p));
  }
  return points;
}

// Projections of every target's points at this pose, one detection per camera
// and target; false when any point falls outside any image.
// start is the first search start of every camera's projections; each
// further point starts at its neighbour's pixel.
bool viewPose(const SyntheticRigSettings& settings, const RotoTranslation& pose, Id poseId,
              const Point2& start, std::vector<Detection>& out) {
  // Collected locally so that a pose rejected halfway leaves out untouched.
  std::vector<Detection> views;
  for (std::size_t c = 0; c < settings.cameras.size(); ++c) {
    const Camera& camera = settings.cameras[c];
    // The right-hand transform acts first: target 0's frame to the rig, then the rig to this
    // camera. The target's own transform is put in front of both below.
    const RotoTranslation chainToCamera = compose(camera.transform, pose);
    for (std::size_t k = 0; k < settings.targets.size(); ++k) {
      const Target& target = settings.targets[k];
      const RotoTranslation chain = compose(chainToCamera, target.transform);
      Detection detection;
      detection.cameraId = c;
      detection.poseId = poseId;
      detection.targetId = k;
      // Each target starts afresh, because the last point of the previous target may be far away
      // in the image.
      Point2 near = start;
      for (std::size_t i = 0; i < target.objectPoints.size(); ++i) {
        FeaturePoint feature;
        feature.id = i;
        // Carries the search start into projectsInside, which overwrites it with the projection.
        feature.point = near;
        if (!projectsInside(*camera.model, transformPoint(chain, target.objectPoints[i]),
                            settings.marginPixels, settings.maxIncidence, feature.point)) {
          return false;
        }
        near = feature.point;
        detection.featurePoints.push_back(feature);
      }
      views.push_back(std::move(detection));
    }
  }
  out.insert(out.end(), views.begin(), views.end());
  return true;
}

}  // namespace

Target planarTarget(int rows, int cols, double spacing) {
  Target target;
  target.objectPoints = planarGrid(rows, cols, spacing);
  // The last point of the first row: 6 columns give index 5, at x = 5 * spacing.
  target.refIdx = cols - 1;
  return target;
}

Camera makeOpenCvCamera(ImageSize size, double f, double k1, double k2, double cx, double cy) {
  Camera camera;
  camera.model = std::make_unique<CameraModelOpenCV>(size);
  const Point2 centre = imageCentre(size);
  camera.model->setParameter("f", f);
  // Only a negative value selects the image centre; 0 is taken as a real coordinate.
  camera.model->setParameter("cx", cx < 0.0 ? centre.x : cx);
  camera.model->setParameter("cy", cy < 0.0 ? centre.y : cy);
  camera.model->setParameter("k1", k1);
  camera.model->setParameter("k2", k2);
  return camera;
}

cv::Matx33d calib3dCameraMatrix(const CameraModelBase& model) {
  const double f = model.parameter("f");
  return {f, 0, model.parameter("cx"), 0, model.parameter("ar") * f, model.parameter("cy"), 0,
          0, 1};
}

std::vector<double> calib3dDistortion(const CameraModelBase& model) {
  // calib3d fixes this order: the tangential p1 and p2 stand between k2 and k3.
  return {model.parameter("k1"), model.parameter("k2"), model.parameter("p1"),
          model.parameter("p2"), model.parameter("k3")};
}

std::vector<Camera> sideBySideRig(int count, const Camera& camera, double baseline, double yaw) {
  std::vector<Camera> cameras(count, camera);
  for (int c = 0; c < count; ++c) {
    // Camera centre at (c * baseline, 0, 0) in the rig frame.
    const Rotation rotation{0.0, c * yaw, 0.0};
    cameras[c].transform.rotation = rotation;
    // The transform maps rig to camera as R * X + t, so the camera centre C must give zero, hence
    // t = -R * C. Without yaw, camera 2 at baseline 0.1 gets t = (-0.2, 0, 0). Any transform of
    // the camera passed in is replaced.
    cameras[c].transform.translation =
        toTranslation(-rotatePoint(rotation, {c * baseline, 0.0, 0.0}));
  }
  return cameras;
}

std::size_t SyntheticRig::featureCount() const {
  // Counts the observed features, so those that observe left out are not included.
  std::size_t count = 0;
  for (const Detection& d : detections) count += d.featurePoints.size();
  return count;
}

SyntheticRig makeSyntheticRig(const SyntheticRigSettings& settings) {
  if (settings.cameras.empty() || settings.targets.empty())
    throw std::runtime_error("a synthetic rig needs a camera and a target");
  SyntheticRig rig;
  rig.truth.cameras = settings.cameras;
  rig.truth.targets = settings.targets;
  rig.truth.isInitialized = true;

  const std::vector<Point3> points = commonFramePoints(settings.targets);
  Point3 centre;
  // The centroid of all targets together, in target 0's frame; the radius below is that of the
  // sphere around it that holds every point.
  for (const Point3& p : points) centre = centre + p * (1.0 / points.size());
  double radius = 0.0;
  for (const Point3& p : points) {
    const Point3 d = p - centre;
    radius = std::max(radius, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }

  // Camera 0 alone steers where the targets are placed; the other cameras only accept or reject
  // the result in viewPose.
  const CameraModelBase& reference = *settings.cameras[0].model;
  const ImageSize size = reference.imageSize;
  const double f = focalEstimate(reference);
  const Point2 imageMiddle = imageCentre(size);
  const RotoTranslation rigFromCamera0 = inverse(settings.cameras[0].transform);

  std::mt19937 random(settings.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> fill(settings.minFill, settings.maxFill);
  for (int p = 0; p < settings.poses; ++p) {
    bool placed = false;
    for (int attempt = 0; attempt < kPoseTries && !placed; ++attempt) {
      // Tilt about x, then y, then the in-plane roll.
      const Point3 tilt = composeRotations({settings.maxTilt * unit(random), 0.0, 0.0},
                                           {0.0, settings.maxTilt * unit(random), 0.0});
      const Point3 rotation = composeRotations(tilt, {0.0, 0.0, settings.maxRoll * unit(random)});
      // A pinhole sees a sphere of this radius at about f * 2 * radius / distance pixels. With f =
      // 1000, radius 0.1, fill 0.5 and a smaller side of 960, the distance is 200 / 480 = 0.417
      // target units.
      const double distance = f * 2.0 * radius / (fill(random) * std::min(size.width, size.height));
      const double u = imageMiddle.x + settings.centreSpread * size.width * unit(random);
      const double v = imageMiddle.y + settings.centreSpread * size.height * unit(random);
      Point3 ray{(u - imageMiddle.x) / f, (v - imageMiddle.y) / f, 1.0};
      Point3 orientation = rotation;
      if (settings.targetsFaceCamera) {
        // A pixel without a usable ray in front of the camera costs one attempt, and new values
        // are drawn.
        if (!reference.unproject(u, v, ray.x, ray.y, ray.z) || !(ray.z > 0.0)) continue;
        // Without this turn an untilted target 80 degrees off the axis would be seen 80 degrees
        // away from its normal.
        orientation = composeRotations(facingRotation(ray), rotation);
      }
      // Scales to the distance along the ray rather than to the depth z, so targets off the axis
      // are not pushed further away.
      ray = ray * (distance / std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z));
      RotoTranslation inCamera0;
      inCamera0.rotation = toRotation(orientation);
      // Rotation acts about target 0's origin, so its effect on the centroid is subtracted to make
      // the centroid land exactly on the ray.
      inCamera0.translation = toTranslation(ray - rotatePoint(orientation, centre));
      const RotoTranslation pose = compose(rigFromCamera0, inCamera0);
      // The centroid's drawn pixel starts the projection searches. viewPose appends only on
      // success, so the pose id p always equals the index of the pose pushed here.
      if (viewPose(settings, pose, static_cast<Id>(p), Point2{u, v}, rig.exact)) {
        rig.truth.poses.push_back(Pose{pose});
        placed = true;
      }
    }
    // Fails instead of returning fewer poses, which would break the match between p and the index
    // in truth.poses.
    if (!placed) throw std::runtime_error("no pose keeps the targets inside every image");
  }
  rig.detections = observe(rig.exact, settings.observation, &rig.outliers);
  return rig;
}

std::vector<Detection> observe(const std::vector<Detection>& exact,
                               const ObservationSettings& settings,
                               std::vector<std::vector<bool>>* outliers) {
  std::mt19937 random(settings.seed);
  std::normal_distribution<double> noise(0.0, settings.noiseSigma);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_real_distribution<double> length(settings.outlierMin, settings.outlierMax);
  std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI);
  std::vector<Detection> observed;
  if (outliers) outliers->clear();
  for (const Detection& detection : exact) {
    // Keeps the ids. The copy is stored even if all its features go missing, so observed and exact
    // detections share their indices.
    Detection copy = detection;
    copy.featurePoints.clear();
    std::vector<bool> marks;
    for (const FeaturePoint& feature : detection.featurePoints) {
      // Every feature draws the same numbers, so two settings that differ only
      // in outliers or missing features share the noise of the others.
      const double dx = noise(random);
      const double dy = noise(random);
      const bool missing = chance(random) < settings.missingFraction;
      const bool gross = chance(random) < settings.outlierFraction;
      const double l = length(random);
      const double a = angle(random);
      // Must come after all the draws above, or a dropped feature would shift the random numbers
      // of those that follow.
      if (missing) continue;
      FeaturePoint moved = feature;
      // A gross error adds to the noise: length 10 at angle 0 moves the point 10 pixels further in
      // x.
      moved.point.x += dx + (gross ? l * std::cos(a) : 0.0);
      moved.point.y += dy + (gross ? l * std::sin(a) : 0.0);
      copy.featurePoints.push_back(moved);
      // Marked only for kept features, so marks stays aligned with copy.featurePoints; the feature
      // id still names the target point.
      marks.push_back(gross);
    }
    observed.push_back(std::move(copy));
    if (outliers) outliers->push_back(std::move(marks));
  }
  return observed;
}

Calibration perturbCalibration(const Calibration& truth, const Perturbation& perturbation) {
  Calibration start = truth;
  std::mt19937 random(perturbation.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  const auto disturb = [&](RotoTranslation& t) {
    t.rotation.rx += perturbation.rotation * normal(random);
    t.rotation.ry += perturbation.rotation * normal(random);
    t.rotation.rz += perturbation.rotation * normal(random);
    t.translation.x += perturbation.translation * normal(random);
    t.translation.y += perturbation.translation * normal(random);
    t.translation.z += perturbation.translation * normal(random);
  };
  for (std::size_t c = 0; c < start.cameras.size(); ++c) {
    CameraModelBase& model = *start.cameras[c].model;
    for (const ParameterInfo& info : model.parameterNames()) {
      // Fixed parameters draw no random number, so changing a parameter's state also changes the
      // disturbances that come after it.
      if (model.parameterState(info.name) != ParameterState::Free) continue;
      const double value = model.parameter(info.name);
      if (info.name == "f") {
        // Relative: for f = 1000 and focal = 0.02 the standard deviation is 20 pixels.
        model.setParameter(info.name, value * (1.0 + perturbation.focal * normal(random)));
      } else if (info.name == "cx" || info.name == "cy") {
        // A free "ar" falls through every branch here and keeps its true value.
        model.setParameter(info.name, value + perturbation.principalPoint * normal(random));
      } else if (info.name != "ar" && perturbation.zeroDistortion) {
        model.setParameter(info.name, 0.0);
      }
    }
    // Camera 0 and target 0 define the frames that the poses link; moving them as well would only
    // shift the whole solution.
    if (c > 0) disturb(start.cameras[c].transform);
  }
  for (Pose& pose : start.poses) disturb(pose.transform);
  for (std::size_t k = 1; k < start.targets.size(); ++k) disturb(start.targets[k].transform);
  start.isOptimized = false;
  return start;
}

}  // namespace quorvel::test
