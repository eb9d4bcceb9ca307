// The window during and after a large calibration run:
// - applying an optimisation result of 4 cameras x 200 poses to every view
//   (tree, image grid, bar plot, summary, rig scene, feature and target
//   pages), with the worker stopped so that only the window's share counts:
//   the time until every view holds the result, and the longest the event
//   loop was kept waiting meanwhile and afterwards;
// - how long the GUI thread stays away from its event loop while 500 images
//   (250 poses of 2 cameras) are detected and then optimised through the
//   window's own commands: the largest and the 99th-percentile gap between
//   ticks of a 5 ms timer.
// Run under an X server with QT_QPA_PLATFORM=xcb and QT3D_RENDERER=opengl:
// the window holds 3D views.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QRadioButton>
#include <QSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/DataModel.h"
#include "app/Worker.h"
#include "app/window/MainWindow.h"
#include "support/Render.h"
#include "support/SyntheticRig.h"
#include "ui_MainWindow.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// A timer's ticks while the window works: the gaps between them are the
// times the GUI thread could not answer the user.
class StallMeter {
 public:
  StallMeter() {
    ticker_.setInterval(5);
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      gaps_.push_back(sinceTick_.nsecsElapsed() * 1e-6);
      sinceTick_.restart();
    });
    sinceTick_.start();
    ticker_.start();
  }
  double largestMs() const {
    return gaps_.empty() ? 0.0 : *std::max_element(gaps_.begin(), gaps_.end());
  }
  double percentileMs(double q) const {
    if (gaps_.empty()) return 0.0;
    std::vector<double> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
  }

 private:
  QTimer ticker_;
  QElapsedTimer sinceTick_;
  std::vector<double> gaps_;
};

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Fills in the next modal dialog and clicks its button of the given text.
void acceptNextDialog(
    const QString& buttonText, std::function<void(QWidget*)> fill = [](QWidget*) {}) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, buttonText, fill] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    fill(dialog);
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
      if (button->text() == buttonText) button->click();
  });
  timer->start();
}

// Fills the next Set Images dialog with the folders cam0 and cam1 of root.
void setImages(const QString& root) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, root] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    auto fields = [dialog] { return dialog->findChildren<QLineEdit*>("lineEditFolderPath"); };
    while (fields().size() < 2) dialog->findChild<QPushButton*>("pushButtonAddCamera")->click();
    for (int c = 0; c < 2; ++c)
      fields()[c]->setText(QDir(root).filePath(QString("cam%1/*").arg(c)));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  timer->start();
}

void BM_ApplyOptimizationResult(benchmark::State& state) {
  const int cameras = 4, poses = 200;
  SyntheticRigSettings settings;
  settings.cameras = sideBySideRig(cameras, makeOpenCvCamera({1280, 960}, 1000.0));
  settings.targets = {planarTarget(6, 9, 0.03)};
  settings.poses = poses;
  const SyntheticRig rig = makeSyntheticRig(settings);
  Calibration result = rig.truth;
  result.isOptimized = true;
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::vector<DetectionResiduals> residuals;
  for (const Detection& d : rig.detections) {
    DetectionResiduals r{d.cameraId, d.poseId, d.targetId, {}};
    for (const FeaturePoint& f : d.featurePoints)
      r.residuals.push_back({f.id, f.point, {}, {noise(random), noise(random)}});
    residuals.push_back(std::move(r));
  }

  // Four real pictures, one per camera, shared by every pose.
  QTemporaryDir dir;
  RenderSettings render;
  render.width = 1280;
  render.height = 960;
  std::vector<std::vector<FileInfo>> files(poses);
  for (int c = 0; c < cameras; ++c) {
    const QString path = dir.filePath(QString("cam%1.png").arg(c));
    cv::imwrite(path.toStdString(),
                renderPlane(checkerboardPattern(6, 9, 40.0),
                            viewHomography(400, 280, {1280, 960}, 0.2, 0.1 * c, 0.1), render));
    for (int p = 0; p < poses; ++p) files[p].push_back({path.toStdString(), 1, true});
  }

  for (auto _ : state) {
    state.PauseTiming();
    MainWindow window;
    window.resize(1800, 1000);
    window.show();
    spinUntil([] { return false; }, 500);
    window.imageModel()->rebuildRows(files);
    window.form()->treeView->setCurrentIndex(window.imageModel()->index(7, 0));
    // As in a run, the initial solution is shown first, at once before the
    // result: the scene holds its poses when the result arrives.
    window.onNewInitializationResult(result);
    QCoreApplication::processEvents();
    // The statistics job would run beside the window: hold the worker busy
    // until the measurement is over.
    std::atomic<bool> release{false};
    QMetaObject::invokeMethod(window.jobWorker(), [&release] {
      while (!release) QThread::msleep(5);
    });
    state.ResumeTiming();

    // The slot fills the 2D views; the rig scene and the target geometry
    // page follow from the event loop, each in a turn of its own.
    QElapsedTimer timer, turn;
    timer.start();
    turn.start();
    window.onNewOptimizationResult(result, residuals);
    const double slotMs = turn.nsecsElapsed() * 1e-6;
    double longestTurnMs = slotMs;
    Ui::MainWindow* ui = window.form();
    const auto filled = [&] {
      return ui->tabWidgetTargetGeometry->count() == 1 &&
             ui->sceneView->targetEntries().size() == poses;
    };
    while (!filled() && timer.elapsed() < 10000) {
      turn.restart();
      QCoreApplication::processEvents();
      longestTurnMs = std::max(longestTurnMs, turn.nsecsElapsed() * 1e-6);
    }
    if (!filled()) state.SkipWithError("the views were not filled");
    turn.restart();
    QCoreApplication::processEvents();  // the repaints the result caused
    longestTurnMs = std::max(longestTurnMs, turn.nsecsElapsed() * 1e-6);
    state.SetIterationTime(timer.nsecsElapsed() * 1e-9);
    state.counters["slot_ms"] = slotMs;
    state.counters["all_views_ms"] = timer.nsecsElapsed() * 1e-6;
    state.counters["longest_turn_ms"] = longestTurnMs;
    state.PauseTiming();
    // Whatever the result left to the event loop (the previous scene's
    // entities go a few at a time): the longest a user waited meanwhile.
    {
      QElapsedTimer settle;
      settle.start();
      double longestTurn = 0.0;
      while (settle.elapsed() < 1500) {
        turn.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longestTurn = std::max(longestTurn, turn.nsecsElapsed() * 1e-6);
      }
      state.counters["later_longest_turn_ms"] = longestTurn;
    }
    release = true;
    window.close();
    state.ResumeTiming();
  }
  state.counters["residual_records"] = static_cast<double>(residuals.size());
}
BENCHMARK(BM_ApplyOptimizationResult)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_RunOf500Images(benchmark::State& state) {
  constexpr int kPoses = 250, kDistinct = 6, kRows = 6, kColumns = 9;
  constexpr double kSquare = 30.0, kFocal = 600.0;
  const cv::Size image(640, 480);
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("cam0");
  QDir(dir.path()).mkpath("cam1");
  const double tilts[kDistinct][3] = {{0.35, 0.0, 0.0}, {-0.35, 0.1, 0.2}, {0.0, 0.4, -0.1},
                                      {0.1, -0.4, 0.3}, {0.3, 0.3, 0.0},   {-0.25, -0.3, -0.2}};
  RenderSettings render;
  render.width = image.width;
  render.height = image.height;
  render.blurSigma = 0.7;
  const cv::Vec3d centre((kColumns + 1) * kSquare * 0.5, (kRows + 1) * kSquare * 0.5, 0);
  const cv::Matx33d K(kFocal, 0, (image.width - 1) * 0.5, 0, kFocal, (image.height - 1) * 0.5, 0, 0,
                      1);
  for (int p = 0; p < kPoses; ++p) {
    for (int c = 0; c < 2; ++c) {
      const QString path =
          dir.filePath(QString("cam%1/img%2.png").arg(c).arg(p, 3, 10, QChar('0')));
      if (p >= kDistinct) {
        QFile::copy(
            dir.filePath(QString("cam%1/img%2.png").arg(c).arg(p % kDistinct, 3, 10, QChar('0'))),
            path);
        continue;
      }
      cv::Matx33d Rp, Rc = cv::Matx33d::eye();
      cv::Rodrigues(cv::Vec3d(tilts[p][0], tilts[p][1], tilts[p][2]), Rp);
      if (c == 1) cv::Rodrigues(cv::Vec3d(0, 0.05, 0), Rc);
      const cv::Vec3d tp = cv::Vec3d(-25.0, 0, 650.0) - Rp * centre;
      const cv::Matx33d R = Rc * Rp;
      const cv::Vec3d t = Rc * tp + cv::Vec3d(c == 1 ? -60.0 : 0.0, 0, 0);
      const cv::Matx33d H =
          K * cv::Matx33d(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
      cv::imwrite(path.toStdString(),
                  renderPlane(checkerboardPattern(kRows, kColumns, kSquare), H, render));
    }
  }
  QSettings().setValue("optimization/maxIterations", 50);

  for (auto _ : state) {
    MainWindow window;
    window.resize(1800, 1000);
    window.show();
    spinUntil([] { return false; }, 500);
    setImages(dir.path());
    window.form()->actionSet_Images->trigger();
    Worker* worker = window.jobWorker();
    int detectionsDone = 0, optimizationsDone = 0;
    QObject::connect(worker, &Worker::detectionDone, &window, [&] { ++detectionsDone; });
    QObject::connect(worker, &Worker::optimizationDone, &window, [&] { ++optimizationsDone; });

    QElapsedTimer timer;
    timer.start();
    {
      StallMeter meter;
      acceptNextDialog("Detect Features", [](QWidget* dialog) {
        dialog->findChild<QRadioButton*>("radioButtonCheckerboard")->click();
        dialog->findChild<QSpinBox*>("spinBoxRows")->setValue(kRows);
        dialog->findChild<QSpinBox*>("spinBoxColumns")->setValue(kColumns);
        dialog->findChild<QDoubleSpinBox*>("doubleSpinBoxSpacing")->setValue(kSquare);
        dialog->findChild<QComboBox*>("comboBoxMethod")->setCurrentText("Polynomial");
      });
      window.form()->actionDetect_Features->trigger();
      spinUntil([&] { return detectionsDone == 1; }, 600000);
      state.counters["detect_s"] = timer.nsecsElapsed() * 1e-9;
      state.counters["detect_max_gap_ms"] = meter.largestMs();
      state.counters["detect_p99_gap_ms"] = meter.percentileMs(0.99);
    }
    timer.restart();
    {
      StallMeter meter;
      acceptNextDialog("Optimize", [](QWidget* dialog) {
        dialog->findChild<QComboBox*>("comboBoxInitializationMethod")->setCurrentText("Zhang");
      });
      window.form()->actionOptimize_Camera_s->trigger();
      spinUntil([&] { return optimizationsDone == 1; }, 600000);
      // The statistics that follow, up to the report.
      spinUntil([&] { return !window.form()->textEditStatistics->toPlainText().isEmpty(); },
                600000);
      state.counters["optimize_s"] = timer.nsecsElapsed() * 1e-9;
      state.counters["optimize_max_gap_ms"] = meter.largestMs();
      state.counters["optimize_p99_gap_ms"] = meter.percentileMs(0.99);
    }
    state.counters["poses"] = window.imageModel()->countPoses();
  }
}
BENCHMARK(BM_RunOf500Images)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
