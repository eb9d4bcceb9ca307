#include "engine/Optimization.h"

#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "engine/ViewChecks.h"
#include "model/CameraModelBase.h"

namespace libQuorvel {

namespace {

constexpr int kResidualsPerFeature = 2;
// An intrinsics block this wide (the B-spline models) is dense to the solver
// but each term's Jacobian touches only the few values around its pixel.
constexpr int kWideIntrinsics = 64;

// The solver and the evaluation need at least one thread.
int threadCount(const OptimizationOptions& options) { return std::max(1, options.numThreads); }

bool hasWideIntrinsics(const Calibration& calibration) {
  for (const Camera& camera : calibration.cameras) {
    if (camera.model && camera.model->parameterCount() >= kWideIntrinsics) return true;
  }
  return false;
}

ceres::Solver::Options solverOptions(const OptimizationOptions& options,
                                     const Calibration& calibration) {
  ceres::Solver::Options solver;
  solver.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  solver.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  solver.sparse_linear_algebra_library_type = ceres::EIGEN_SPARSE;
  solver.preconditioner_type = ceres::JACOBI;
  solver.use_explicit_schur_complement = false;
  solver.use_inner_iterations = false;
  solver.use_nonmonotonic_steps = !options.onlyDecreasingSteps;
  solver.max_num_iterations = options.maxIterations;
  solver.max_solver_time_in_seconds = static_cast<double>(options.maxTime);
  solver.num_threads = threadCount(options);
  solver.function_tolerance = options.functionTolerance;
  solver.logging_type = ceres::SILENT;
  solver.minimizer_progress_to_stdout = false;
  // Forming the normal equations with the explicit zeros of a wide block
  // costs (block width)^2 per term, about 95 % of a B-spline solve; dropping
  // the zeros gives the same steps fifteen times faster.
  solver.dynamic_sparsity = hasWideIntrinsics(calibration);
  return solver;
}

bool isUsable(ceres::TerminationType termination) {
  return termination == ceres::CONVERGENCE || termination == ceres::NO_CONVERGENCE ||
         termination == ceres::USER_SUCCESS;
}

// Plain residuals of the first count residual blocks, the reprojection terms
// in detection and feature order. A block the model cannot evaluate at the
// current values gives NaN.
std::vector<double> reprojectionResiduals(ceres::Problem& problem, std::size_t count,
                                          int numThreads) {
  // An empty block list would mean every block.
  if (count == 0) return {};
  std::vector<ceres::ResidualBlockId> blocks;
  problem.GetResidualBlocks(&blocks);
  blocks.resize(count);
  ceres::Problem::EvaluateOptions evaluate;
  evaluate.residual_blocks = blocks;
  evaluate.apply_loss_function = false;
  evaluate.num_threads = numThreads;
  std::vector<double> residuals;
  if (problem.Evaluate(evaluate, nullptr, &residuals, nullptr, nullptr)) return residuals;

  residuals.assign(kResidualsPerFeature * count, std::numeric_limits<double>::quiet_NaN());
  double cost = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    double pair[kResidualsPerFeature];
    if (problem.EvaluateResidualBlock(blocks[i], false, &cost, pair, nullptr)) {
      residuals[kResidualsPerFeature * i] = pair[0];
      residuals[kResidualsPerFeature * i + 1] = pair[1];
    }
  }
  return residuals;
}

// Rounds of solves on the features that can be evaluated, before the whole
// problem is solved.
constexpr int kStartRounds = 5;

// The detections without the features whose residuals (in detection and
// feature order) are not finite; left receives their number.
std::vector<Detection> evaluableFeatures(const std::vector<Detection>& detections,
                                         const std::vector<double>& residuals, std::size_t& left) {
  std::vector<Detection> kept;
  kept.reserve(detections.size());
  left = 0;
  std::size_t m = 0;
  for (const Detection& detection : detections) {
    Detection copy = detection;
    copy.featurePoints.clear();
    for (const FeaturePoint& feature : detection.featurePoints) {
      if (std::isfinite(residuals[kResidualsPerFeature * m]) &&
          std::isfinite(residuals[kResidualsPerFeature * m + 1])) {
        copy.featurePoints.push_back(feature);
      } else {
        ++left;
      }
      ++m;
    }
    kept.push_back(std::move(copy));
  }
  return kept;
}

// One solve, reporting every iteration to progress when it is not empty.
void solveWithProgress(ceres::Solver::Options solver, ceres::Problem& problem,
                       const OptimizationProgress& progress, ceres::Solver::Summary& summary) {
  std::unique_ptr<CallbackCaller> caller;
  if (progress) {
    caller = std::make_unique<CallbackCaller>(progress, problem.NumResidualBlocks());
    solver.callbacks.push_back(caller.get());
  }
  ceres::Solve(solver, &problem, &summary);
}

// A standard deviation from the median absolute deviation of a Gaussian.
constexpr double kMadToSigma = 1.4826;

// Why a usable solve is suspect, or nothing.
std::string suspectWarning(const ceres::Solver::Summary& summary,
                           const ceres::Solver::Options& solver, double rpe, double expected) {
  if (summary.termination_type == ceres::NO_CONVERGENCE) {
    const int iterations = static_cast<int>(summary.iterations.size()) - 1;
    return iterations >= solver.max_num_iterations ? kWarningIterationLimit : kWarningTimeLimit;
  }
  if (!std::isfinite(rpe)) return kWarningUnevaluable;
  if (rpe > kNegligibleRpe && !(rpe <= kSuspectRpeRatio * expected)) {
    std::ostringstream text;
    text.precision(4);
    text << "The reprojection error (" << rpe << " px) is far above what the spread of the "
         << "residuals allows (" << expected << " px): gross outliers, or parts of the image "
         << "the camera model does not fit.";
    return text.str();
  }
  return {};
}

bool isFree(const CameraModelBase& model, const char* name) {
  return model.parameterState(name) == ParameterState::Free;
}

bool freesPrincipalPoint(const CameraModelBase& model) {
  return isFree(model, "cx") || isFree(model, "cy");
}

// True when the solve frees the focal length or the principal point.
bool freesPinhole(const CameraModelBase& model) {
  return isFree(model, "f") || freesPrincipalPoint(model);
}

// A camera no detection names is not in the problem: the solve leaves it.
bool isObserved(const std::vector<Detection>& detections, std::size_t camera) {
  for (const Detection& detection : detections) {
    if (detection.cameraId == camera) return true;
  }
  return false;
}

}  // namespace

double robustRpe(const std::vector<double>& residualComponents) {
  std::vector<double> magnitudes;
  magnitudes.reserve(residualComponents.size());
  for (double r : residualComponents) {
    if (std::isfinite(r)) magnitudes.push_back(std::abs(r));
  }
  if (magnitudes.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto middle = magnitudes.begin() + magnitudes.size() / 2;
  std::nth_element(magnitudes.begin(), middle, magnitudes.end());
  return std::sqrt(2.0) * kMadToSigma * *middle;
}

CallbackCaller::CallbackCaller(OptimizationProgress progress, int residualBlockCount)
    : progress_(std::move(progress)), residualBlockCount_(residualBlockCount) {}

CallbackCaller::~CallbackCaller() = default;

ceres::CallbackReturnType CallbackCaller::operator()(const ceres::IterationSummary& summary) {
  const double blocks = residualBlockCount_ > 0 ? residualBlockCount_ : 1;
  const double rpe = std::sqrt(2.0 * summary.cost / blocks);
  return progress_(summary.iteration, rpe) ? ceres::SOLVER_CONTINUE
                                           : ceres::SOLVER_TERMINATE_SUCCESSFULLY;
}

bool Calibration::checkOptimizationInput(std::string& message) const {
  if (cameras.empty()) {
    message = kMessageNoCamera;
    return false;
  }
  if (targets.empty()) {
    message = kMessageNoTarget;
    return false;
  }
  return true;
}

OptimizationResult Calibration::optimizeCalibration(const std::vector<Detection>& detections,
                                                    const OptimizationOptions& options,
                                                    OptimizationProgress progress) {
  OptimizationResult result;
  if (!isInitialized) {
    result.status = kStatusNotInitialized;
    return result;
  }

  std::string message;
  // A camera whose views cannot constrain the intrinsics it frees would reach
  // a low error on any of a family of solutions and report one of them.
  if (!checkOptimizationIds(detections, message)) {
    result.status = message;
    return result;
  }
  for (std::size_t u = 0; u < cameras.size(); ++u) {
    const CameraModelBase& model = *cameras[u].model;
    if (!freesPinhole(model) || !isObserved(detections, u)) continue;
    // One tilted view of a plane fixes the focal length about a known
    // principal point; a free principal point needs a second orientation.
    const std::size_t viewsNeeded = freesPrincipalPoint(model) ? 2 : 1;
    message = intrinsicViewsText(*this, detections, u, viewsNeeded, true, "optimize");
    if (!message.empty()) {
      result.status = message;
      return result;
    }
  }

  ceres::Problem problem;
  int nFixed = 0;
  if (!buildOptimizationProblem(detections, options.lossFunction, options.lossParameter,
                                options.targetGeometry, problem, message, nFixed)) {
    result.status = message;
    return result;
  }

  std::size_t featureCount = 0;
  for (const Detection& detection : detections) featureCount += detection.featurePoints.size();
  const ceres::Solver::Options solver = solverOptions(options, *this);
  ceres::Solver::Summary summary;

  // A term that cannot be evaluated at the start ends the solver's run at
  // once (a model whose search finds no pixel for a point outside the field
  // its start values cover). Such features are left out of a first solve on
  // the others, which moves the start towards them, until every term can be
  // evaluated. When rounds stop gaining, the whole problem still cannot be
  // solved, and says so.
  bool stopped = false;
  std::size_t left = 0;
  std::size_t leftBefore = 0;
  for (int round = 0; round <= kStartRounds && !stopped; ++round) {
    const std::vector<double> start =
        reprojectionResiduals(problem, featureCount, threadCount(options));
    const std::vector<Detection> evaluable = evaluableFeatures(detections, start, left);
    if (left == 0 || round == kStartRounds || (round > 0 && left >= leftBefore)) break;
    ceres::Problem reduced;
    leftBefore = left;
    if (!buildOptimizationProblem(evaluable, options.lossFunction, options.lossParameter,
                                  options.targetGeometry, reduced, message, nFixed)) {
      break;
    }
    solveWithProgress(solver, reduced, progress, summary);
    if (summary.termination_type == ceres::USER_SUCCESS) stopped = true;
    // The reduced problem is gone; rebuild the whole one on the new values.
    buildOptimizationProblem(detections, options.lossFunction, options.lossParameter,
                             options.targetGeometry, problem, message, nFixed);
  }
  if (!stopped) solveWithProgress(solver, problem, progress, summary);

  const bool usable = isUsable(summary.termination_type);
  result.success = true;
  result.converged = usable;
  isOptimized = usable;
  result.status = usable ? kStatusSuccessful : kStatusNotConverged;

  const std::vector<double> residuals =
      reprojectionResiduals(problem, featureCount, threadCount(options));

  result.residuals.reserve(detections.size());
  double sum = 0.0;
  std::size_t m = 0;
  for (const Detection& detection : detections) {
    DetectionResiduals entry;
    entry.cameraId = detection.cameraId;
    entry.poseId = detection.poseId;
    entry.targetId = detection.targetId;
    entry.residuals.reserve(detection.featurePoints.size());
    const Target& target = targets[detection.targetId];
    for (const FeaturePoint& feature : detection.featurePoints) {
      FeatureResidual item;
      item.id = feature.id;
      item.point = feature.point;
      item.objectPoint = target.objectPoints[feature.id];
      item.error = {residuals[kResidualsPerFeature * m], residuals[kResidualsPerFeature * m + 1]};
      sum += item.error.x * item.error.x + item.error.y * item.error.y;
      entry.residuals.push_back(item);
      ++m;
    }
    result.residuals.push_back(std::move(entry));
  }
  result.rpe = featureCount > 0 ? std::sqrt(sum / static_cast<double>(featureCount)) : 0.0;
  if (usable) result.warning = suspectWarning(summary, solver, result.rpe, robustRpe(residuals));
  return result;
}

}  // namespace libQuorvel
