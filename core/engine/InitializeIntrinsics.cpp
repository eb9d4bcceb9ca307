/*
 * Turns detections into starting values for a calibration: a pinhole estimate for each camera and
 * one pose for each view. For each camera in turn, the detections are checked and split into
 * matching lists of object and image points, the chosen linear method runs on them, and its result
 * goes into the camera's model and a list of views. That list then feeds the extrinsic step, which
 * runs only when every camera has succeeded. The first problem found ends the run with a status
 * text that names it.
 */
#include <cmath>
#include <string>

#include "engine/Initialization.h"
#include "engine/IntrinsicMethods.h"
#include "engine/ViewChecks.h"
#include "model/CameraModelBase.h"
#include "model/Numerics.h"

namespace libQuorvel {
namespace {

// A homography has 8 degrees of freedom and each correspondence gives 2 equations, so 4 is the
// fewest that can fix it.
constexpr std::size_t kMinimumCorrespondences = 4;
constexpr std::size_t kMinimumPoses = 2;

InitializationResult failure(const std::string& status) { return {false, status}; }

// Completes a sentence ending in "in pose ": pose 3, camera 0, target 1 gives "3, camera 0, target
// 1." with the full stop included.
std::string whereText(const Detection& detection, std::size_t camera) {
  return std::to_string(detection.poseId) + ", camera " + std::to_string(camera) + ", target " +
         std::to_string(detection.targetId) + ".";
}

std::string infeasibleText(std::size_t camera) {
  return "Could not initialize camera " + std::to_string(camera) +
         ". Non-feasible linear solution.";
}

// The pinhole estimate and per-view poses of one camera's method.
struct CameraSolution {
  // The zero focal length and aspect ratio fail isFeasible, so a method that returns without
  // writing them cannot pass as solved.
  double f = 0.0, ar = 0.0, cx = 0.0, cy = 0.0;
  std::vector<Rotation> rotations;
  std::vector<Translation> translations;
};

// A pinhole and poses that can start a solve: positive finite focal length
// and aspect ratio, a finite principal point and one finite pose per view.
bool isFeasible(const CameraSolution& s, std::size_t views) {
  // The finite tests are needed beside the sign tests because positive infinity would pass "> 0"
  // alone.
  if (!(std::isfinite(s.f) && s.f > 0.0 && std::isfinite(s.ar) && s.ar > 0.0 &&
        std::isfinite(s.cx) && std::isfinite(s.cy))) {
    return false;
  }
  // Must come before the loop, which indexes both lists up to views.
  if (s.rotations.size() < views || s.translations.size() < views) return false;
  for (std::size_t k = 0; k < views; ++k) {
    const Rotation& r = s.rotations[k];
    const Translation& t = s.translations[k];
    if (!(std::isfinite(r.rx) && std::isfinite(r.ry) && std::isfinite(r.rz) && std::isfinite(t.x) &&
          std::isfinite(t.y) && std::isfinite(t.z))) {
      return false;
    }
  }
  return true;
}

// Gives the four methods one call shape: results land in s whichever one runs. The Tsai case reads
// element 0 of both point sets, so the caller must have made sure that a view exists.
bool runMethod(int method, const ObjectPointSets& objectPoints, const ImagePointSets& imagePoints,
               const CameraModelBase& model, CameraSolution& s) {
  const ImageSize size = model.imageSize;
  // A negative size would wrap to a huge value as unsigned, so it is clamped to 0 first.
  const auto width = static_cast<unsigned>(std::max(size.width, 0));
  const auto height = static_cast<unsigned>(std::max(size.height, 0));
  switch (method) {
    case kInitializationHomography:
      return initializationHomography(objectPoints, imagePoints, s.f, s.ar, s.cx, s.cy, s.rotations,
                                      s.translations);
    case kInitializationVanishingPoints: {
      const bool estimateAspectRatio = model.parameterState("ar") == ParameterState::Free;
      const bool solved = initializationLinear(objectPoints, imagePoints, width, height, s.f, s.ar,
                                               s.rotations, s.translations, estimateAspectRatio);
      // This method has no principal point output. Left alone, cx and cy would stay at 0, which is
      // finite and would pass the feasibility test as the image corner.
      const Point2 centre = imageCentre(size);
      s.cx = centre.x;
      s.cy = centre.y;
      return solved;
    }
    case kInitializationFisheye:
      return initializationFisheye(objectPoints, imagePoints, width, height, s.f, s.ar, s.cx, s.cy,
                                   s.rotations, s.translations);
    case kInitializationTsai:
      // The method writes one pose through references, so element 0 must exist in both lists
      // before the call.
      s.rotations.assign(1, Rotation{});
      s.translations.assign(1, Translation{});
      return initializationTsai(objectPoints[0], imagePoints[0], size.width, size.height, s.f, s.ar,
                                s.cx, s.cy, s.rotations[0], s.translations[0]);
    // An unknown method number has passed the view checks of the multi-view methods by now, and
    // ends in the non-feasible failure.
    default:
      return false;
  }
}

}  // namespace

// Appends to views without clearing it, by camera and then in detection order. After a failure at
// a later camera it still holds the earlier cameras' entries, so it is meaningful only on success.
InitializationResult initializeIntrinsics(Calibration& calibration,
                                          const std::vector<Detection>& detections, int method,
                                          std::vector<TargetView>& views) {
  // Cleared before any check, so every early return leaves the calibration marked uninitialized,
  // and optimizeCalibration refuses to start from it.
  calibration.isInitialized = false;
  if (calibration.cameras.empty()) return failure("At least one camera must be present.");
  if (detections.empty()) return failure("At least one detection must be present.");
  const std::string nonFinite = nonFiniteInputText(calibration, detections);
  if (!nonFinite.empty()) return failure(nonFinite);

  for (std::size_t u = 0; u < calibration.cameras.size(); ++u) {
    CameraModelBase* model = calibration.cameras[u].model.get();
    if (model == nullptr) return failure("Camera " + std::to_string(u) + " has no camera model.");
    ObjectPointSets objectPoints;
    ImagePointSets imagePoints;
    std::vector<const Detection*> used;
    for (const Detection& detection : detections) {
      if (detection.cameraId != u) continue;
      // Ids index the calibration's vectors later on; one that names nothing
      // is refused here rather than read out of range.
      if (detection.poseId >= calibration.poses.size()) {
        return failure("Unknown pose id in pose " + whereText(detection, u));
      }
      if (detection.targetId >= calibration.targets.size()) {
        return failure("Unknown target id in pose " + whereText(detection, u));
      }
      const std::vector<Point3>& targetPoints =
          calibration.targets[detection.targetId].objectPoints;
      std::vector<Point3> object;
      std::vector<Point2> image;
      object.reserve(detection.featurePoints.size());
      image.reserve(detection.featurePoints.size());
      for (const FeaturePoint& feature : detection.featurePoints) {
        // Feature ids are zero-based indices into the target's points: with 88 points, 0 to 87 are
        // accepted.
        if (feature.id >= targetPoints.size()) {
          return failure("Unknown feature id " + std::to_string(feature.id) + " in pose " +
                         whereText(detection, u));
        }
        object.push_back(targetPoints[feature.id]);
        image.push_back(feature.point);
      }
      // Tested before the count, so a view that fails both tests is reported as collinear.
      if (arePointsCollinear(object)) {
        return failure("Object points are collinear in pose " + whereText(detection, u));
      }
      if (object.size() < kMinimumCorrespondences) {
        return failure("Cannot estimate homography. Less than 4 correspondences in pose " +
                       whereText(detection, u));
      }
      // The three lists grow together, so index k means the same view in each; the poses are
      // matched back to their detections through it.
      objectPoints.push_back(std::move(object));
      imagePoints.push_back(std::move(image));
      used.push_back(&detection);
    }
    if (method == kInitializationTsai) {
      // Zero views are refused here too, which keeps the read of element 0 in runMethod in range.
      if (used.size() != 1) {
        return failure("Cannot initialize Tsai's method with more than one pose.");
      }
    } else if (used.size() < kMinimumPoses) {
      return failure("Not enough poses to initialize camera " + std::to_string(u) +
                     ". At least 2 are needed.");
    } else {
      // Views seen edge-on, or repeated without moving, leave the linear
      // methods a family of solutions that they would report as one.
      const std::string degenerate =
          intrinsicViewsText(calibration, detections, u, kMinimumPoses, false, "initialize");
      if (!degenerate.empty()) return failure(degenerate);
    }
    CameraSolution solution;
    const bool solved = runMethod(method, objectPoints, imagePoints, *model, solution);
    model->initializeParameters(solution.f, solution.ar, solution.cx, solution.cy, 0.0);
    if (!solved || !isFeasible(solution, used.size())) {
      return failure(infeasibleText(u));
    }
    // Solution k belongs to detection used[k]; isFeasible has confirmed that there are at least
    // that many poses.
    for (std::size_t k = 0; k < used.size(); ++k) {
      TargetView view;
      view.rotation = solution.rotations[k];
      view.translation = solution.translations[k];
      view.cameraId = static_cast<int>(u);
      view.targetId = static_cast<int>(used[k]->targetId);
      view.poseId = static_cast<int>(used[k]->poseId);
      views.push_back(view);
    }
  }
  return {true, "Intrinsics initialized."};
}

InitializationResult initializeCalibration(Calibration& calibration,
                                           const std::vector<Detection>& detections, int method) {
  std::vector<TargetView> views;
  const InitializationResult intrinsics =
      initializeIntrinsics(calibration, detections, method, views);
  // The extrinsic step needs views from every camera, so a partial list is dropped here with the
  // failure status.
  if (!intrinsics.success) return intrinsics;
  return initializeExtrinsics(calibration, views);
}

}  // namespace libQuorvel
