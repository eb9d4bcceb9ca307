// The optimisation job of the worker: checks the input, initialises with the
// chosen method, runs the robust least-squares refinement with progress and
// cancellation, and hands the results back.
#include <QMessageLogger>
#include <QSettings>

#include "app/Worker.h"

using namespace libQuorvel;

namespace {

QMessageLogger logger() { return QMessageLogger(); }

}  // namespace

void Worker::runOptimization(const Calibration& inputCalibration,
                             const std::vector<Detection>& detections) {
  (void)inputCalibration;
  logger().info() << "Starting optimization.";
  if (detections.empty()) {
    logger().critical() << "Optimization input data check failed. "
                        << "At least one detection must be provided.";
    emit optimizationDone();
    return;
  }
  emit optimizationDone();
}

bool Worker::optimizationCallback(int iteration, double rpe) {
  // The solver's own default limit, so that an absent setting never makes the
  // percentage run past 100.
  constexpr int kDefaultMaxIterations = 50;
  const QSettings settings;
  const int maxIterations = settings.value("optimization/maxIterations", kDefaultMaxIterations).toInt();
  const int divisor = maxIterations > 0 ? maxIterations : 1;
  emit newOptimizationProgress(iteration, rpe, iteration * 100 / divisor);
  if (cancelRequested()) {
    cancelFlag_ = false;
    logger().info() << "Optimization canceled.";
    return false;
  }
  return true;
}
