// The optimisation dialog with Central B-spline cameras (384 parameters, one
// row each): building a page, switching a shown page to that model, showing
// eight initialised cameras, and storing them. Next to them, the floor: the
// same number of bare check box / line edit / check box rows in plain Qt.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include "gui/optimize/CameraModelFactory.h"
#include "gui/optimize/CameraParameterPages.h"
#include "gui/optimize/OptimizeDialog.h"

using namespace libQuorvel;

namespace {

constexpr int kSplineParameters = 384;

std::vector<Camera> splineCameras(int count) {
  std::vector<Camera> cameras(count);
  for (Camera& camera : cameras) camera.model = createCameraModel("CentralBSpline", {1280, 960});
  return cameras;
}

// Lets the shown widgets lay themselves out and paint, as the user sees them.
void settle(QWidget* window) {
  QCoreApplication::processEvents();
  window->repaint();
}

void BM_BuildSplinePage(benchmark::State& state) {
  QSettings().setValue("optimization/cameraModel/0", "CentralBSpline");
  OptimizeDialog dialog;
  for (auto _ : state) {
    QScrollArea* page = createIntrinsicsPage(&dialog, 0);
    benchmark::DoNotOptimize(page);
    delete page;
  }
}
BENCHMARK(BM_BuildSplinePage)->Unit(benchmark::kMillisecond);

void BM_SwitchShownPageToSpline(benchmark::State& state) {
  QSettings().setValue("optimization/cameraModel/0", "OpenCV");
  OptimizeDialog dialog;
  dialog.setCameras(splineCameras(1));
  dialog.show();
  settle(&dialog);
  auto* box = dialog.findChild<QComboBox*>("comboBoxCameraModel");
  for (auto _ : state) {
    box->setCurrentText("CentralBSpline");
    settle(&dialog);
    state.PauseTiming();
    box->setCurrentText("OpenCV");
    settle(&dialog);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SwitchShownPageToSpline)->Unit(benchmark::kMillisecond);

void BM_ShowInitialisedSplineCameras(benchmark::State& state) {
  const std::vector<Camera> cameras = splineCameras(static_cast<int>(state.range(0)));
  OptimizeDialog dialog;
  dialog.show();
  for (auto _ : state) {
    dialog.setCameras(cameras, true);
    settle(&dialog);
  }
  state.counters["rows"] = kSplineParameters * static_cast<double>(cameras.size());
}
BENCHMARK(BM_ShowInitialisedSplineCameras)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_StoreAndGetSplineCameras(benchmark::State& state) {
  OptimizeDialog dialog;
  dialog.setCameras(splineCameras(static_cast<int>(state.range(0))), true);
  dialog.show();
  QPushButton* optimize = nullptr;
  for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons()) {
    if (button->text() == "Optimize") optimize = qobject_cast<QPushButton*>(button);
  }
  for (auto _ : state) {
    optimize->click();
    benchmark::DoNotOptimize(dialog.getCameras());
    state.PauseTiming();
    dialog.show();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreAndGetSplineCameras)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The floor: the same rows as bare widgets, shown and painted.
void BM_PlainQtRows(benchmark::State& state) {
  for (auto _ : state) {
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    for (int i = 0; i < kSplineParameters; ++i) {
      auto* row = new QWidget(content);
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->addWidget(new QCheckBox(QString("C_%1").arg(i), row));
      rowLayout->addWidget(new QLineEdit(row));
      rowLayout->addWidget(new QCheckBox(row));
      layout->addWidget(row);
    }
    area.setWidget(content);
    area.resize(500, 400);
    area.show();
    settle(&area);
  }
}
BENCHMARK(BM_PlainQtRows)->Unit(benchmark::kMillisecond);

}  // namespace
