// Paint times of the residual views at the sizes a calibration reaches: the
// scatter plot with 100,000 residuals (a tenth of them selected), its density
// mode, and the unprojection map of a 1920 x 1080 Central B-spline camera
// (20,736 vectors), whose rays are sampled once per camera, not per paint.
// Next to them the plain QPainter way of drawing the same points and lines,
// one call per point or per line. Goal: every paint under 50 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include <QPainter>

#include "gui/plots/PlotScatterDensity.h"
#include "gui/plots/PlotUnprojectionMap.h"
#include "model/CameraModels.h"

namespace {

constexpr int kResiduals = 100000;
const QSize kScatterSize(800, 800);
const QSize kMapSize(1200, 700);
constexpr libQuorvel::ImageSize kHd{1920, 1080};

// Point i belongs to pose i / 1000 and feature i % 1000, which gives 100 poses of 1,000 points: i
// = 7042 is pose 7, feature 42. Each arg call fills the lowest marker left, so their order must
// follow the numbering in the text.
std::vector<std::pair<libQuorvel::Point2, QString>> residuals() {
  std::mt19937 rng(1);
  std::normal_distribution<double> g(0.0, 0.3);
  std::vector<std::pair<libQuorvel::Point2, QString>> points;
  points.reserve(kResiduals);
  for (int i = 0; i < kResiduals; ++i) {
    const double x = g(rng), y = g(rng);
    points.push_back(
        {{x, y},
         QStringLiteral("x: %1px\ny: %2px\ncamera: 0\npose: %3\ntarget: 0\nfeature: %4\r")
             .arg(x)
             .arg(y)
             .arg(i / 1000)
             .arg(i % 1000)});
  }
  return points;
}

// Samples a Gaussian at the cell centres of a 100 x 100 grid over -size to size. For size 1.4,
// column 0 lies at (0.5 - 50) * 1.4 / 50 = -1.386. The minus sign for y puts positive values in
// the upper rows.
cv::Mat density(double size) {
  const int n = 100;
  cv::Mat d(n, n, CV_64FC1);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double x = (c + 0.5 - n / 2.0) * size / (n / 2.0);
      const double y = -(r + 0.5 - n / 2.0) * size / (n / 2.0);
      // 0.09 is 0.3 squared, the variance of the points from residuals(), so the grid matches
      // their spread. The peak is about 1 because the Gaussian is not normalised.
      d.at<double>(r, c) = std::exp(-(x * x + y * y) / (2 * 0.09));
    }
  }
  return d;
}

// Both draw modes get the same points, density grid and selection. Creating the 100,000 labels and
// handing over the data happen before the loop, so only painting is timed.
void scatter(benchmark::State& state, PlotScatterDensity::DrawMode mode) {
  const auto points = residuals();
  PlotScatterDensity plot;
  plot.resize(kScatterSize);
  plot.setData("Camera 0", points, density(1.4), 1.4);
  plot.setSelection({"pose: 7\n"});  // poses 7 and 70 to 79
  plot.setDrawMode(mode);
  QImage target(kScatterSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) plot.render(&target);
}

void BM_ScatterPaint100k(benchmark::State& state) { scatter(state, PlotScatterDensity::Scatter); }
BENCHMARK(BM_ScatterPaint100k)->Unit(benchmark::kMillisecond);

void BM_ScatterDensityPaint(benchmark::State& state) {
  scatter(state, PlotScatterDensity::Density);
}
BENCHMARK(BM_ScatterDensityPaint)->Unit(benchmark::kMillisecond);

void BM_QPainterDrawPointPerPoint100k(benchmark::State& state) {
  const auto points = residuals();
  QImage target(kScatterSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    target.fill(Qt::white);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& [p, label] : points) {
      // The line break in the search text ends the number, so pose 7 matches but 70 does not, and
      // 1,000 points turn blue. The text search and the new pen are timed for every point.
      painter.setPen(
          QPen(label.contains("pose: 7\n") ? Qt::blue : Qt::red, 3, Qt::SolidLine, Qt::RoundCap));
      // One unit is 250 px around the image centre, so the standard deviation of 0.3 spans 75 px.
      // Subtracting y makes positive values point up.
      painter.drawPoint(QPointF(400 + 250 * p.x, 400 - 250 * p.y));
    }
  }
}
BENCHMARK(BM_QPainterDrawPointPerPoint100k)->Unit(benchmark::kMillisecond);

libQuorvel::Camera splineCamera() {
  libQuorvel::Camera camera;
  camera.model = std::make_unique<libQuorvel::CameraModelCentralBSpline>(kHd);
  // 959.5 and 539.5 are (1920 - 1) / 2 and (1080 - 1) / 2, the middle of the image when pixel
  // centres lie at whole numbers.
  camera.model->initializeParameters(1000.0, 1.0, 959.5, 539.5, -0.05);
  return camera;
}

void BM_UnprojectionMapSetCameraBSpline(benchmark::State& state) {
  const libQuorvel::Camera camera = splineCamera();
  PlotUnprojectionMap plot;
  plot.resize(kMapSize);
  // Only the hand-over of the camera is timed here; nothing is painted.
  for (auto _ : state) plot.setCamera(camera);
  state.counters["vectors"] = plot.drawnVectors();
}
BENCHMARK(BM_UnprojectionMapSetCameraBSpline)->Unit(benchmark::kMillisecond);

void BM_UnprojectionMapPaintBSpline(benchmark::State& state) {
  PlotUnprojectionMap plot;
  plot.resize(kMapSize);
  // Set once before the loop, so the cost measured by BM_UnprojectionMapSetCameraBSpline stays out
  // of the paint time.
  plot.setCamera(splineCamera());
  plot.setScale(5.0);
  QImage target(kMapSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) plot.render(&target);
}
BENCHMARK(BM_UnprojectionMapPaintBSpline)->Unit(benchmark::kMillisecond);

void BM_QPainterDrawLinePerVector(benchmark::State& state) {
  const libQuorvel::Camera camera = splineCamera();
  std::vector<QLineF> lines;
  const double s = (kMapSize.height() - 10.0) / kHd.height;
  // Steps of 10 px starting at 5 cover the 1920 x 1080 image with 192 x 108 = 20,736 samples, the
  // last at (1915, 1075). These bounds are written out and must follow kHd if it changes.
  for (int i = 0; i < 192; ++i) {
    for (int j = 0; j < 108; ++j) {
      double x = 0, y = 0, z = 0;
      camera.model->unproject(10 * i + 5, 10 * j + 5, x, y, z);
      // s is (700 - 10) / 1080 = 0.639, so sample (5, 5) lands at about (103.2, 8.2).
      const QPointF p((10 * i + 5) * s + 100, (10 * j + 5) * s + 5);
      lines.emplace_back(p, p + 5.0 * QPointF(x, y));
    }
  }
  QImage target(kMapSize, QImage::Format_ARGB32_Premultiplied);
  // The rays are already unprojected, so an iteration times the clearing, the painter setup and
  // one drawLine call per vector.
  for (auto _ : state) {
    target.fill(Qt::white);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::red, 1, Qt::SolidLine, Qt::RoundCap));
    for (const QLineF& line : lines) painter.drawLine(line);
  }
}
BENCHMARK(BM_QPainterDrawLinePerVector)->Unit(benchmark::kMillisecond);

}  // namespace
