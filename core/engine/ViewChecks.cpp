/*
 * Screens a calibration and its detections and explains in a sentence the first thing that rules
 * them out; an empty string means nothing was found. The scans go in index order and change
 * nothing, so they share no state. The two start-value scans complement each other: the range scan
 * passes over values that are not finite, which the other names. The view check rests on two
 * geometric tests, straightness of image points and movement between detections, and it indexes
 * targets and points unchecked, so ids must already be known to exist.
 */
#include "engine/ViewChecks.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>

#include "model/CameraModelBase.h"
#include "model/CameraModelList.h"

namespace libQuorvel {
namespace {

// Relative spread below which 3D points count as lying in one plane.
constexpr double kCoplanarTolerance = 1e-6;

bool isFinite(const Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool isFinite(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
bool isFinite(const RotoTranslation& t) {
  return std::isfinite(t.rotation.rx) && std::isfinite(t.rotation.ry) &&
         std::isfinite(t.rotation.rz) && std::isfinite(t.translation.x) &&
         std::isfinite(t.translation.y) && std::isfinite(t.translation.z);
}

// Gives the ids stored in the detection, not its position in the list; nonFiniteInputText prints
// that index separately.
std::string whereText(const Detection& detection) {
  return "pose " + std::to_string(detection.poseId) + ", camera " +
         std::to_string(detection.cameraId) + ", target " + std::to_string(detection.targetId);
}

// True when the points have a spread in three independent directions.
bool spansSpace(const std::vector<Point3>& points) {
  // Three points always share a plane. The guard also keeps an empty list from dividing by zero
  // below.
  if (points.size() < 4) return false;
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (const Point3& p : points) centroid += Eigen::Vector3d(p.x, p.y, p.z);
  centroid /= static_cast<double>(points.size());
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (const Point3& p : points) {
    const Eigen::Vector3d d = Eigen::Vector3d(p.x, p.y, p.z) - centroid;
    // Summed outer products give a matrix whose eigenvalues are the sums of squared distances from
    // the centroid along three perpendicular axes. Without subtracting the centroid, a plane away
    // from the origin would seem to have thickness.
    scatter += d * d.transpose();
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter, Eigen::EigenvaluesOnly);
  const Eigen::Vector3d lambda = solver.eigenvalues();  // ascending
  // Eigenvalues are squared lengths, so the tolerance is squared too: with a largest value of 1,
  // the smallest must exceed 1e-12. The strict comparison makes coincident points, where both
  // sides are 0, count as not spanning space.
  return lambda(0) > kCoplanarTolerance * kCoplanarTolerance * lambda(2);
}

// Collects only the points this detection saw, so a solid target of which one flat face is visible
// still counts as planar. A repeated feature id repeats its point, which adds no new direction.
std::vector<Point3> observedPoints(const Calibration& calibration, const Detection& detection) {
  const std::vector<Point3>& points = calibration.targets[detection.targetId].objectPoints;
  std::vector<Point3> observed;
  observed.reserve(detection.featurePoints.size());
  for (const FeaturePoint& feature : detection.featurePoints)
    observed.push_back(points[feature.id]);
  return observed;
}

}  // namespace

bool areImagePointsCollinear(const std::vector<Point2>& points) {
  const std::size_t n = points.size();
  if (n < 3) return true;
  Eigen::Vector2d centroid = Eigen::Vector2d::Zero();
  for (const Point2& p : points) centroid += Eigen::Vector2d(p.x, p.y);
  centroid /= static_cast<double>(n);
  Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
  for (const Point2& p : points) {
    const Eigen::Vector2d d = Eigen::Vector2d(p.x, p.y) - centroid;
    scatter += d * d.transpose();
  }
  // Coordinates that are not finite, or whose squares overflow, have no usable eigenvalues; they
  // are reported as not collinear here.
  if (!scatter.allFinite()) return false;
  // Rounding can push the smaller eigenvalue of perfectly aligned points slightly below zero,
  // hence the clamp at 0.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(scatter, Eigen::EigenvaluesOnly);
  // The smaller eigenvalue is the sum of squared distances from the best line.
  const double meanSquare = std::max(0.0, solver.eigenvalues()(0)) / static_cast<double>(n);
  // Squares are compared, which avoids a root. The corners of a 100 x 2 pixel rectangle each lie 1
  // pixel from the middle line, so the mean square is 4 / 4 = 1 and they count as collinear; at
  // 100 x 4 it is 16 / 4 = 4 and they do not.
  return meanSquare <= kCollinearImageTolerance * kCollinearImageTolerance;
}

bool areSameView(const Detection& a, const Detection& b) {
  if (a.targetId != b.targetId) return false;
  std::unordered_map<Id, Point2> placeOf;
  placeOf.reserve(a.featurePoints.size());
  // emplace keeps the first place of an id that occurs twice in a, while each repeat in b is
  // counted again.
  for (const FeaturePoint& feature : a.featurePoints) placeOf.emplace(feature.id, feature.point);
  std::size_t shared = 0;
  double sum = 0.0;
  for (const FeaturePoint& feature : b.featurePoints) {
    const auto found = placeOf.find(feature.id);
    if (found == placeOf.end()) continue;
    const double dx = feature.point.x - found->second.x;
    const double dy = feature.point.y - found->second.y;
    sum += dx * dx + dy * dy;
    ++shared;
  }
  // With too little overlap the detections count as different views, so a target that is only
  // partly seen again can supply the second view.
  if (shared < 4) return false;
  // Four shared features of which one moved 3 pixels give 9 / 4 = 2.25, a different view; among
  // 100 features the same move gives 0.09, the same view. A NaN coordinate makes the comparison
  // false, so finiteness has to be checked beforehand.
  return sum / static_cast<double>(shared) <= kSameViewTolerance * kSameViewTolerance;
}

std::string nonFiniteInputText(const Calibration& calibration,
                               const std::vector<Detection>& detections) {
  for (std::size_t d = 0; d < detections.size(); ++d) {
    const Detection& detection = detections[d];
    for (const FeaturePoint& feature : detection.featurePoints) {
      if (isFinite(feature.point)) continue;
      std::ostringstream text;
      text << "Detection " << d << " (" << whereText(detection) << "): the image point of feature "
           << feature.id << " is not finite (" << feature.point.x << ", " << feature.point.y
           << ").";
      return text.str();
    }
  }
  for (std::size_t t = 0; t < calibration.targets.size(); ++t) {
    // Every point of the target is tested, whether or not a detection refers to it.
    const std::vector<Point3>& points = calibration.targets[t].objectPoints;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (isFinite(points[i])) continue;
      std::ostringstream text;
      text << "Target " << t << ": point " << i << " is not finite (" << points[i].x << ", "
           << points[i].y << ", " << points[i].z << ").";
      return text.str();
    }
  }
  return {};
}

std::string nonFiniteStartText(const Calibration& calibration) {
  for (std::size_t c = 0; c < calibration.cameras.size(); ++c) {
    const CameraModelBase* model = calibration.cameras[c].model.get();
    // A camera without a model is passed over whole, its transform included.
    if (model == nullptr) continue;
    const std::vector<ParameterInfo> names = model->parameterNames();
    for (int i = 0; i < model->parameterCount(); ++i) {
      if (std::isfinite(model->parameter(i))) continue;
      // The index stands in for the name when the name table is shorter than the parameter list.
      const std::string name =
          i < static_cast<int>(names.size()) ? names[i].name : std::to_string(i);
      return "Camera " + std::to_string(c) + ": parameter \"" + name + "\" is not finite.";
    }
    if (!isFinite(calibration.cameras[c].transform)) {
      return "Camera " + std::to_string(c) + ": its transform is not finite.";
    }
  }
  for (std::size_t p = 0; p < calibration.poses.size(); ++p) {
    if (!isFinite(calibration.poses[p].transform)) {
      return "Pose " + std::to_string(p) + ": its transform is not finite.";
    }
  }
  for (std::size_t t = 0; t < calibration.targets.size(); ++t) {
    if (!isFinite(calibration.targets[t].transform)) {
      return "Target " + std::to_string(t) + ": its transform is not finite.";
    }
  }
  return {};
}

namespace {

std::string numberText(double value) {
  std::ostringstream text;
  // Three significant digits: 1234567 becomes 1.23e+06. A value just past a limit can therefore
  // print the same as the limit itself.
  text.precision(3);
  text << value;
  return text.str();
}

// The first component of t beyond kMaxStartCoordinate, named; empty if none.
std::string farTransformText(const RotoTranslation& t) {
  const std::pair<const char*, double> components[] = {
      {"rx", t.rotation.rx},  {"ry", t.rotation.ry},  {"rz", t.rotation.rz},
      {"x", t.translation.x}, {"y", t.translation.y}, {"z", t.translation.z}};
  for (const auto& [name, value] : components) {
    // The limit itself is still accepted, and the sign does not matter. Infinite and NaN
    // components pass, as nonFiniteStartText names them.
    if (std::isfinite(value) && std::abs(value) > kMaxStartCoordinate) {
      return std::string("its transform's ") + name + " (" + numberText(value) + ") is beyond " +
             numberText(kMaxStartCoordinate) + ".";
    }
  }
  return {};
}

}  // namespace

std::string unreasonableStartText(const Calibration& calibration) {
  for (std::size_t c = 0; c < calibration.cameras.size(); ++c) {
    const std::string camera = "Camera " + std::to_string(c) + ": ";
    const CameraModelBase* model = calibration.cameras[c].model.get();
    if (model == nullptr) continue;
    // The size is tested before the defaults are fetched because they depend on it, as the
    // principal point does on the image centre.
    if (!isValidImageSize(model->imageSize)) {
      return camera + "its model's image size " + std::to_string(model->imageSize.width) + " x " +
             std::to_string(model->imageSize.height) + " is outside 1 to " +
             std::to_string(kMaxImageSide) + " pixels per side.";
    }
    const std::vector<double> defaults = defaultParameters(*model);
    const std::vector<ParameterInfo> names = model->parameterNames();
    for (int i = 0; i < model->parameterCount() && i < static_cast<int>(defaults.size()); ++i) {
      // The floor of 1 gives a parameter whose default is 0 a reach of 1e6 instead of none. A
      // default of 959.5, the centre of 1920 pixels, gives a reach of 9.595e8 on either side.
      const double reach = kStartValueSpread * std::max(1.0, std::abs(defaults[i]));
      const double value = model->parameter(i);
      // Values that are not finite are named by nonFiniteStartText.
      if (!std::isfinite(value) || std::abs(value - defaults[i]) <= reach) continue;
      const std::string name =
          i < static_cast<int>(names.size()) ? names[i].name : std::to_string(i);
      return camera + "the start value " + numberText(value) + " of parameter \"" + name +
             "\" is outside the model's sane range (" + numberText(defaults[i] - reach) + " to " +
             numberText(defaults[i] + reach) + ").";
    }
    const std::string far = farTransformText(calibration.cameras[c].transform);
    if (!far.empty()) return camera + far;
  }
  for (std::size_t p = 0; p < calibration.poses.size(); ++p) {
    const std::string far = farTransformText(calibration.poses[p].transform);
    if (!far.empty()) return "Pose " + std::to_string(p) + ": " + far;
  }
  for (std::size_t t = 0; t < calibration.targets.size(); ++t) {
    const Target& target = calibration.targets[t];
    const std::string name = "Target " + std::to_string(t) + ": ";
    const std::string far = farTransformText(target.transform);
    if (!far.empty()) return name + far;
    for (std::size_t i = 0; i < target.objectPoints.size(); ++i) {
      const Point3& point = target.objectPoints[i];
      const auto beyond = [](double v) {
        return std::isfinite(v) && std::abs(v) > kMaxStartCoordinate;
      };
      if (!beyond(point.x) && !beyond(point.y) && !beyond(point.z)) continue;
      return name + "point " + std::to_string(i) + " (" + numberText(point.x) + ", " +
             numberText(point.y) + ", " + numberText(point.z) + ") lies beyond " +
             numberText(kMaxStartCoordinate) + ".";
    }
  }
  return {};
}

std::string intrinsicViewsText(const Calibration& calibration,
                               const std::vector<Detection>& detections, std::size_t u,
                               std::size_t viewsNeeded, bool spatialViewSuffices,
                               const char* verb) {
  // Points into the caller's list, which stays unchanged during the loop.
  const Detection* first = nullptr;
  bool anotherView = false;
  bool spatialTarget = false;
  for (const Detection& detection : detections) {
    if (detection.cameraId != u) continue;
    std::vector<Point2> image;
    image.reserve(detection.featurePoints.size());
    for (const FeaturePoint& feature : detection.featurePoints) image.push_back(feature.point);
    // Shorter lists are excluded because areImagePointsCollinear calls them collinear, which would
    // wrongly be reported as an edge-on target. Such a detection still counts as a view.
    if (image.size() >= 3 && areImagePointsCollinear(image)) {
      return "Image points are collinear in " + whereText(detection) +
             ": the target is seen edge-on.";
    }
    if (first == nullptr) {
      first = &detection;
    } else if (!anotherView && !areSameView(*first, detection)) {
      // Comparing with the first view is enough to find a second one. Two later views that each
      // stay within tolerance of the first add nothing, even if they differ more from each other.
      // The loop goes on after a hit, since later detections must still pass the collinearity
      // test.
      anotherView = true;
    }
    // One view of points that span space constrains a pinhole on its own.
    if (spatialViewSuffices && !spatialTarget) {
      spatialTarget = spansSpace(observedPoints(calibration, detection));
    }
  }
  // Not a true count: it stops at 2, so viewsNeeded must not exceed 2.
  const std::size_t views = first == nullptr ? 0 : (anotherView ? 2 : 1);
  // Three images of a flat target from a camera that stayed still give views = 1 against needed =
  // 2 and are refused; one view of a solid target, where allowed, lowers needed to 1 and passes. A
  // camera without detections has 0 views and is refused either way.
  const std::size_t needed = spatialTarget ? 1 : viewsNeeded;
  if (views >= needed) return {};
  return "Not enough different poses to " + std::string(verb) + " camera " + std::to_string(u) +
         ". At least " + std::to_string(needed) +
         (needed == 1 ? " view is" : " views that differ are") + " needed.";
}

}  // namespace libQuorvel
