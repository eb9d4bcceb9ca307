// The optimisation job of the worker: checks the input, initialises with the
// chosen method, runs the robust least-squares refinement with progress and
// cancellation, and hands the results back.
#include <QMessageLogger>
#include <QSettings>

#include "app/OptimizationSettings.h"
#include "app/Worker.h"
#include "engine/Initialization.h"
#include "engine/Optimization.h"
#include "engine/ViewChecks.h"

using namespace libQuorvel;

namespace {

QMessageLogger logger() { return QMessageLogger(); }

}  // namespace

void Worker::runOptimization(const Calibration& inputCalibration,
                             const std::vector<Detection>& detections) {
  logger().info() << "Starting optimization.";
  if (detections.empty()) {
    logger().critical() << "Optimization input data check failed. "
                        << "At least one detection must be provided.";
    emit optimizationDone();
    return;
  }
  std::string message;
  if (!inputCalibration.checkOptimizationInput(message) ||
      !inputCalibration.checkOptimizationIds(detections, message)) {
    logger().critical() << "Optimization consistency check failed. "
                        << QString::fromStdString(message);
    emit optimizationDone();
    return;
  }
  message = nonFiniteInputText(inputCalibration, detections);
  if (!message.empty()) {
    logger().critical().noquote() << "Optimization input data check failed. " +
                                         QString::fromStdString(message);
    emit optimizationDone();
    return;
  }

  Calibration calibration = inputCalibration;
  const OptimizationSettings settings =
      readOptimizationSettings(QSettings(), OptimizationDefaults::Job);
  const int method = initializationMethodOf(settings);
  if (method == kNoInitialization) {
    if (inputCalibration.isInitialized) {
      logger().info() << "Note: optimizing without re-intialization.";
    } else {
      logger().info()
          << "Optimizing without intialization. Optimization may not find global solution.";
    }
  } else {
    logger().info() << "Initializing with method " << settings.initializationMethod << "...";
    const InitializationResult init = initializeCalibration(calibration, detections, method);
    if (!init.success) {
      logger().warning() << "Calibration initialization failed.\n"
                         << "\tstatus: " << QString::fromStdString(init.status) << "\n";
      emit optimizationDone();
      return;
    }
    logger().info() << "Calibration initialized.\n"
                    << "\tstatus: " << QString::fromStdString(init.status) << "\n";
    emit newInitializationResult(calibration);
  }

  // A Huber threshold of zero or less would silently turn the loss off.
  if (settings.robustNormEnabled && !(settings.robustNormThreshold > 0.0)) {
    logger().warning()
        << "Optimization not started. The robust norm threshold must be greater than 0.";
    emit optimizationDone();
    return;
  }
  const OptimizationOptions options = optimizationOptions(settings);

  solveCanceled_ = false;
  const OptimizationResult result = calibration.optimizeCalibration(
      detections, options,
      [this](int iteration, double rpe) { return optimizationCallback(iteration, rpe); });

  if (solveCanceled_) {
    // The solver stops "successfully" on request, but what it leaves is a
    // solve broken off midway: not a result to keep or to compute
    // statistics on. The window drops a calibration not marked optimised.
    calibration.isOptimized = false;
    logger().info() << "Calibration optimization canceled.\n"
                    << "\trpe rms: " << qSetRealNumberPrecision(4) << result.rpe << "px\n"
                    << "\tstatus: Canceled.\n";
  } else if (result.success) {
    logger().info() << "Calibration optimized.\n"
                    << "\tconverged: " << result.converged << "\n"
                    << "\trpe rms: " << qSetRealNumberPrecision(4) << result.rpe << "px\n"
                    << "\tstatus: " << QString::fromStdString(result.status) << "\n";
    // A usable but suspect result keeps its status and gets a line of its own.
    if (!result.warning.empty()) logger().warning() << QString::fromStdString(result.warning);
  } else {
    logger().warning() << "Calibration optimization failed.\n"
                       << "\tconverged: " << result.converged << "\n"
                       << "\trpe: " << qSetRealNumberPrecision(4) << result.rpe << "px\n"
                       << "\tstatus: " << QString::fromStdString(result.status) << "\n";
  }
  emit newOptimizationResult(calibration, result.residuals);
  emit optimizationDone();
}

bool Worker::optimizationCallback(int iteration, double rpe) {
  const int maxIterations =
      readOptimizationSettings(QSettings(), OptimizationDefaults::Job).maxIterations;
  const int divisor = maxIterations > 0 ? maxIterations : 1;
  emit newOptimizationProgress(iteration, rpe, iteration * 100 / divisor);
  if (cancelRequested()) {
    cancelFlag_ = false;
    solveCanceled_ = true;
    logger().info() << "Optimization canceled.";
    return false;
  }
  return true;
}
