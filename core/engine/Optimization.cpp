#include "engine/Optimization.h"

#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include "engine/ViewChecks.h"
#include "model/CameraModelBase.h"
#include "model/CameraModelList.h"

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

// Keeps the free values of every model with a parameter limit within it: a
// start value beyond it is moved onto it, and the solver's steps stay inside.
void limitParameters(Calibration& calibration, ceres::Problem& problem) {
  for (Camera& camera : calibration.cameras) {
    const double limit = parameterLimit(*camera.model);
    double* values = camera.model->parameters();
    if (!(limit > 0.0) || !problem.HasParameterBlock(values) ||
        problem.IsParameterBlockConstant(values)) {
      continue;
    }
    std::vector<bool> constant(camera.model->parameterCount(), false);
    for (int k : camera.model->constantParameterIndices()) constant[k] = true;
    for (int k = 0; k < camera.model->parameterCount(); ++k) {
      if (constant[k]) continue;
      values[k] = std::clamp(values[k], -limit, limit);
      problem.SetParameterLowerBound(values, k, -limit);
      problem.SetParameterUpperBound(values, k, limit);
    }
  }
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
// problem is solved, and the iterations each may take at most.
constexpr int kStartRounds = 5;
constexpr int kStartRoundIterations = 10;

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

// The iteration and time limits of a run cover all of its solves, and the
// progress callable sees their iterations numbered on from one solve to the
// next (a later solve's start, the previous one's end, is not reported again).
class RunBudget {
 public:
  RunBudget(const ceres::Solver::Options& solver, OptimizationProgress progress)
      : solver_(solver), progress_(std::move(progress)), start_(std::chrono::steady_clock::now()) {}

  // One solve of at most cap iterations (and what is left of the run's).
  void solve(ceres::Problem& problem, int cap, ceres::Solver::Summary& summary) {
    ceres::Solver::Options solver = solver_;
    solver.max_num_iterations = std::max(0, std::min(cap, solver_.max_num_iterations - used_));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    solver.max_solver_time_in_seconds = std::max(0.0, solver_.max_solver_time_in_seconds - elapsed);
    std::unique_ptr<CallbackCaller> caller;
    if (progress_) {
      const int offset = used_;
      const bool first = solves_ == 0;
      OptimizationProgress numbered = [this, offset, first](int iteration, double rpe) {
        return (iteration == 0 && !first) || progress_(offset + iteration, rpe);
      };
      caller = std::make_unique<CallbackCaller>(std::move(numbered), problem.NumResidualBlocks());
      solver.callbacks.push_back(caller.get());
    }
    ceres::Solve(solver, &problem, &summary);
    used_ += std::max(0, static_cast<int>(summary.iterations.size()) - 1);
    ++solves_;
    last_ = solver;
  }
  int remaining() const { return solver_.max_num_iterations - used_; }
  // The options of the last solve.
  const ceres::Solver::Options& lastOptions() const { return last_; }

 private:
  ceres::Solver::Options solver_;
  ceres::Solver::Options last_;
  OptimizationProgress progress_;
  std::chrono::steady_clock::time_point start_;
  int used_ = 0;
  int solves_ = 0;
};

// A standard deviation from the median absolute deviation of a Gaussian.
constexpr double kMadToSigma = 1.4826;

// Why a usable solve is suspect, or nothing: a stop at a limit, then what
// the residuals show, one sentence each.
std::string suspectWarning(const ceres::Solver::Summary& summary,
                           const ceres::Solver::Options& solver, double rpe, double expected,
                           std::size_t unevaluable, std::size_t featureCount) {
  std::ostringstream text;
  text.precision(4);
  if (summary.termination_type == ceres::NO_CONVERGENCE) {
    const int iterations = static_cast<int>(summary.iterations.size()) - 1;
    text << (iterations >= solver.max_num_iterations ? kWarningIterationLimit : kWarningTimeLimit);
  }
  if (unevaluable > 0) {
    if (text.tellp() > 0) text << ' ';
    text << unevaluable << " of " << featureCount << kWarningUnevaluable;
  }
  if (std::isfinite(rpe) && rpe > kNegligibleRpe && !(rpe <= kSuspectRpeRatio * expected)) {
    if (text.tellp() > 0) text << ' ';
    text << "The reprojection error (" << rpe << " px) is far above what the spread of the "
         << "residuals allows (" << expected << " px): gross outliers, or parts of the image "
         << "the camera model does not fit.";
  }
  return text.str();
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

// True, with status saying why, when the solve cannot start from this
// calibration on these detections.
bool refuseStart(Calibration& calibration, const std::vector<Detection>& detections,
                 std::string& status) {
  if (!calibration.isInitialized) {
    status = kStatusNotInitialized;
    return true;
  }
  // A camera whose views cannot constrain the intrinsics it frees would reach
  // a low error on any of a family of solutions and report one of them.
  if (!calibration.checkOptimizationIds(detections, status)) return true;
  // From start values far outside a model's range the solver "converges" to
  // nonsense or stalls without saying why: they are refused, named. The
  // values are the caller's new start, no longer an optimised solution.
  std::string message = unreasonableStartText(calibration);
  if (!message.empty()) {
    calibration.isOptimized = false;
    status = message;
    return true;
  }
  for (std::size_t u = 0; u < calibration.cameras.size(); ++u) {
    const CameraModelBase& model = *calibration.cameras[u].model;
    if (!freesPinhole(model) || !isObserved(detections, u)) continue;
    // One tilted view of a plane fixes the focal length about a held
    // principal point; a free principal point needs a second view.
    const std::size_t viewsNeeded = freesPrincipalPoint(model) ? 2 : 1;
    message = intrinsicViewsText(calibration, detections, u, viewsNeeded, true, "optimize");
    if (!message.empty()) {
      status = message;
      return true;
    }
  }
  return false;
}

// The problem of these detections with the run's loss and target geometry.
bool buildProblem(Calibration& calibration, const std::vector<Detection>& detections,
                  const OptimizationOptions& options, ceres::Problem& problem,
                  std::string& message) {
  int nFixed = 0;
  return calibration.buildOptimizationProblem(detections, options.lossFunction,
                                              options.lossParameter, options.targetGeometry,
                                              problem, message, nFixed);
}

// Solves the whole problem, after start rounds where some of its terms cannot
// be evaluated at the start; summary receives the last solve's.
//
// A term that cannot be evaluated at the start ends the solver's run at
// once (a model whose search finds no pixel for a point outside the field
// its start values cover). Such features are left out of a first solve on
// the others, which moves the start towards them, until every term can be
// evaluated. The rounds are short, and take their iterations from the
// run's: they only have to bring the start near enough. When rounds stop
// gaining (or run out), the whole problem still cannot be solved, and says
// so.
void solveFromStart(Calibration& calibration, const std::vector<Detection>& detections,
                    const OptimizationOptions& options, std::size_t featureCount,
                    ceres::Problem& problem, RunBudget& budget, ceres::Solver::Summary& summary) {
  std::string message;
  std::size_t leftBefore = std::numeric_limits<std::size_t>::max();
  for (int round = 0; round < kStartRounds && budget.remaining() > 1; ++round) {
    std::size_t left = 0;
    const std::vector<Detection> evaluable = evaluableFeatures(
        detections, reprojectionResiduals(problem, featureCount, threadCount(options)), left);
    if (left == 0 || left >= leftBefore) break;
    leftBefore = left;
    ceres::Problem reduced;
    if (!buildProblem(calibration, evaluable, options, reduced, message)) break;
    limitParameters(calibration, reduced);
    // At least one iteration stays for the whole problem.
    budget.solve(reduced, std::min(kStartRoundIterations, budget.remaining() - 1), summary);
    // The reduced problem is gone; rebuild the whole one on the new values.
    buildProblem(calibration, detections, options, problem, message);
    limitParameters(calibration, problem);
    // A cancel during a round ends the run there.
    if (summary.termination_type == ceres::USER_SUCCESS) return;
  }
  budget.solve(problem, budget.remaining(), summary);
}

// Fills result's per-detection residuals (features in detection order) and
// its RMS; returns how many features cannot be evaluated at the solution.
// Those are left out of the RMS and counted in the warning; with none
// evaluable it is not a number.
std::size_t collectResiduals(const std::vector<Target>& targets,
                             const std::vector<Detection>& detections,
                             const std::vector<double>& residuals, OptimizationResult& result) {
  result.residuals.reserve(detections.size());
  double sum = 0.0;
  std::size_t m = 0;
  std::size_t unevaluable = 0;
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
      const double squared = item.error.x * item.error.x + item.error.y * item.error.y;
      if (std::isfinite(squared)) {
        sum += squared;
      } else {
        ++unevaluable;
      }
      entry.residuals.push_back(item);
      ++m;
    }
    result.residuals.push_back(std::move(entry));
  }
  const std::size_t featureCount = m;
  const std::size_t evaluated = featureCount - unevaluable;
  if (featureCount == 0) {
    result.rpe = 0.0;
  } else {
    result.rpe = evaluated > 0 ? std::sqrt(sum / static_cast<double>(evaluated))
                               : std::numeric_limits<double>::quiet_NaN();
  }
  return unevaluable;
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
  if (refuseStart(*this, detections, result.status)) return result;

  ceres::Problem problem;
  std::string message;
  if (!buildProblem(*this, detections, options, problem, message)) {
    result.status = message;
    return result;
  }
  limitParameters(*this, problem);

  std::size_t featureCount = 0;
  for (const Detection& detection : detections) featureCount += detection.featurePoints.size();
  const ceres::Solver::Options solver = solverOptions(options, *this);
  ceres::Solver::Summary summary;
  RunBudget budget(solver, std::move(progress));
  solveFromStart(*this, detections, options, featureCount, problem, budget, summary);

  const bool usable = isUsable(summary.termination_type);
  result.success = true;
  result.converged = usable;
  isOptimized = usable;
  result.status = usable ? kStatusSuccessful : kStatusNotConverged;

  const std::vector<double> residuals =
      reprojectionResiduals(problem, featureCount, threadCount(options));
  const std::size_t unevaluable = collectResiduals(targets, detections, residuals, result);
  if (usable) {
    result.warning = suspectWarning(summary, budget.lastOptions(), result.rpe, robustRpe(residuals),
                                    unevaluable, featureCount);
  }
  return result;
}

}  // namespace libQuorvel
