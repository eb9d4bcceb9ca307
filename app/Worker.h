// The object that runs every long computation away from the window: feature
// detection, optimisation, statistics, triangulation error and the exports.
// It lives on the thread "workerThread"; the window talks to it only through
// queued slot invocations and receives results only through its signals, all
// arguments by value.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "app/MetaTypes.h"
#include "detection/DetectionTypes.h"
#include "model/Types.h"

class QThread;

class Worker : public QObject {
  Q_OBJECT

 public:
  explicit Worker(QObject* parent = nullptr);
  ~Worker() override;

  // Creates a worker without parent on a started thread named "workerThread",
  // as the window does. The thread is the caller's to quit and delete.
  static Worker* createOnThread(QThread*& thread);

  // The features of one image (cameraId and poseId still 0). Settings of the
  // target description are read anew for every image.
  std::vector<libQuorvel::Detection> detectFeaturesInImage(
      const QString& path, const std::vector<libQuorvel::Point3>& objectPoints,
      const libQuorvel::OptionalSettings& options) const;

  // How many images the detection job works on at once (1: one at a time).
  void setMaxImagesInFlight(int count) { maxImagesInFlight_ = count; }
  // The memory the detection job plans with, in bytes; 0 (the default) for
  // what the machine has available when the job starts.
  void setDetectionMemoryLimit(std::uint64_t bytes) { detectionMemoryLimit_ = bytes; }

  // Called from any thread when the program ends: the running detection or
  // optimisation stops at its next cancellation point and jobs still
  // waiting are dropped.
  void requestShutdown() { shutdownRequested_ = true; }

  // Per-iteration callback of the optimisation: emits the progress and
  // honours a cancel request; false ends the solve.
  bool optimizationCallback(int iteration, double rpe);

 signals:
  void newDetectionResult(std::vector<libQuorvel::Detection> detections, QString filePath,
                          int percentComplete);
  void newTargetDefinitions(std::vector<libQuorvel::Target> targets);
  void detectionDone();
  void newInitializationResult(libQuorvel::Calibration calibration);
  void newOptimizationProgress(int iteration, double rpe, int percentCompleted);
  void newOptimizationResult(libQuorvel::Calibration calibration,
                             std::vector<libQuorvel::DetectionResiduals> detectionResiduals);
  void optimizationDone();
  void computeStatisticsDone();
  void newCovarianceResult(libQuorvel::CovarianceResult covarianceResult);
  void newDensitiesResult(std::vector<std::pair<libQuorvel::Image<double>, double>> density);
  void newErrorMapsResult(
      std::vector<std::pair<libQuorvel::Image3b, libQuorvel::Image3b>> errorMaps);
  void newStatisticsResult(QString statisticsReport);
  void newProjectionErrorResult(
      std::vector<libQuorvel::ImageSize> imageSizes,
      std::vector<std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>>> pce);
  void newTriangulationErrorResult(
      std::vector<libQuorvel::RotoTranslation> cameras,
      std::vector<std::pair<libQuorvel::Point3, libQuorvel::PointCovariance>> pc,
      std::vector<std::array<libQuorvel::Point3, 100>> errors);

 public slots:
  // An entry marked failed and excluded is one the window refused when the
  // images were set: it is reported without detections and not read.
  void detectFeatures(std::vector<std::vector<FileInfo>> fileInfo);
  void optimize(libQuorvel::Calibration inputCalibration,
                std::vector<libQuorvel::Detection> detections);
  void computeStatistics(libQuorvel::Calibration calibration,
                         std::vector<libQuorvel::Detection> detections,
                         std::vector<libQuorvel::DetectionResiduals> detectionResiduals);
  void exportCalibrationParameters(libQuorvel::Calibration calibration, QString filePath);
  std::string base64_encode(std::string in);
  std::string base64_decode(std::string in);
  void exportDistortionMaps(std::vector<libQuorvel::Camera> cameras, QString path);
  void exportUnprojectionMaps(std::vector<libQuorvel::Camera> cameras, QString path);
  void cancel();
  void estimateTriangulationError(libQuorvel::Calibration calibration,
                                  libQuorvel::CovarianceResult covarianceResult);

 private:
  // Jobs that pump the event queue would otherwise run any job invoked
  // meanwhile nested inside themselves. A job requested while another runs
  // is kept here and started when the running one has finished.
  bool deferIfBusy(std::function<void()> job);
  void runJob(const std::function<void()>& job);

  void runDetection(const std::vector<std::vector<FileInfo>>& fileInfo);
  std::uint64_t detectionMemory() const;
  void runOptimization(const libQuorvel::Calibration& inputCalibration,
                       const std::vector<libQuorvel::Detection>& detections);
  // The triangulation-error estimate with the settings' noise and plane
  // offset; the statistics job runs it as a stage of its own.
  void runTriangulationError(const libQuorvel::Calibration& calibration,
                             const libQuorvel::CovarianceResult& covarianceResult);
  // Error maps, densities, the gated covariance, projection-error and
  // triangulation-error stages, then the residual statistics and the report.
  void runStatistics(const libQuorvel::Calibration& calibration,
                     const std::vector<libQuorvel::Detection>& detections,
                     const std::vector<libQuorvel::DetectionResiduals>& detectionResiduals);
  // Lets queued calls (cancel among them) run; true when a cancel is pending.
  bool cancelRequested();

  bool cancelFlag_ = false;
  // Set by the optimisation callback when it stopped the solve for a cancel.
  bool solveCanceled_ = false;
  std::atomic<bool> shutdownRequested_{false};
  int maxImagesInFlight_ = 8;
  std::uint64_t detectionMemoryLimit_ = 0;
  bool busy_ = false;
  std::deque<std::function<void()>> pendingJobs_;
};

// The option lines of a target description ("name=value" per line) as typed
// values: an integer when the value is a base-10 integer, else a double when
// it is a real number, else a boolean. Lines without exactly one "=" are
// ignored; a later line overwrites an earlier one of the same name.
libQuorvel::OptionalSettings parseOptionalSettings(const QString& text);
// The comma-separated start ids; 0 where a part is not an integer.
std::vector<int> parseStartIds(const QString& text);

// How many images the detection job works on at once: one per thread, at
// most maxInFlight, and no more than fit into the available memory at the
// per-image peak (0 for either: not known, no memory bound); at least one.
std::size_t imagesInFlight(int threads, int maxInFlight, std::uint64_t availableMemory,
                           std::uint64_t perImageMemory);
