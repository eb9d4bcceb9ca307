// The calibration report of a 4-camera run, as the window makes it: a
// synthetic 4-camera project opened and optimised in the window (covariance
// and projection-error estimates on), then "Export Calibration Report" with
// its dialog answered, from the trigger until the PDF is in place (every
// plot and error map rendered, the document laid out and printed). Next to
// it the report generator alone with as many pictures of the same sizes.
// Run under an X server with QT_QPA_PLATFORM=xcb: the window holds 3D views.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>

#include "ProjectFixture.h"
#include "app/window/MainWindow.h"
#include "app/window/ReportGenerator.h"
#include "gui/ViewImage.h"
#include "gui/plots/PlotScatterDensity.h"
#include "ui_MainWindow.h"

namespace {

constexpr int kCameras = 4;
constexpr int kPoses = 12;

void BM_ReportOfAFourCameraRun(benchmark::State& state) {
  QSettings settings;
  settings.setValue("featurePreview", true);
  settings.setValue("optimization/estimateCovariance", true);
  settings.setValue("optimization/estimateProjectionError", true);
  settings.setValue("optimization/estimateTriangulationError", false);
  QTemporaryDir dir;
  MainWindow window;
  window.show();
  const QString project = dir.filePath("project.json");
  if (!quorvel::test::makeProject(kCameras, kPoses, false).write(project)) {
    state.SkipWithError("project not written");
    return;
  }
  {
    quorvel::test::DialogScript dialogs({project});
    window.form()->actionOpen_Calibration_Project->trigger();
  }
  if (!quorvel::test::optimizeInWindow(window)) {
    state.SkipWithError("optimisation did not finish");
    return;
  }
  const QString report = dir.filePath("report.pdf");
  for (auto _ : state) {
    QFile::remove(report);
    quorvel::test::DialogScript dialogs({report});
    QElapsedTimer timer;
    timer.start();
    window.form()->actionExport_Calibration_Report->trigger();
    state.SetIterationTime(timer.nsecsElapsed() * 1e-9);
    if (!QFile::exists(report)) state.SkipWithError("no report written");
  }
  // What the report holds: a scatter plot per camera, two error maps per camera.
  state.counters["plots"] =
      window.form()->tabScatterDensity->findChildren<PlotScatterDensity*>().size();
  state.counters["maps"] =
      window.form()->tabMagnitudesDirections->findChildren<ViewImage*>().size();
  state.counters["bytes"] = static_cast<double>(QFileInfo(report).size());
  if (!qEnvironmentVariableIsEmpty("QUORVEL_KEEP_REPORT"))
    QFile::copy(report, qEnvironmentVariable("QUORVEL_KEEP_REPORT"));
}
BENCHMARK(BM_ReportOfAFourCameraRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The generator alone: the texts, 4 scatter plots of 800 x 600 and 8 error
// maps of 320 x 240, printed.
void BM_ReportGeneratorAlone(benchmark::State& state) {
  QTemporaryDir dir;
  QImage plot(800, 600, QImage::Format_ARGB32);
  plot.fill(Qt::darkCyan);
  QImage map(320, 240, QImage::Format_RGB32);
  map.fill(Qt::gray);
  const QString text = QString("Camera 0 f 260.000 +/- 0.01\n").repeated(60);
  for (auto _ : state) {
    ReportGenerator generator;
    generator.addTextSection("Parameters", text);
    for (int c = 0; c < kCameras; ++c)
      generator.addImageSection(QString("Scatter %1").arg(c), plot.copy());
    for (int c = 0; c < 2 * kCameras; ++c)
      generator.addImageSection(QString("Map %1").arg(c), map.copy());
    generator.addTextSection("Statistics", text);
    benchmark::DoNotOptimize(generator.writePdf(dir.filePath("report.pdf")));
  }
}
BENCHMARK(BM_ReportGeneratorAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
