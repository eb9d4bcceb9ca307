// The optimisation job of the worker: checks the input, initialises with the
// chosen method, runs the robust least-squares refinement with progress and
// cancellation, and hands the results back.
#include <QMessageLogger>
#include <QSettings>

#include "app/Worker.h"
#include "engine/Initialization.h"
#include "engine/Optimization.h"
#include "engine/ViewChecks.h"

using namespace libQuorvel;

namespace {

// The solver's own defaults (iteration limit, time limit, 4 threads): an absent
// setting means what the solver would do, and the progress percentage never
// runs past 100.
const OptimizationOptions kSolverDefaults{};

QMessageLogger logger() { return QMessageLogger(); }

int initializationMethodOf(const QString& text) {
  if (text == "Zhang") return kInitializationHomography;
  if (text == "Fisheye") return kInitializationFisheye;
  return kInitializationVanishingPoints;  // "Vanishing Points" and any other text
}

int targetGeometryOf(const QString& text) {
  if (text == "Datum Points") return kTargetGeometryDatum;
  if (text == "Best Fit") return kTargetGeometryBestFit;
  return kTargetGeometryStatic;
}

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
  const QSettings settings;
  const QString method = settings.value("optimization/initializationMethod").toString();
  if (method == "None") {
    if (inputCalibration.isInitialized) {
      logger().info() << "Note: optimizing without re-intialization.";
    } else {
      logger().info()
          << "Optimizing without intialization. Optimization may not find global solution.";
    }
  } else {
    const QString text =
        settings.value("optimization/initializationMethod", "Vanishing Points").toString();
    logger().info() << "Initializing with method " << text << "...";
    const InitializationResult init =
        initializeCalibration(calibration, detections, initializationMethodOf(text));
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

  OptimizationOptions options = kSolverDefaults;
  options.targetGeometry =
      targetGeometryOf(settings.value("optimization/targetGeometry", "Static").toString());
  options.maxIterations =
      settings.value("optimization/maxIterations", kSolverDefaults.maxIterations).toInt();
  options.maxTime = settings.value("optimization/maxTime", kSolverDefaults.maxTime).toInt();
  options.functionTolerance = settings.value("optimization/funTolerance", 0.0).toDouble();
  options.onlyDecreasingSteps = settings.value("optimization/onlyDecreasingSteps", false).toBool();
  if (settings.value("optimization/robustNormEnabled", false).toBool()) {
    const double threshold = settings.value("optimization/robustNormThreshold", 0.0).toDouble();
    // A Huber threshold of zero or less would silently turn the loss off.
    if (!(threshold > 0.0)) {
      logger().warning()
          << "Optimization not started. The robust norm threshold must be greater than 0.";
      emit optimizationDone();
      return;
    }
    options.lossFunction = kLossHuber;
    options.lossParameter = threshold;
  }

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
  const QSettings settings;
  const int maxIterations =
      settings.value("optimization/maxIterations", kSolverDefaults.maxIterations).toInt();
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
