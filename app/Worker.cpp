/*
 * Runs jobs one at a time on the worker's thread, even though a running job may pump the event
 * queue. The job slots pack their arguments into a closure; deferIfBusy queues it while another
 * job runs, otherwise runJob executes it and then whatever was queued meanwhile, in order of
 * arrival. cancelRequested is the point where queued calls get in and a job learns that it should
 * stop. The free functions at the end parse settings text and decide how many images are handled
 * at once.
 */
#include "app/Worker.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMessageLogger>
#include <QStringList>
#include <QThread>

#include "model/NameTables.h"
#include "model/ProjectFile.h"

using namespace libQuorvel;

Worker::Worker(QObject* parent) : QObject(parent) {}

Worker::~Worker() = default;

Worker* Worker::createOnThread(QThread*& thread) {
  thread = new QThread;
  thread->setObjectName("workerThread");
  auto* worker = new Worker;
  worker->moveToThread(thread);
  // Finishing the thread deletes the worker, so the caller must not delete it as well.
  QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
  return worker;
}

bool Worker::deferIfBusy(std::function<void()> job) {
  if (!busy_) return false;
  pendingJobs_.push_back(std::move(job));
  return true;
}

void Worker::runJob(const std::function<void()>& job) {
  busy_ = true;
  // A cancel left over from an earlier job, or sent while nothing ran, must
  // not stop this one.
  cancelFlag_ = false;
  job();
  // A cancel ends only the job it reaches and the ones queued behind it still run; a shutdown
  // request drops them.
  while (!pendingJobs_.empty() && !shutdownRequested_) {
    // Taken off the queue before it runs, because the job may pump events and so append further
    // jobs.
    const std::function<void()> next = std::move(pendingJobs_.front());
    pendingJobs_.pop_front();
    cancelFlag_ = false;
    next();
  }
  busy_ = false;
}

bool Worker::cancelRequested() {
  // Must come before the flags are read: a queued cancel sets its flag inside this call. Job slots
  // invoked here find busy_ set and are deferred instead of running nested.
  QCoreApplication::processEvents();
  return cancelFlag_ || shutdownRequested_;
}

void Worker::cancel() { cancelFlag_ = true; }

void Worker::detectFeatures(std::vector<std::vector<FileInfo>> fileInfo) {
  auto job = [this, fileInfo = std::move(fileInfo)] { runDetection(fileInfo); };
  // The job is passed as a copy, so it is still intact for runJob when nothing was running.
  if (deferIfBusy(job)) return;
  runJob(job);
}

void Worker::optimize(Calibration inputCalibration, std::vector<Detection> detections) {
  auto job = [this, calibration = std::move(inputCalibration), detections = std::move(detections)] {
    runOptimization(calibration, detections);
  };
  if (deferIfBusy(job)) return;
  runJob(job);
}

void Worker::computeStatistics(Calibration calibration, std::vector<Detection> detections,
                               std::vector<DetectionResiduals> detectionResiduals) {
  auto job = [this, calibration = std::move(calibration), detections = std::move(detections),
              detectionResiduals = std::move(detectionResiduals)] {
    runStatistics(calibration, detections, detectionResiduals);
  };
  if (deferIfBusy(job)) return;
  runJob(job);
}

void Worker::estimateTriangulationError(Calibration calibration,
                                        CovarianceResult covarianceResult) {
  auto job = [this, calibration = std::move(calibration),
              covarianceResult = std::move(covarianceResult)] {
    runTriangulationError(calibration, covarianceResult);
  };
  if (deferIfBusy(job)) return;
  runJob(job);
}

void Worker::exportCalibrationParameters(Calibration calibration, QString filePath) {
  auto job = [calibration = std::move(calibration), filePath] {
    const FileResult result = saveCalibrationParameters(filePath.toStdString(), calibration);
    if (!result.ok) {
      QMessageLogger().warning().noquote() << "Could not export calibration parameters to " +
                                                  filePath + ": " +
                                                  QString::fromStdString(result.error);
    }
  };
  if (deferIfBusy(job)) return;
  runJob(job);
}

std::string Worker::base64_encode(std::string in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : in) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(base64Alphabet[(bits >> count) & 0x3F]);
    }
  }
  // Leftover bits are padded with zeros on the right. A single byte 0x4D gives index 19 from its
  // top six bits, the remaining 01 becomes 010000, index 16, and two "=" fill the group of four.
  if (count > 0) out.push_back(base64Alphabet[(bits << (6 - count)) & 0x3F]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

std::string Worker::base64_decode(std::string in) {
  std::array<int, 256> table;
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(base64Alphabet[i])] = i;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : in) {
    const int value = table[c];
    if (value < 0) break;  // padding or any foreign character ends the text
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // Fewer than eight leftover bits are dropped: two characters carry 12 bits, which give one byte
  // and 4 bits of padding.
  return out;
}

OptionalSettings parseOptionalSettings(const QString& text) {
  OptionalSettings options;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
    const QStringList parts = line.split('=', Qt::KeepEmptyParts);
    // "a=" has two parts and is kept with an empty value, while "a=b=c" has three and is skipped.
    // Nothing is trimmed, so spaces around a name stay part of it.
    if (parts.size() != 2) continue;
    options[parts[0].toStdString()] = OptionValue::parse(parts[1].toStdString());
  }
  return options;
}

std::vector<int> parseStartIds(const QString& text) {
  std::vector<int> ids;
  // Empty parts are kept so that each id holds its position: "3,,x" gives 3, 0, 0, and an empty
  // text gives a single 0.
  for (const QString& part : text.split(',', Qt::KeepEmptyParts)) {
    bool ok = false;
    const int id = part.toInt(&ok, 10);
    ids.push_back(ok ? id : 0);
  }
  return ids;
}

std::size_t imagesInFlight(int threads, int maxInFlight, std::uint64_t availableMemory,
                           std::uint64_t perImageMemory) {
  // The upper bound is raised to at least 1 because clamp needs its bounds in order.
  std::uint64_t count =
      static_cast<std::uint64_t>(std::clamp(threads, 1, std::max(1, maxInFlight)));
  // With 8 threads, a limit of 8, 6 GB available and 1 GB per image, half the memory holds 3
  // images, so the count is 3. With 1 GB available the division gives 0, which is raised to 1.
  if (availableMemory > 0 && perImageMemory > 0) {
    // Half of what is free, so the rest of the system and the results keep room.
    count = std::min(count, std::max<std::uint64_t>(1, availableMemory / 2 / perImageMemory));
  }
  return static_cast<std::size_t>(count);
}
