// The robust least-squares refinement of a calibration: the settings of one
// run, its result, and the solver's per-iteration progress hook. The problem
// itself is assembled by Calibration::buildOptimizationProblem
// (engine/ProblemAssembly.h); the operations are declared on Calibration.
#pragma once

#include <ceres/iteration_callback.h>

#include <functional>
#include <string>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// Status texts of a run.
inline constexpr const char* kStatusSuccessful = "Successful.";
inline constexpr const char* kStatusNotConverged = "Not converged.";
inline constexpr const char* kStatusNotInitialized = "Calibration is not initialized.";
// Warnings of a usable solve whose result is suspect; its status stays
// "Successful.".
inline constexpr const char* kWarningIterationLimit =
    "The solver stopped at its iteration limit before converging; the result may not be optimal.";
inline constexpr const char* kWarningTimeLimit =
    "The solver stopped at its time limit before converging; the result may not be optimal.";
// Follows "<n> of <m>".
inline constexpr const char* kWarningUnevaluable =
    " features cannot be projected at the solution; the reprojection error leaves them out.";
// The reprojection error is suspect when it exceeds this multiple of what the
// residuals' robust spread predicts for Gaussian noise, and is not negligible.
inline constexpr double kSuspectRpeRatio = 3.0;
inline constexpr double kNegligibleRpe = 0.01;  // pixels
// Messages of checkOptimizationInput.
inline constexpr const char* kMessageNoCamera = "At least one camera must be added.";
inline constexpr const char* kMessageNoTarget = "At least one target must be added.";

// Values of OptimizationOptions::lossFunction.
inline constexpr int kLossHuber = 1;  // any other value: plain squared residuals

// Values of OptimizationOptions::targetGeometry; any other value acts as static.
inline constexpr int kTargetGeometryStatic = 0;   // target points held constant
inline constexpr int kTargetGeometryDatum = 1;    // seven coordinates fixed, the rest free
inline constexpr int kTargetGeometryBestFit = 2;  // free points tied to their start by one term

// Progress of a run: iteration number and current rpe; false stops the solve.
using OptimizationProgress = std::function<bool(int, double)>;

struct OptimizationOptions {
  int lossFunction = 0;              // kLossHuber for the Huber loss on the reprojection terms
  double lossParameter = 1.0;        // Huber threshold, pixels
  int maxIterations = 50;            // solver iteration limit
  int maxTime = 3600;                // solver time limit, whole seconds
  int numThreads = 4;                // threads of the solver and of the final evaluation
  double functionTolerance = 0.0;    // relative function-decrease tolerance
  bool onlyDecreasingSteps = false;  // false allows non-monotonic steps
  int targetGeometry = kTargetGeometryStatic;
};

struct OptimizationResult {
  bool success = false;    // the solver ran, whatever its outcome
  bool converged = false;  // the solver returned a usable solution
  double rpe = 0.0;        // RMS over feature points of the plain residual length, pixels
  std::string status;
  std::vector<DetectionResiduals> residuals;  // one per detection, in detection order
  // Empty unless the solution is usable but suspect: the solver stopped at a
  // limit, or rpe is far above what the residuals' spread allows (gross
  // outliers, or parts of the image the model does not fit).
  std::string warning;
};

// The per-feature RMS that Gaussian residuals of this robust spread give:
// sqrt(2) * 1.4826 * the median absolute residual component.
double robustRpe(const std::vector<double>& residualComponents);

// Reports every solver iteration to the caller's progress callable, with
// rpe = sqrt(2 cost / residualBlockCount), and turns a false answer into a
// successful stop.
class CallbackCaller : public ceres::IterationCallback {
 public:
  CallbackCaller(OptimizationProgress progress, int residualBlockCount);
  ~CallbackCaller() override;
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

 private:
  OptimizationProgress progress_;
  int residualBlockCount_ = 0;
};

}  // namespace libQuorvel
