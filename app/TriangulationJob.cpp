// The triangulation-error job of the worker: how precisely the calibrated rig
// triangulates points on a plane in front of the cameras, given the parameter
// covariance and the feature noise the user assumes.
#include <QMessageLogger>
#include <QSettings>

#include <cmath>

#include "app/Worker.h"
#include "engine/ErrorEstimation.h"

using namespace libQuorvel;

namespace {

constexpr int kLoggedDigits = 6;
constexpr int kResultDigits = 3;
constexpr double kMillimetresPerMetre = 1000.0;

}  // namespace

void Worker::runTriangulationError(const Calibration& calibration,
                                   const CovarianceResult& covarianceResult) {
  if (!calibration.isOptimized || !covarianceResult.succeeded) return;
  const QSettings settings;
  const double featureNoise = settings.value("triangulationError/featureNoise", 0.0).toDouble();
  const double planeOffset = settings.value("triangulationError/planeOffset", 0.0).toDouble();
  QMessageLogger().info().noquote()
      << QString("Estimating triangulation error with feature noise %1px at plane offset %2m...")
             .arg(featureNoise, 0, 'g', kLoggedDigits)
             .arg(planeOffset, 0, 'g', kLoggedDigits);

  double rms = 0.0;
  double maximum = 0.0;
  std::vector<std::pair<Point3, PointCovariance>> pointCovariances;
  std::vector<std::array<Point3, kTriangulationErrorDraws>> errors;
  std::string mismatch;
  if (!covarianceFitsCalibration(calibration, covarianceResult, mismatch)) {
    QMessageLogger().warning().noquote()
        << "Could not estimate triangulation error. " + QString::fromStdString(mismatch);
  } else if (!calibration.estimateTriangulationErrorOnPlane(covarianceResult, rms, maximum,
                                                            pointCovariances, errors, planeOffset,
                                                            featureNoise) ||
             !std::isfinite(rms) || !std::isfinite(maximum)) {
    // Not a result: without two points seen by every camera the statistics
    // are undefined, and "RMS: nanmm" would read like one.
    QMessageLogger().warning().noquote()
        << "Could not estimate triangulation error. Fewer than two points of the evaluation "
           "plane are seen by every camera.";
  } else {
    QMessageLogger().info().noquote()
        << QString("RMS: %1mm; max: %2mm")
               .arg(rms * kMillimetresPerMetre, 0, 'g', kResultDigits)
               .arg(maximum * kMillimetresPerMetre, 0, 'g', kResultDigits);
  }

  std::vector<RotoTranslation> transforms;
  transforms.reserve(calibration.cameras.size());
  for (const Camera& camera : calibration.cameras) transforms.push_back(camera.transform);
  emit newTriangulationErrorResult(transforms, pointCovariances, errors);
}
