// How a run's end shows in the real window: how many detections enable
// "Optimize Camera(s)", a solve stopped at its iteration limit (kept, shown,
// its statistics computed, its warning logged), a run that fails before it
// has a calibration (nothing shown) and a solve stopped by Cancel (reported
// as canceled, nothing kept, no statistics).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include "QtTestSupport.h"
#include "RunDriver.h"
#include "app/DataModel.h"
#include "app/Worker.h"
#include "ui_MainWindow.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

using Rig = RenderedRig;

class RunOutcomesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    window = std::make_unique<MainWindow>();
    window->resize(1400, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QObject::connect(window->jobWorker(), &Worker::optimizationDone, window.get(),
                     [this] { ++optimizationsDone; });
    QObject::connect(window->jobWorker(), &Worker::newStatisticsResult, window.get(),
                     [this] { ++statisticsReports; });
  }

  Ui::MainWindow* ui() const { return window->form(); }
  bool logHas(const QString& text) const {
    return !logLines(ui()->textEditLog).filter(text).isEmpty();
  }

  // Both cameras of the rendered rig set and detected.
  void detectRig() {
    const Rig& rig = renderedRig();
    setImages(*window, {rig.pattern(0), rig.pattern(1)});
    detectFeatures(*window);
    ASSERT_TRUE(waitUntil([&] { return logHas("Feature detection done."); }, 120000));
    ASSERT_TRUE(waitUntil([&] { return ui()->actionOptimize_Camera_s->isEnabled(); }));
  }

  // Optimize Camera(s) with Zhang's initialisation and the iteration limit.
  void optimizeWithLimit(int maxIterations) {
    whenModal([maxIterations](QWidget* dialog) {
      dialog->findChild<QComboBox*>("comboBoxInitializationMethod")->setCurrentText("Zhang");
      typeOver(dialog->findChild<QSpinBox*>("spinBoxMaxIterations"),
               QString::number(maxIterations));
      clickButton(dialog->findChild<QDialogButtonBox*>("buttonBox"), "Optimize");
    });
    ui()->actionOptimize_Camera_s->trigger();
  }

  std::unique_ptr<MainWindow> window;
  int optimizationsDone = 0, statisticsReports = 0;
};

// Three views of the target are enough to start a calibration from: with
// three detections Optimize is offered, with two it is not.
TEST_F(RunOutcomesTest, ThreeDetectionsEnableOptimize) {
  struct Case {
    int detected, blank;
    bool enabled;
  };
  const Rig& rig = renderedRig();
  for (const Case c : {Case{3, 2, true}, Case{2, 3, false}}) {
    SCOPED_TRACE(c.detected);
    QTemporaryDir folder;
    int n = 0;
    for (int p = 0; p < c.detected; ++p)
      ASSERT_TRUE(QFile::copy(rig.dir.filePath(QString("cam0/img%1.png").arg(p)),
                              folder.filePath(QString("img%1.png").arg(n++))));
    QImage blank(Rig::kWidth, Rig::kHeight, QImage::Format_Grayscale8);
    blank.fill(128);
    for (int b = 0; b < c.blank; ++b)
      ASSERT_TRUE(blank.save(folder.filePath(QString("img%1.png").arg(n++))));

    setImages(*window, {QDir::toNativeSeparators(folder.path()) + QDir::separator() + "*"});
    ASSERT_EQ(window->imageModel()->countImages(), c.detected + c.blank);
    ui()->actionClear_Log->trigger();
    detectFeatures(*window);
    ASSERT_TRUE(waitUntil([&] { return logHas("Feature detection done."); }, 120000));
    ASSERT_TRUE(waitUntil([&] { return !window->isJobRunning(); }));
    EXPECT_EQ(window->imageModel()->countDetections(), c.detected);
    EXPECT_EQ(ui()->actionOptimize_Camera_s->isEnabled(), c.enabled);
  }
}

// A solve that stops at its iteration limit still has a calibration: it is
// kept and shown, its statistics follow, and the log says why it may not be
// optimal.
TEST_F(RunOutcomesTest, IterationLimitResultIsKeptShownAndFollowedByStatistics) {
  detectRig();
  optimizeWithLimit(1);
  ASSERT_TRUE(waitUntil([&] { return optimizationsDone == 1 && statisticsReports == 1; }, 240000));
  EXPECT_TRUE(logHas("The solver stopped at its iteration limit before converging"));
  EXPECT_TRUE(ui()->textEditParameters->toPlainText().startsWith("Calibration, date: "));
  EXPECT_EQ(ui()->widgetBarPlot->series().size(), 2u);
  EXPECT_EQ(ui()->tabWidgetFeatures->count(), 1);
  EXPECT_FALSE(ui()->textEditStatistics->toPlainText().isEmpty());
  EXPECT_TRUE(ui()->actionOptimize_Camera_s->isEnabled());
}

// A run that fails before it has a calibration (three copies of one view
// leave the initialisation no solution) shows nothing: no initial or final
// parameters, no result pages, no statistics; Optimize is offered again.
TEST_F(RunOutcomesTest, RunFailingBeforeACalibrationShowsNothing) {
  const Rig& rig = renderedRig();
  QTemporaryDir folder;
  for (int n = 0; n < 3; ++n)
    ASSERT_TRUE(QFile::copy(rig.dir.filePath("cam0/img0.png"),
                            folder.filePath(QString("img%1.png").arg(n))));
  setImages(*window, {QDir::toNativeSeparators(folder.path()) + QDir::separator() + "*"});
  detectFeatures(*window);
  ASSERT_TRUE(waitUntil([&] { return logHas("Feature detection done."); }, 120000));
  ASSERT_TRUE(waitUntil([&] { return ui()->actionOptimize_Camera_s->isEnabled(); }));
  ui()->actionClear_Log->trigger();
  optimizeWithLimit(50);
  ASSERT_TRUE(waitUntil([&] { return optimizationsDone == 1; }, 240000));
  QTest::qWait(500);
  EXPECT_TRUE(logHas("Calibration initialization failed."));
  EXPECT_FALSE(logHas("Calibration optimized."));
  EXPECT_FALSE(logHas("Computing statistics..."));
  EXPECT_EQ(statisticsReports, 0);
  EXPECT_TRUE(ui()->textEditInitialization->toPlainText().isEmpty());
  EXPECT_TRUE(ui()->textEditParameters->toPlainText().isEmpty());
  EXPECT_TRUE(ui()->widgetBarPlot->series().empty());
  EXPECT_EQ(ui()->tabWidgetFeatures->count(), 0);
  EXPECT_TRUE(ui()->textEditStatistics->toPlainText().isEmpty());
  EXPECT_FALSE(window->isJobRunning());
  EXPECT_TRUE(ui()->actionOptimize_Camera_s->isEnabled());
}

// Cancel during a solve: reported as canceled, not as a converged success;
// nothing of the broken-off solve is kept and no statistics are computed on
// it.
TEST_F(RunOutcomesTest, CanceledSolveIsReportedAsCanceledAndStartsNoStatistics) {
  detectRig();
  // The click's queued cancel, made right at the first iteration so that it
  // reaches the solve however fast it runs.
  Worker* worker = window->jobWorker();
  QObject::connect(
      worker, &Worker::newOptimizationProgress, worker,
      [worker] { QMetaObject::invokeMethod(worker, "cancel", Qt::QueuedConnection); },
      Qt::DirectConnection);
  ui()->actionClear_Log->trigger();
  optimizeWithLimit(100);
  ASSERT_TRUE(waitUntil([&] { return optimizationsDone == 1; }, 240000));
  // Whatever the result would have started has had its turns of the loop.
  QTest::qWait(500);
  EXPECT_TRUE(logHas("Optimization canceled."));
  EXPECT_TRUE(logHas("Calibration optimization canceled."));
  EXPECT_FALSE(logHas("converged: true"));
  EXPECT_FALSE(logHas("Computing statistics..."));
  EXPECT_EQ(statisticsReports, 0);
  EXPECT_TRUE(ui()->textEditParameters->toPlainText().isEmpty());
  EXPECT_EQ(ui()->tabWidgetFeatures->count(), 0);
  EXPECT_FALSE(window->isJobRunning());
  EXPECT_TRUE(ui()->actionOptimize_Camera_s->isEnabled());
}

}  // namespace
