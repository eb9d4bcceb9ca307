#include "engine/ProblemAssembly.h"

#include <ceres/autodiff_cost_function.h>
#include <ceres/dynamic_autodiff_cost_function.h>
#include <ceres/loss_function.h>
#include <ceres/manifold.h>
#include <ceres/problem.h>

#include <memory>
#include <sstream>
#include <string>

#include "engine/Optimization.h"
#include "engine/ViewChecks.h"
#include "model/CameraModelBase.h"
#include "model/CameraModelList.h"
#include "model/Numerics.h"

namespace libQuorvel {

namespace {

// The solver addresses a rotation or a translation as three contiguous doubles.
static_assert(sizeof(Rotation) == 3 * sizeof(double), "Rotation is a block of three doubles");
static_assert(sizeof(Translation) == 3 * sizeof(double), "Translation is a block of three doubles");

constexpr int kTransformValues = 6;  // values held by a fixed rotation and translation
constexpr int kDatumValues = 7;      // x, y, z of two points and z of a third

double* block(Rotation& r) { return &r.rx; }
double* block(Translation& t) { return &t.x; }

// Holds a transform's blocks constant where they are in the problem.
void holdTransform(ceres::Problem& problem, RotoTranslation& transform) {
  for (double* values : {block(transform.translation), block(transform.rotation)}) {
    if (problem.HasParameterBlock(values)) problem.SetParameterBlockConstant(values);
  }
}

bool isObserved(const ceres::Problem& problem, const Point3& point) {
  return problem.HasParameterBlock(&point.x);
}

void holdPoint(ceres::Problem& problem, Point3& point) {
  problem.SetParameterBlockConstant(&point.x);
  problem.SetParameterBlockConstant(&point.y);
  problem.SetParameterBlockConstant(&point.z);
}

// Lowest observed point index above `after`, or none.
std::optional<int> nextObservedPoint(const ceres::Problem& problem, const Target& target,
                                     int after) {
  for (int i = after + 1; i < static_cast<int>(target.objectPoints.size()); ++i) {
    if (isObserved(problem, target.objectPoints[i])) return i;
  }
  return std::nullopt;
}

// Holds seven coordinates of the target's points; false when the observed
// points do not span a plane.
bool holdDatumPoints(ceres::Problem& problem, Target& target) {
  const std::optional<int> first = nextObservedPoint(problem, target, -1);
  if (!first) return false;
  // A reference point equal to the first datum point would leave only two
  // distinct datum points, which never span a plane: take the next one then.
  const bool refValid =
      target.refIdx >= 0 && target.refIdx < static_cast<int>(target.objectPoints.size()) &&
      target.refIdx != *first && isObserved(problem, target.objectPoints[target.refIdx]);
  const std::optional<int> second =
      refValid ? std::optional<int>(target.refIdx) : nextObservedPoint(problem, target, *first);
  if (!second) return false;
  const std::optional<int> third = selectThirdDatumPoint(
      target.objectPoints[*first], target.objectPoints[*second], target, problem);
  if (!third) return false;
  holdPoint(problem, target.objectPoints[*first]);
  holdPoint(problem, target.objectPoints[*second]);
  problem.SetParameterBlockConstant(&target.objectPoints[*third].z);
  return true;
}

void addBestFitTerm(ceres::Problem& problem, Target& target) {
  auto* term = new ceres::DynamicAutoDiffCostFunction<CostFunctionTargetBestFit, kBestFitStride>(
      new CostFunctionTargetBestFit(target.objectPoints));
  std::vector<double*> blocks;
  blocks.reserve(3 * target.objectPoints.size());
  for (Point3& p : target.objectPoints) {
    for (double* value : {&p.x, &p.y, &p.z}) {
      term->AddParameterBlock(1);
      blocks.push_back(value);
    }
  }
  term->SetNumResiduals(kBestFitResiduals);
  problem.AddResidualBlock(term, nullptr, blocks);
}

}  // namespace

CostFunctionTargetBestFit::CostFunctionTargetBestFit(const std::vector<Point3>& points)
    : startPoints(points) {
  const double n = static_cast<double>(points.size());
  for (const Point3& p : points) {
    centroid.x += p.x / n;
    centroid.y += p.y / n;
    centroid.z += p.z / n;
  }
  for (const Point3& p : points) {
    varianceX += (p.x - centroid.x) * (p.x - centroid.x) / n;
    varianceY += (p.y - centroid.y) * (p.y - centroid.y) / n;
  }
}

std::optional<int> selectThirdDatumPoint(const Point3& a, const Point3& b, const Target& target,
                                         const ceres::Problem& problem) {
  std::optional<int> choice;
  double best = 0.0;
  for (int i = 0; i < static_cast<int>(target.objectPoints.size()); ++i) {
    const Point3& q = target.objectPoints[i];
    if (!isObserved(problem, q)) continue;
    const Point3 da{q.x - a.x, q.y - a.y, q.z - a.z};
    const Point3 db{q.x - b.x, q.y - b.y, q.z - b.z};
    const double h =
        da.x * da.x + da.y * da.y + da.z * da.z + db.x * db.x + db.y * db.y + db.z * db.z;
    if (h > best && !arePointsCollinear({a, b, q})) {
      best = h;
      choice = i;
    }
  }
  return choice;
}

bool allowsConcurrentEvaluation(const CameraModelBase& model) {
  return projectionMayRunConcurrently(model);
}

SerializedCostFunction::SerializedCostFunction(std::unique_ptr<ceres::CostFunction> inner,
                                               std::shared_ptr<std::mutex> lock)
    : inner_(std::move(inner)), lock_(std::move(lock)) {
  set_num_residuals(inner_->num_residuals());
  *mutable_parameter_block_sizes() = inner_->parameter_block_sizes();
}

bool SerializedCostFunction::Evaluate(double const* const* parameters, double* residuals,
                                      double** jacobians) const {
  std::lock_guard<std::mutex> guard(*lock_);
  return inner_->Evaluate(parameters, residuals, jacobians);
}

bool Calibration::checkOptimizationIds(const std::vector<Detection>& detections,
                                       std::string& message) const {
  std::ostringstream text;
  const auto refuse = [&](const std::string& owner, std::size_t index, const std::string& what) {
    text << owner << ' ' << index << " refers to " << what << ", which does not exist.";
    message = text.str();
    return false;
  };
  const auto featureText = [](Id feature, Id target) {
    return "feature " + std::to_string(feature) + " of target " + std::to_string(target);
  };
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    if (!cameras[c].model) {
      message = "Camera " + std::to_string(c) + " has no camera model.";
      return false;
    }
  }
  for (std::size_t d = 0; d < detections.size(); ++d) {
    const Detection& detection = detections[d];
    if (detection.cameraId >= cameras.size())
      return refuse("Detection", d, "camera " + std::to_string(detection.cameraId));
    if (detection.poseId >= poses.size())
      return refuse("Detection", d, "pose " + std::to_string(detection.poseId));
    if (detection.targetId >= targets.size())
      return refuse("Detection", d, "target " + std::to_string(detection.targetId));
    const std::size_t pointCount = targets[detection.targetId].objectPoints.size();
    for (const FeaturePoint& feature : detection.featurePoints) {
      if (feature.id >= pointCount)
        return refuse("Detection", d, featureText(feature.id, detection.targetId));
    }
  }
  for (std::size_t k = 0; k < distanceConstraints.size(); ++k) {
    const DistanceConstraint& constraint = distanceConstraints[k];
    for (const auto& [target, feature] : {std::pair{constraint.targetId0, constraint.featureId0},
                                          std::pair{constraint.targetId1, constraint.featureId1}}) {
      if (target >= targets.size())
        return refuse("Distance constraint", k, "target " + std::to_string(target));
      if (feature >= targets[target].objectPoints.size())
        return refuse("Distance constraint", k, featureText(feature, target));
    }
  }
  return true;
}

namespace {

// The Huber loss of the reprojection terms, or none for plain squares.
std::unique_ptr<ceres::LossFunction> makeReprojectionLoss(int lossFunction, double lossParameter) {
  if (lossFunction != kLossHuber) return nullptr;
  return std::make_unique<ceres::HuberLoss>(lossParameter);
}

// One term per feature point, in detection and feature order, on the camera's
// intrinsics, the camera, pose and target transforms and the point. Terms of a
// model that does not allow concurrent evaluation share one lock per camera.
// All terms share one loss: it is handed to the problem (which deletes a loss
// once, however many terms use it) with the first term, and stays owned here
// when no term is made. Counts the terms per camera in observations.
bool addReprojectionTerms(Calibration& calibration, const std::vector<Detection>& detections,
                          std::unique_ptr<ceres::LossFunction> loss, ceres::Problem& problem,
                          std::vector<int>& observations, std::string& message) {
  std::vector<Camera>& cameras = calibration.cameras;
  std::vector<std::shared_ptr<std::mutex>> cameraLocks(cameras.size());
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    if (!allowsConcurrentEvaluation(*cameras[c].model))
      cameraLocks[c] = std::make_shared<std::mutex>();
  }

  ceres::LossFunction* const sharedLoss = loss.get();
  observations.assign(cameras.size(), 0);
  for (const Detection& detection : detections) {
    Camera& camera = cameras[detection.cameraId];
    RotoTranslation& pose = calibration.poses[detection.poseId].transform;
    Target& target = calibration.targets[detection.targetId];
    double* intrinsics = camera.model->parameters();
    for (const FeaturePoint& feature : detection.featurePoints) {
      std::unique_ptr<ceres::CostFunction> term = camera.model->makeCostFunction(feature.point);
      if (!term) {
        message = "Camera " + std::to_string(detection.cameraId) + " (" +
                  camera.model->modelName() + ") provides no reprojection term.";
        return false;
      }
      if (cameraLocks[detection.cameraId])
        term = std::make_unique<SerializedCostFunction>(std::move(term),
                                                        cameraLocks[detection.cameraId]);
      Point3& point = target.objectPoints[feature.id];
      problem.AddResidualBlock(term.release(), sharedLoss, intrinsics,
                               block(camera.transform.translation),
                               block(camera.transform.rotation), block(pose.translation),
                               block(pose.rotation), block(target.transform.translation),
                               block(target.transform.rotation), &point.x, &point.y, &point.z);
      loss.release();  // the problem owns it from its first term on
      ++observations[detection.cameraId];
    }
  }
  return true;
}

// The models' penalty terms on their parameters, for the residual count of
// each camera's reprojection terms.
void addRegularizers(std::vector<Camera>& cameras, const std::vector<int>& observations,
                     ceres::Problem& problem) {
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    std::unique_ptr<ceres::CostFunction> term =
        cameras[c].model->makeRegularizer(2 * observations[c]);
    if (term) problem.AddResidualBlock(term.release(), nullptr, cameras[c].model->parameters());
  }
}

// One term per distance constraint between two targets, on their transforms.
void addDistanceTerms(Calibration& calibration, ceres::Problem& problem) {
  for (const DistanceConstraint& constraint : calibration.distanceConstraints) {
    // Within one target the distance does not depend on the target's
    // transform, so such a term would be constant; the solver also refuses a
    // term that names one block twice.
    if (constraint.targetId0 == constraint.targetId1) continue;
    Target& a = calibration.targets[constraint.targetId0];
    Target& b = calibration.targets[constraint.targetId1];
    auto* term = new ceres::AutoDiffCostFunction<CostFunctionDistance, 1, 3, 3, 3, 3>(
        new CostFunctionDistance(a.objectPoints[constraint.featureId0],
                                 b.objectPoints[constraint.featureId1], constraint.distance));
    problem.AddResidualBlock(term, nullptr, block(a.transform.translation),
                             block(a.transform.rotation), block(b.transform.translation),
                             block(b.transform.rotation));
  }
}

// Holds the intrinsics whose state is not free, and the gauge: the first
// camera's transform and the first target's transform. Returns the number of
// values held.
int holdIntrinsicsAndGauge(Calibration& calibration, ceres::Problem& problem) {
  int nFixed = 0;
  for (std::size_t c = 0; c < calibration.cameras.size(); ++c) {
    Camera& camera = calibration.cameras[c];
    double* intrinsics = camera.model->parameters();
    if (!problem.HasParameterBlock(intrinsics)) continue;
    const int n = camera.model->parameterCount();
    const std::vector<int> constant = camera.model->constantParameterIndices();
    const int k = static_cast<int>(constant.size());
    if (k == n) {
      problem.SetParameterBlockConstant(intrinsics);
    } else if (k > 0) {
      problem.SetManifold(intrinsics, new ceres::SubsetManifold(n, constant));
    }
    nFixed += k;
    if (c == 0) {
      holdTransform(problem, camera.transform);
      nFixed += kTransformValues;
    }
  }

  std::vector<Target>& targets = calibration.targets;
  if (!targets.empty() && problem.HasParameterBlock(block(targets[0].transform.translation))) {
    holdTransform(problem, targets[0].transform);
    nFixed += kTransformValues;
  }
  return nFixed;
}

// The freedom of each target's points: all held (static), seven coordinates
// held (datum), or tied to their start by one term (best fit). Adds the
// values held to nFixed; false when a target has no datum points.
bool setTargetGeometry(std::vector<Target>& targets, int targetGeometry, ceres::Problem& problem,
                       int& nFixed, std::string& message) {
  for (Target& target : targets) {
    if (!problem.HasParameterBlock(block(target.transform.translation))) continue;
    if (targetGeometry == kTargetGeometryDatum) {
      if (!holdDatumPoints(problem, target)) {
        message = kMessageNoDatumPoints;
        return false;
      }
      nFixed += kDatumValues;
    } else if (targetGeometry == kTargetGeometryBestFit) {
      addBestFitTerm(problem, target);
    } else {
      for (Point3& point : target.objectPoints) {
        if (!isObserved(problem, point)) continue;
        holdPoint(problem, point);
        nFixed += 3;
      }
    }
  }
  return true;
}

}  // namespace

bool Calibration::buildOptimizationProblem(const std::vector<Detection>& detections,
                                           int lossFunction, double lossParameter,
                                           int targetGeometry, ceres::Problem& problem,
                                           std::string& message, int& nFixed) {
  problem = ceres::Problem();
  nFixed = 0;
  // Ids are used as indices below: refuse any that names nothing.
  if (!checkOptimizationIds(detections, message)) return false;
  // A value that is not finite fails the whole solve at its first evaluation,
  // and the solver would print every term it touches: name the first one.
  std::string nonFinite = nonFiniteInputText(*this, detections);
  if (nonFinite.empty()) nonFinite = nonFiniteStartText(*this);
  if (nonFinite.empty()) nonFinite = unreasonableStartText(*this);
  if (!nonFinite.empty()) {
    message = nonFinite;
    return false;
  }

  std::vector<int> observations;
  if (!addReprojectionTerms(*this, detections, makeReprojectionLoss(lossFunction, lossParameter),
                            problem, observations, message)) {
    return false;
  }
  addRegularizers(cameras, observations, problem);
  addDistanceTerms(*this, problem);
  nFixed += holdIntrinsicsAndGauge(*this, problem);
  return setTargetGeometry(targets, targetGeometry, problem, nFixed, message);
}

}  // namespace libQuorvel
