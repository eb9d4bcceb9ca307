// Throughput of the detection job on 12-MP checkerboard images: images
// detected ahead on the worker's pool vs one image at a time. Set
// QUORVEL_BENCH_IMAGES to change the number of images (default 8).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include "app/MetaTypes.h"
#include "app/Worker.h"
#include "support/Render.h"

using namespace quorvel::test;

namespace {

// Writes four rendered checkerboard views to a temporary directory, then measures how fast a
// Worker on its own thread gets through a list of them. The fixture is built on first use and must
// exist before the Worker, since it creates the application object, registers the meta types and
// stores the detection settings. Each run queues the job on the worker and processes events until
// the done signal arrives.
constexpr int kRows = 9, kColumns = 14;
constexpr double kSquare = 30.0;

struct Fixture {
  QTemporaryDir dir;
  std::vector<std::vector<FileInfo>> files;

  Fixture() {
    // QCoreApplication keeps references to argc and argv, so they must live as long as the
    // application object.
    static int argc = 1;
    static char name[] = "bench_detection_job";
    static char* argv[] = {name, nullptr};
    QCoreApplication::setOrganizationName("Dentrave");
    QCoreApplication::setApplicationName("pravonel-bench");
    // Format and path are set before the first QSettings object, so settings go to an INI file in
    // the temporary directory and the user's own stay untouched.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    new QCoreApplication(argc, argv);
    registerMetaTypes();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QSettings settings;
    settings.setValue("detectFeatures/type", "Checkerboard");
    settings.setValue("detectFeatures/rows", kRows);
    settings.setValue("detectFeatures/columns", kColumns);
    settings.setValue("detectFeatures/featureSpacing", kSquare);
    settings.setValue("detectFeatures/subpixelMethod", "Polynomial");
    settings.sync();

    const char* env = std::getenv("QUORVEL_BENCH_IMAGES");
    // Text that is not a number becomes 0 in atoi and is raised to 1.
    const int count = env ? std::max(1, std::atoi(env)) : 8;
    const int distinct = 4;
    std::vector<std::string> paths;
    for (int i = 0; i < distinct; ++i) {
      RenderSettings render;
      render.width = 4000;
      render.height = 3000;
      render.blurSigma = 0.8;
      render.noiseSigma = 2.0;
      render.seed = i + 1;
      const cv::Matx33d H =
          viewHomography((kColumns + 1) * kSquare, (kRows + 1) * kSquare,
                         {render.width, render.height}, 0.15 * i - 0.2, 0.1, 0.1 * i);
      const std::string path = dir.filePath(QString("view%1.bmp").arg(i)).toStdString();
      cv::imwrite(path, renderPlane(checkerboardPattern(kRows, kColumns, kSquare), H, render));
      paths.push_back(path);
    }
    // Every image is its own one-element list. The four files repeat in turn, so the default of 8
    // uses each twice.
    for (int i = 0; i < count; ++i) files.push_back({{paths[i % distinct], 0, true}});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void runJob(benchmark::State& state) {
  Fixture& f = fixture();
  QThread* thread = nullptr;
  Worker* worker = Worker::createOnThread(thread);
  worker->setMaxImagesInFlight(static_cast<int>(state.range(0)));
  int results = 0;
  for (auto _ : state) {
    bool done = false;
    // Belongs to the thread that runs the benchmark, so the worker's signals are delivered there
    // through its event loop, and results and done need no lock. Its destruction ends both
    // connections before the next iteration.
    QObject receiver;
    QObject::connect(
        worker, &Worker::newDetectionResult, &receiver,
        [&](std::vector<libQuorvel::Detection> d, QString, int) { results += !d.empty(); });
    QObject::connect(worker, &Worker::detectionDone, &receiver, [&] { done = true; });
    QMetaObject::invokeMethod(worker, "detectFeatures", Qt::QueuedConnection,
                              QArgument<std::vector<std::vector<FileInfo>>>(
                                  "std::vector<std::vector<FileInfo>>", f.files));
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  // kIsRate divides by the elapsed time, which UseRealTime makes wall time; CPU time of this
  // thread would miss the work done on others.
  state.counters["images_per_s"] = benchmark::Counter(
      static_cast<double>(f.files.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["detected"] = static_cast<double>(results) / state.iterations();
  // The thread must have finished before it is deleted, as destroying a running QThread aborts the
  // program.
  thread->quit();
  thread->wait();
  delete thread;
}

}  // namespace

BENCHMARK(runJob)
    ->Name("DetectionJob/imagesInFlight")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
