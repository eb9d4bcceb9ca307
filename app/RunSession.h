// The calibration run below the window: the worker on its own thread, the
// busy state that makes commands refuse, the generations that tell a
// result's late steps they are stale, and typed queued calls to the
// worker's slots (a renamed slot fails to compile, not at run time).
#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "app/Worker.h"

class QThread;

class RunSession : public QObject {
  Q_OBJECT

 public:
  // Starts the worker's thread, named "workerThread".
  explicit RunSession(QObject* parent = nullptr);
  // Stops the worker.
  ~RunSession() override;

  Worker* worker() const { return worker_; }
  QThread* thread() const { return workerThread_; }
  // Ends a running job and the worker thread; safe to call twice.
  void stop();

  // True from the start of a detection or optimisation until the worker
  // reports its end (a cancel only asks it to stop).
  bool isJobRunning() const { return jobRunning_; }
  // Also while the statistics of an optimisation result are still to come.
  bool isBusy() const { return jobRunning_ || statisticsPending_ > 0; }
  // Why `command` must not start now, or empty when it may.
  QString refusal(const QString& command) const;

  // Each starts a job: the session is busy until the worker reports its end.
  void detectFeatures(const std::vector<std::vector<FileInfo>>& fileInfo);
  void optimize(const libQuorvel::Calibration& start,
                const std::vector<libQuorvel::Detection>& detections);

  // A new result's views are being filled: its statistics are expected
  // from here on. Returns the result's generation.
  int beginResult();
  // The views are cleared: every result begun before is stale.
  void clearResults() { ++generation_; }
  bool isCurrent(int generation) const { return generation == generation_; }
  // A result's statistics that will not be asked for after all, or whose
  // report, the last of them, arrived.
  void dropStatistics();
  void statisticsArrived() { dropStatistics(); }

  // Calls that start no job of their own.
  void computeStatistics(const libQuorvel::Calibration& calibration,
                         const std::vector<libQuorvel::Detection>& detections,
                         const std::vector<libQuorvel::DetectionResiduals>& residuals);
  void estimateTriangulationError(const libQuorvel::Calibration& calibration,
                                  const libQuorvel::CovarianceResult& covariance);
  void exportDistortionMaps(const std::vector<libQuorvel::Camera>& cameras, const QString& folder);
  void exportUnprojectionMaps(const std::vector<libQuorvel::Camera>& cameras,
                              const QString& folder);
  void cancel();

 signals:
  // The job state switched; on the end, before the window's own handling
  // of the worker's end signal.
  void jobRunningChanged(bool running);

 private:
  void setJobRunning(bool running);

  Worker* worker_ = nullptr;
  QThread* workerThread_ = nullptr;
  bool jobRunning_ = false;
  // Statistics jobs queued whose report is still to come.
  int statisticsPending_ = 0;
  int generation_ = 0;
};
