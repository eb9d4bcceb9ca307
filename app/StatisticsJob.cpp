// The statistics job of the worker: after an optimisation it produces, stage
// by stage and each result as soon as it exists, the residual error maps, the
// reprojection-error densities, the optional covariance, projection-error and
// triangulation-error estimates, and the residual statistics report.
#include <QMessageLogger>
#include <QSettings>

#include <opencv2/core.hpp>

#include <future>

#include "app/OptimizationSettings.h"
#include "app/StatisticsReport.h"
#include "app/Worker.h"
#include "engine/ErrorEstimation.h"
#include "engine/ResidualMaps.h"
#include "model/CameraModelBase.h"

using namespace libQuorvel;

namespace {

constexpr int kRpeDigits = 4;
constexpr int kTestDecimals = 2;
constexpr int kProjectionErrorDigits = 3;

void logInfo(const QString& text) { QMessageLogger().info().noquote() << text; }

QString rpe(double value) { return QString::number(value, 'g', kRpeDigits); }
QString test(double value) { return QString::number(value, 'f', kTestDecimals); }

template <typename Map>
typename Map::mapped_type valueOr0(const Map& map, int id) {
  const auto found = map.find(id);
  return found == map.end() ? typename Map::mapped_type{} : found->second;
}

ImageSize imageSizeOf(const Camera& camera) {
  return camera.model ? camera.model->imageSize : ImageSize{};
}

// The three RPE lines of a camera, pose or feature block.
QString rpeBlock(const std::map<int, double>& mean, const std::map<int, double>& median,
                 const std::map<int, double>& rms, int id) {
  return QString("\t\tMean RPE: \t%1px\n\t\tMedian RPE: \t%2px\n\t\tRMS RPE: \t%3px\n")
      .arg(rpe(valueOr0(mean, id)), rpe(valueOr0(median, id)), rpe(valueOr0(rms, id)));
}

}  // namespace

QString formatStatisticsReport(const ResidualStatistics& s) {
  QString report =
      QString(
          "Pooled statistics:\n\n\tRMS RPE: \t%1px\n\tMean RPE: \t%2px\n\tMedian RPE: \t%3px\n"
          "\tNormality HZ: \t%4 (p %5)\n\tdCor(p, r): \t%6 (p %7)\n\n")
          .arg(rpe(s.rmsRpe), rpe(s.meanRpe), rpe(s.medianRpe), test(s.normalityHz),
               test(s.normalityP), test(s.dcorPointsResiduals), test(s.dcorPointsResidualsP));

  report += "\n\nPer-camera statistics\n\n";
  for (const auto& [id, mean] : s.cameraMeanRpe) {
    const auto normality = valueOr0(s.cameraNormality, id);
    const auto dcor = valueOr0(s.cameraDcor, id);
    report += QString("\tCamera %1:\n").arg(id) +
              rpeBlock(s.cameraMeanRpe, s.cameraMedianRpe, s.cameraRmsRpe, id) +
              QString("\t\tNormality HZ: \t%1 (p %2)\n\t\tdCor(p, r): \t%3 (p %4)\n\n")
                  .arg(test(normality.first), test(normality.second), test(dcor.first),
                       test(dcor.second));
  }

  report += "\n\nPer-target statistics\n\n";
  for (const auto& [id, dcor] : s.targetDcor) {
    report += QString("\tTarget %1:\n\t\tdCor(o, r): \t%2 (p %3)\n\n")
                  .arg(QString::number(id), test(dcor.first), test(dcor.second));
  }

  report += "\n\nPer-pose statistics\n\n";
  for (const auto& entry : s.poseMeanRpe) {
    report += QString("\tPose %1:\n").arg(entry.first) +
              rpeBlock(s.poseMeanRpe, s.poseMedianRpe, s.poseRmsRpe, entry.first) + "\n";
  }

  report += "\n\nPer-feature statistics\n\n";
  for (const auto& entry : s.featureMeanRpe) {
    report += QString("\tFeature %1:\n").arg(entry.first) +
              rpeBlock(s.featureMeanRpe, s.featureMedianRpe, s.featureRmsRpe, entry.first) + "\n";
  }
  return report;
}

void Worker::runStatistics(const Calibration& calibration, const std::vector<Detection>& detections,
                           const std::vector<DetectionResiduals>& detectionResiduals) {
  const std::size_t cameraCount = calibration.cameras.size();
  std::vector<ImageSize> cameraSizes;
  for (const Camera& camera : calibration.cameras) cameraSizes.push_back(imageSizeOf(camera));

  logInfo("Estimating error maps...");
  // A camera may declare far more pixels than memory holds maps of.
  const std::string shortfall = errorMapsShortfall(cameraSizes);
  if (shortfall.empty()) {
    emit newErrorMapsResult(computeErrorMaps(detectionResiduals, cameraSizes));
  } else {
    QMessageLogger().warning().noquote()
        << QString::fromStdString(shortfall) + " They are not computed.";
    emit newErrorMapsResult({});
  }

  logInfo("Estimating RPE density...");
  std::vector<std::pair<Image<double>, double>> densities(cameraCount, {Image<double>(), 0.0});
  cv::parallel_for_(cv::Range(0, static_cast<int>(cameraCount)), [&](const cv::Range& range) {
    for (int c = range.start; c < range.end; ++c) {
      const auto i = static_cast<std::size_t>(c);
      std::vector<DetectionResiduals> camera;
      bool anyEntry = false;
      for (const DetectionResiduals& record : detectionResiduals) {
        if (record.cameraId != i) continue;
        camera.push_back(record);
        anyEntry = anyEntry || !record.residuals.empty();
      }
      // Records without a single entry have no percentile to span the grid.
      if (anyEntry) densities[i] = computeResidualDensity(camera);
    }
  });
  emit newDensitiesResult(densities);

  // The residual statistics need nothing of the other stages: they are
  // computed while the single-threaded covariance estimate runs and reported
  // in their place. The image library runs one parallel loop at a time (one
  // started meanwhile from another thread runs serially), so they must not
  // overlap the stages that have parallel loops of their own.
  std::future<ResidualStatistics> statistics =
      std::async(std::launch::async,
                 [&detectionResiduals] { return computeSampledStatistics(detectionResiduals); });

  const OptimizationSettings settings =
      readOptimizationSettings(QSettings(), OptimizationDefaults::Job);
  CovarianceResult covariance;
  if (settings.estimateCovariance && !detections.empty()) {
    logInfo("Estimating covariances...");
    covariance = calibration.estimateCovariance(detections);
    // A refusal (too little memory for the problem's size) or a numerical
    // failure would otherwise only show as missing uncertainties.
    if (!covariance.succeeded) {
      QMessageLogger().warning().noquote()
          << "Could not estimate covariances. " +
                 QString::fromStdString(covariance.statusString).trimmed();
    }
    emit newCovarianceResult(covariance);
  }

  const ResidualStatistics residualStatistics = statistics.get();

  if (settings.estimateProjectionError && covariance.succeeded) {
    logInfo("Estimating projection error...");
    std::vector<double> rms, maximum;
    std::vector<std::vector<std::pair<Point2, PixelCovariance>>> grids;
    if (calibration.estimateProjectionError(covariance, rms, maximum, grids)) {
      std::vector<ImageSize> sizes(cameraCount);
      for (std::size_t i = 0; i < rms.size(); ++i) {
        logInfo(QString("Camera %1: RMS %2px; max %3px")
                    .arg(QString::number(i), QString::number(rms[i], 'g', kProjectionErrorDigits),
                         QString::number(maximum[i], 'g', kProjectionErrorDigits)));
        if (i < cameraCount) sizes[i] = cameraSizes[i];
        // Pixels the model cannot map are left out of the figures above; say
        // how many, so a figure over part of the image is not taken for all.
        const std::size_t gridSize =
            i < cameraCount ? projectionErrorGrid(cameraSizes[i]).size() : 0;
        if (i < grids.size() && grids[i].size() < gridSize) {
          QMessageLogger().warning().noquote()
              << QString(kUnmappedSamplePixels)
                     .arg(QString::number(i), QString::number(gridSize - grids[i].size()),
                          QString::number(gridSize));
        }
      }
      emit newProjectionErrorResult(sizes, grids);
    } else {
      // Nothing to show: the covariance does not fit the cameras, or an image
      // is too small for the sample grid.
      QMessageLogger().warning().noquote() << "Could not estimate projection error.";
    }
  }

  if (settings.estimateTriangulationError && cameraCount > 1 && covariance.succeeded) {
    runTriangulationError(calibration, covariance);
  }

  logInfo("Computing statistics...");
  const QString report = formatStatisticsReport(residualStatistics);
  emit newStatisticsResult(report);
  logInfo("Done.");
  emit computeStatisticsDone();
}
