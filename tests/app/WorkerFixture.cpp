/*
 * Creates one Qt application per test process, then runs a Worker on a second thread and collects
 * what it emits. Its signals are handled on the thread that built the harness whenever that
 * thread's event loop spins, as it does in waitFor, so the record vectors need no lock. Log lines
 * may come from either thread and go under a mutex into one process-wide list, which each new
 * harness empties. A test queues a call, waits on a condition over the records, then reads them.
 */
#include "WorkerFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>

#include "app/MetaTypes.h"

namespace quorvel::test {
namespace {

std::mutex logMutex;
QStringList* logSink = nullptr;

// Qt calls a message handler on whichever thread logs, hence the lock. Once installed it takes the
// place of the default output, so messages are collected and not printed.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (logSink) logSink->push_back(message);
}

// Built on first use, which keeps it independent of the order in which other statics are
// initialised.
QStringList& capturedLog() {
  static QStringList lines;
  return lines;
}

}  // namespace

void ensureApplication() {
  static QTemporaryDir settingsDir;
  if (QCoreApplication::instance()) return;
  // QCoreApplication keeps references to argc and argv for its whole life, so all three are
  // static.
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  // Names, format and path come before any QSettings object: a default-constructed QSettings then
  // resolves to an INI file inside the temporary folder and not to the user's own settings.
  QCoreApplication::setOrganizationName("Dentrave");
  QCoreApplication::setApplicationName("pravonel");
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
  new QCoreApplication(argc, argv);
  registerMetaTypes();
  logSink = &capturedLog();
  qInstallMessageHandler(recordMessage);
}

WorkerHarness::WorkerHarness() {
  ensureApplication();
  {
    std::lock_guard<std::mutex> lock(logMutex);
    capturedLog().clear();
  }
  worker_ = Worker::createOnThread(thread_);
  QThread* gui = QThread::currentThread();
  // The flag is only ever cleared, so one delivery on a wrong thread stays visible to the end of
  // the test.
  auto onGui = [this, gui] {
    if (QThread::currentThread() != gui) deliveredOnGuiThread = false;
  };
  // With receiver_ as context, an emission from the worker's thread is queued to the thread
  // receiver_ lives on. Without it the lambda would run on the emitting thread and race with the
  // test.
  QObject::connect(worker_, &Worker::newDetectionResult, &receiver_,
                   [this, onGui](std::vector<libQuorvel::Detection> d, QString path, int percent) {
                     onGui();
                     events.push_back("result");
                     detectionResults.push_back({std::move(d), path, percent});
                   });
  QObject::connect(worker_, &Worker::newTargetDefinitions, &receiver_,
                   [this, onGui](std::vector<libQuorvel::Target> t) {
                     onGui();
                     events.push_back("targets");
                     targetDefinitions.push_back(std::move(t));
                   });
  QObject::connect(worker_, &Worker::detectionDone, &receiver_, [this, onGui] {
    onGui();
    events.push_back("detectionDone");
  });
  QObject::connect(worker_, &Worker::newInitializationResult, &receiver_,
                   [this, onGui](libQuorvel::Calibration c) {
                     onGui();
                     events.push_back("initialization");
                     initializationResults.push_back(std::move(c));
                   });
  QObject::connect(worker_, &Worker::newOptimizationProgress, &receiver_,
                   [this, onGui](int, double, int percent) {
                     onGui();
                     events.push_back("progress");
                     progressPercents.push_back(percent);
                   });
  QObject::connect(
      worker_, &Worker::newOptimizationResult, &receiver_,
      [this, onGui](libQuorvel::Calibration c, std::vector<libQuorvel::DetectionResiduals> r) {
        onGui();
        events.push_back("optimizationResult");
        optimizationResults.emplace_back(std::move(c), std::move(r));
      });
  QObject::connect(worker_, &Worker::optimizationDone, &receiver_, [this, onGui] {
    onGui();
    events.push_back("optimizationDone");
  });
}

WorkerHarness::~WorkerHarness() {
  // quit() takes effect once the running slot has returned, and wait() blocks until then; deleting
  // a QThread that still runs aborts the program.
  thread_->quit();
  thread_->wait();
  delete thread_;
}

void WorkerHarness::invokeDetect(const std::vector<std::vector<FileInfo>>& files) {
  // The slot is looked up at run time by name and argument type names, so these strings must match
  // its declaration; the compiler checks neither. A queued call copies its arguments, so the
  // caller's table may go away at once.
  QMetaObject::invokeMethod(
      worker_, "detectFeatures", Qt::QueuedConnection,
      QArgument<std::vector<std::vector<FileInfo>>>("std::vector<std::vector<FileInfo>>", files));
}

void WorkerHarness::invokeOptimize(const libQuorvel::Calibration& calibration,
                                   const std::vector<libQuorvel::Detection>& detections) {
  QMetaObject::invokeMethod(
      worker_, "optimize", Qt::QueuedConnection,
      QArgument<libQuorvel::Calibration>("libQuorvel::Calibration", calibration),
      QArgument<std::vector<libQuorvel::Detection>>("std::vector<libQuorvel::Detection>",
                                                    detections));
}

bool WorkerHarness::waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is pending; the short sleep keeps the loop from
    // using a full core.
    QThread::msleep(1);
  }
  // Anything emitted together with the last awaited signal.
  QCoreApplication::processEvents();
  return true;
}

QStringList WorkerHarness::logLines() const {
  std::lock_guard<std::mutex> lock(logMutex);
  // Returns a copy taken under the lock, so callers can walk the lines while the worker goes on
  // logging.
  return capturedLog();
}

bool WorkerHarness::logContains(const QString& text) const {
  for (const QString& line : logLines()) {
    if (line.contains(text)) return true;
  }
  return false;
}

int WorkerHarness::count(const std::string& event) const {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

void setTargetSettings(const QString& type, int rows, int columns, double spacing,
                       const QString& optionalSettings, const QString& subpixelMethod,
                       const QString& startId, const QString& dictionary) {
  // Must precede the QSettings object, which otherwise would not point at the temporary folder.
  ensureApplication();
  QSettings settings;
  settings.setValue("detectFeatures/type", type);
  settings.setValue("detectFeatures/rows", rows);
  settings.setValue("detectFeatures/columns", columns);
  settings.setValue("detectFeatures/featureSpacing", spacing);
  settings.setValue("detectFeatures/optionalSettings", optionalSettings);
  settings.setValue("detectFeatures/subpixelMethod", subpixelMethod);
  settings.setValue("detectFeatures/startId", startId);
  settings.setValue("detectFeatures/dictionary", dictionary);
  settings.sync();
}

}  // namespace quorvel::test
