// The image view on a 12-MP picture with 2,000 features and 2,000 residuals:
// opening it, repainting after a zoom step and a pan, and a grid of eight
// such cameras; next to the decoders' own time for the same files.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>

#include <opencv2/imgcodecs.hpp>

#include "gui/ViewImage.h"
#include "gui/ViewImageGrid.h"
#include "support/Render.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kRows = 40, kCols = 50;  // 2,000 inner corners

struct Scene {
  QTemporaryDir dir;
  QString path;
  std::vector<libQuorvel::Detection> detections;
  std::vector<libQuorvel::DetectionResiduals> residuals;
};

const Scene& scene() {
  static Scene* shared = [] {
    auto* s = new Scene;
    const cv::Size size(kWidth, kHeight);
    const cv::Matx33d H =
        quorvel::test::viewHomography(kCols + 1, kRows + 1, size, 0.25, -0.2, 0.1, 0.85);
    quorvel::test::RenderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.supersampling = 2;
    const cv::Mat image = quorvel::test::renderPlane(
        quorvel::test::checkerboardPattern(kRows, kCols, 1.0), H, settings);
    s->path = s->dir.filePath("board12mp.png");
    cv::imwrite(s->path.toStdString(), image);
    const auto corners =
        quorvel::test::applyHomography(H, quorvel::test::checkerboardCorners(kRows, kCols, 1.0));
    libQuorvel::Detection d;
    libQuorvel::DetectionResiduals r;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      d.featurePoints.push_back({corners[i], i});
      libQuorvel::FeatureResidual f;
      f.id = i;
      f.point = corners[i];
      f.error = {0.3 * std::cos(0.37 * i), 0.3 * std::sin(0.37 * i)};
      r.residuals.push_back(f);
    }
    s->detections = {d};
    s->residuals = {r};
    return s;
  }();
  return *shared;
}

// Shows a widget and lets the platform expose it, so repaints really paint.
void showExposed(QWidget& widget) {
  widget.show();
  for (int i = 0; i < 20 && !(widget.windowHandle() && widget.windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QCoreApplication::processEvents();
}

void wheel(ViewImage& view, int delta) {
  const QPointF at(view.viewport()->width() * 0.4, view.viewport()->height() * 0.6);
  QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view.viewport(), &event);
}

// A new view in a window already on screen, as the grid makes them: read,
// overlays built, fitted and painted once.
void BM_ShowImage(benchmark::State& state) {
  const Scene& s = scene();
  QWidget window;
  window.resize(1280, 960);
  showExposed(window);
  for (auto _ : state) {
    ViewImage view(&window);
    view.resize(1280, 960);
    view.show();
    view.showImage(s.path, s.detections, true, DetectionSucceeded, s.residuals);
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_ShowImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file read and made a picture, without a view.
void BM_ReadPicture(benchmark::State& state) {
  const QString path = scene().path;
  for (auto _ : state) benchmark::DoNotOptimize(ViewImage::readPicture(path));
}
BENCHMARK(BM_ReadPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the decoders alone on the same file.
void BM_Reference_OpenCvImread(benchmark::State& state) {
  const std::string path = scene().path.toStdString();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cv::imread(path, cv::IMREAD_ANYCOLOR | cv::IMREAD_IGNORE_ORIENTATION));
  }
}
BENCHMARK(BM_Reference_OpenCvImread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Reference_QImageLoad(benchmark::State& state) {
  const QString path = scene().path;
  for (auto _ : state) benchmark::DoNotOptimize(QImage(path));
}
BENCHMARK(BM_Reference_QImageLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// One wheel step and the repaint it causes, at the fitted view (0), one
// screen pixel per image pixel (1) and eight screen pixels per image pixel
// (8). Steps alternate in and out so the level stays.
void BM_RepaintAfterZoomStep(benchmark::State& state) {
  const Scene& s = scene();
  ViewImage view;
  view.resize(1280, 960);
  showExposed(view);
  view.showImage(s.path, s.detections, true, DetectionSucceeded, s.residuals);
  if (state.range(0) > 0) {
    view.setTransform(QTransform::fromScale(state.range(0), state.range(0)));
    view.centerOn(kWidth * 0.5, kHeight * 0.5);
  }
  view.viewport()->repaint();
  int step = 0;
  for (auto _ : state) {
    wheel(view, (step++ % 2 == 0) ? 120 : -120);
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_RepaintAfterZoomStep)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RepaintAfterPan(benchmark::State& state) {
  const Scene& s = scene();
  ViewImage view;
  view.resize(1280, 960);
  showExposed(view);
  view.showImage(s.path, s.detections, true, DetectionSucceeded, s.residuals);
  view.setTransform(QTransform::fromScale(1, 1));
  view.centerOn(kWidth * 0.5, kHeight * 0.5);
  view.viewport()->repaint();
  int step = 0;
  for (auto _ : state) {
    QScrollBar* bar = view.horizontalScrollBar();
    bar->setValue(bar->value() + ((step++ % 2 == 0) ? 150 : -150));
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_RepaintAfterPan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GridOfEightCameras(benchmark::State& state) {
  const Scene& s = scene();
  const std::size_t n = 8;
  ViewImageGrid grid;
  grid.resize(1600, 1000);
  showExposed(grid);
  for (auto _ : state) {
    grid.showImages(std::vector<QString>(n, s.path),
                    std::vector<std::vector<libQuorvel::Detection>>(n, s.detections),
                    std::vector<bool>(n, true), std::vector<DetectionStatus>(n, DetectionSucceeded),
                    std::vector<std::vector<libQuorvel::DetectionResiduals>>(n, s.residuals));
    grid.repaint();
    // The replaced views go when the event loop next runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_GridOfEightCameras)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Reference: eight decodes one after the other.
void BM_Reference_EightImreads(benchmark::State& state) {
  const std::string path = scene().path.toStdString();
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      benchmark::DoNotOptimize(
          cv::imread(path, cv::IMREAD_ANYCOLOR | cv::IMREAD_IGNORE_ORIENTATION));
    }
  }
}
BENCHMARK(BM_Reference_EightImreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
