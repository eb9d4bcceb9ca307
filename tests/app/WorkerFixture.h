// Runs a Worker on its own thread exactly as the window does and records
// what reaches the GUI thread: signals in arrival order and log lines.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "app/Worker.h"

namespace quorvel::test {

struct DetectionEvent {
  std::vector<libQuorvel::Detection> detections;
  QString filePath;
  int percent = 0;
};

// One QCoreApplication for the whole test binary, settings in a private
// folder under the organisation and application names of the program.
void ensureApplication();

class WorkerHarness {
 public:
  WorkerHarness();
  ~WorkerHarness();

  Worker* worker() const { return worker_; }

  // Invokes a worker slot by name, queued, as the window does.
  void invokeDetect(const std::vector<std::vector<FileInfo>>& files);
  void invokeOptimize(const libQuorvel::Calibration& calibration,
                      const std::vector<libQuorvel::Detection>& detections);
  // Spins the GUI thread's event loop until `done` holds or the timeout ends.
  bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000);

  // Everything received, in order: "result", "targets", "detectionDone",
  // "initialization", "progress", "optimizationResult", "optimizationDone".
  std::vector<std::string> events;
  std::vector<DetectionEvent> detectionResults;
  std::vector<std::vector<libQuorvel::Target>> targetDefinitions;
  std::vector<libQuorvel::Calibration> initializationResults;
  std::vector<std::pair<libQuorvel::Calibration, std::vector<libQuorvel::DetectionResiduals>>>
      optimizationResults;
  std::vector<int> progressPercents;
  bool deliveredOnGuiThread = true;

  QStringList logLines() const;
  bool logContains(const QString& text) const;
  int count(const std::string& event) const;

 private:
  QObject receiver_;
  QThread* thread_ = nullptr;
  Worker* worker_ = nullptr;
};

// Writes the settings of a target description.
void setTargetSettings(const QString& type, int rows, int columns, double spacing,
                       const QString& optionalSettings = {}, const QString& subpixelMethod = "None",
                       const QString& startId = "0", const QString& dictionary = "DICT_4X4");

}  // namespace quorvel::test
