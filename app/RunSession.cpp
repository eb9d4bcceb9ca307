/*
 * Hands work to the worker as queued calls, so a caller gets control back before the work is done.
 * Starting a detection or optimization raises the running flag, and the worker's done signal
 * lowers it. The count of pending statistics and the generation live on this side too; the worker
 * never touches them. Arguments are captured by value because the lambdas run after the caller has
 * moved on.
 */
#include "app/RunSession.h"

#include <QThread>

using namespace libQuorvel;

RunSession::RunSession(QObject* parent)
    : QObject(parent), worker_(new Worker), workerThread_(new QThread(this)) {
  workerThread_->setObjectName("workerThread");
  // An object with a parent cannot change threads, so the worker gets none and is deleted when its
  // thread finishes.
  worker_->moveToThread(workerThread_);
  connect(workerThread_, &QThread::finished, worker_, &QObject::deleteLater);
  // Connected before anyone else can: the state is idle again when the
  // others hear of the end.
  connect(worker_, &Worker::detectionDone, this, [this] { setJobRunning(false); });
  // With this as context the lambda runs on the session's thread, so the worker's thread never
  // writes the flag.
  connect(worker_, &Worker::optimizationDone, this, [this] { setJobRunning(false); });
  workerThread_->start(QThread::InheritPriority);
}

RunSession::~RunSession() { stop(); }

void RunSession::stop() {
  // After a first stop the worker may already be deleted, so a second call must return before
  // touching it.
  if (!workerThread_->isRunning()) return;
  // A running detection or optimisation stops at its next cancellation
  // point; jobs still queued behind it are dropped.
  worker_->requestShutdown();
  // The event loop ends only once it regains control, so the shutdown request has to come first;
  // wait then lasts until the running job returns.
  workerThread_->quit();
  workerThread_->wait();
}

QString RunSession::refusal(const QString& command) const {
  if (jobRunning_)
    return command +
           ": a detection or optimization is running. Wait for it to end or cancel it first.";
  if (statisticsPending_ > 0)
    return command +
           ": the statistics of the optimization are still being computed. Wait for them to end.";
  return {};
}

void RunSession::setJobRunning(bool running) {
  jobRunning_ = running;
  emit jobRunningChanged(running);
}

void RunSession::detectFeatures(const std::vector<std::vector<FileInfo>>& fileInfo) {
  setJobRunning(true);
  QMetaObject::invokeMethod(
      worker_, [job = worker_, fileInfo] { job->detectFeatures(fileInfo); }, Qt::QueuedConnection);
}

void RunSession::optimize(const Calibration& start, const std::vector<Detection>& detections) {
  setJobRunning(true);
  QMetaObject::invokeMethod(
      worker_, [job = worker_, start, detections] { job->optimize(start, detections); },
      Qt::QueuedConnection);
}

int RunSession::beginResult() {
  ++statisticsPending_;
  return ++generation_;
}

void RunSession::dropStatistics() {
  // Never below zero: from -1 the next beginResult would only reach 0 and the session would not
  // count as busy.
  if (statisticsPending_ > 0) --statisticsPending_;
}

void RunSession::computeStatistics(const Calibration& calibration,
                                   const std::vector<Detection>& detections,
                                   const std::vector<DetectionResiduals>& residuals) {
  QMetaObject::invokeMethod(
      worker_,
      [job = worker_, calibration, detections, residuals] {
        job->computeStatistics(calibration, detections, residuals);
      },
      Qt::QueuedConnection);
}

void RunSession::estimateTriangulationError(const Calibration& calibration,
                                            const CovarianceResult& covariance) {
  QMetaObject::invokeMethod(
      worker_,
      [job = worker_, calibration, covariance] {
        job->estimateTriangulationError(calibration, covariance);
      },
      Qt::QueuedConnection);
}

void RunSession::exportDistortionMaps(const std::vector<Camera>& cameras, const QString& folder) {
  QMetaObject::invokeMethod(
      worker_, [job = worker_, cameras, folder] { job->exportDistortionMaps(cameras, folder); },
      Qt::QueuedConnection);
}

void RunSession::exportUnprojectionMaps(const std::vector<Camera>& cameras, const QString& folder) {
  QMetaObject::invokeMethod(
      worker_, [job = worker_, cameras, folder] { job->exportUnprojectionMaps(cameras, folder); },
      Qt::QueuedConnection);
}

void RunSession::cancel() {
  // Queued, so the flag is set on the worker's thread, during a job only when that job pumps its
  // events.
  QMetaObject::invokeMethod(
      worker_, [job = worker_] { job->cancel(); }, Qt::QueuedConnection);
}
