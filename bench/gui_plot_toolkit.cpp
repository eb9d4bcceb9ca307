// Paint times of the plots at the sizes a calibration reaches: the bar plot
// with 2,000 poses x 4 cameras, the correlation plot of a 400 x 400
// covariance, and the iso-lines of a 400 x 400 density. Each stands next to
// the plain library way of drawing or tracing the same thing: the same bars
// handed to QPainter in one drawRects call, one antialiased fill per
// correlation cell, and OpenCV's border following on the thresholded grid at
// the same nine levels. One paint should stay under 16 ms (60 Hz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include <QPainter>

#include <opencv2/imgproc.hpp>

#include "gui/plots/CoolWarm.h"
#include "gui/plots/Isoline.h"
#include "gui/plots/PlotBar.h"
#include "gui/plots/PlotCorrelation.h"

namespace {

// With 4 cameras per pose the bar plot holds 8,000 bars. The QPainter counterpart builds its
// rectangles from the same two constants, so a change here keeps both sides of the comparison
// equal.
constexpr int kPoses = 2000;
constexpr int kCameras = 4;
const QSize kBarSize(1600, 400);
const QSize kCorrelationSize(1000, 800);
constexpr int kParameters = 400;
constexpr int kDensity = 400;

// QWidget::render runs the paint synchronously into the image, so the timings need neither a shown
// window nor a turn of the event loop.
void paint(QWidget& widget, QImage& target) { widget.render(&target); }

void BM_PlotBarPaint(benchmark::State& state) {
  PlotBar plot;
  plot.resize(kBarSize);
  // The seed, the distribution and the order of draws (camera outside, pose inside) are repeated
  // in BM_QPainterDrawRectsSameBars. Changing one of them here alone would give the two benchmarks
  // different bar heights.
  std::mt19937 rng(1);
  std::gamma_distribution<double> rpe(6.0, 0.06);
  for (int c = 0; c < kCameras; ++c) {
    std::vector<double> values(kPoses);
    for (double& v : values) v = rpe(rng);
    plot.addBarSeries(values, QString::number(c));
  }
  plot.setSelection(100, -1);
  QImage target(kBarSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) paint(plot, target);
  state.counters["bars"] = kPoses * kCameras;
}
BENCHMARK(BM_PlotBarPaint)->Unit(benchmark::kMillisecond);

void BM_QPainterDrawRectsSameBars(benchmark::State& state) {
  std::mt19937 rng(1);
  std::gamma_distribution<double> rpe(6.0, 0.06);
  // A pose gets (1600 - 10) / 2000 = 0.795 px and a bar 0.795 / 4 = 0.199 px, so several bars
  // share each pixel column. The 10 leaves a margin of 5 px on both sides: the first bar starts at
  // x = 5 and the last ends at 1595.
  const double gw = (kBarSize.width() - 10.0) / kPoses, bw = gw / kCameras;
  QVector<QRectF> rects;
  // The negative height lets a bar grow upwards from the base line at y = 395. The mean value, 6.0
  // * 0.06 = 0.36, becomes a bar of 108 px.
  for (int c = 0; c < kCameras; ++c)
    for (int p = 0; p < kPoses; ++p)
      rects.push_back(QRectF(p * gw + 5 + c * bw, 395, bw, -rpe(rng) * 300));
  QImage target(kBarSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // Clearing belongs to the timed frame. Without it the partly covered edge pixels would grow
    // more opaque with every iteration, and later frames would differ from the first.
    target.fill(Qt::white);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::red);
    painter.drawRects(rects);
  }
}
BENCHMARK(BM_QPainterDrawRectsSameBars)->Unit(benchmark::kMillisecond);

// Appends to labels without clearing it, so callers pass an empty vector. The labels fall into
// four groups of 100: i = 250 gives (2, "p250", 250).
libQuorvel::Image<double> covariance(std::vector<std::tuple<int, std::string, int>>& labels) {
  std::mt19937 rng(2);
  std::normal_distribution<double> g(0.0, 1.0);
  libQuorvel::Image<double> entries(kParameters, kParameters);
  // Walks the lower triangle only and writes each draw to both (r, c) and (c, r), which keeps the
  // matrix symmetric. The diagonal is a constant 4.0.
  for (int r = 0; r < kParameters; ++r)
    for (int c = 0; c <= r; ++c) entries.at(c, r) = entries.at(r, c) = r == c ? 4.0 : 0.3 * g(rng);
  for (int i = 0; i < kParameters; ++i) labels.emplace_back(i / 100, "p" + std::to_string(i), i);
  return entries;
}

void BM_PlotCorrelationPaint(benchmark::State& state) {
  std::vector<std::tuple<int, std::string, int>> labels;
  const auto entries = covariance(labels);
  PlotCorrelation plot;
  plot.resize(kCorrelationSize);
  plot.setData(entries, labels);
  QImage target(kCorrelationSize, QImage::Format_ARGB32_Premultiplied);
  paint(plot, target);  // the first paint builds the cell picture
  for (auto _ : state) paint(plot, target);
}
BENCHMARK(BM_PlotCorrelationPaint)->Unit(benchmark::kMillisecond);

void BM_PlotCorrelationFirstPaintAfterSetData(benchmark::State& state) {
  std::vector<std::tuple<int, std::string, int>> labels;
  const auto entries = covariance(labels);
  PlotCorrelation plot;
  plot.resize(kCorrelationSize);
  QImage target(kCorrelationSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // Setting the data inside the loop makes each iteration pay for the cell picture again, which
    // BM_PlotCorrelationPaint keeps out of its timing with one paint ahead of the loop.
    plot.setData(entries, labels);
    paint(plot, target);
  }
}
BENCHMARK(BM_PlotCorrelationFirstPaintAfterSetData)->Unit(benchmark::kMillisecond);

void BM_QPainterFillPerCell(benchmark::State& state) {
  std::vector<std::tuple<int, std::string, int>> labels;
  const auto entries = covariance(labels);
  // (800 - 10) / 400 = 1.975 px per cell. Most cell borders therefore fall between pixels, and
  // antialiasing has to blend them.
  const double cell = (kCorrelationSize.height() - 10.0) / kParameters;
  QImage target(kCorrelationSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int r = 0; r < kParameters; ++r) {
      for (int c = 0; c < kParameters; ++c) {
        // Each variance is 4.0, so dividing by sqrt(4 * 4) = 4 turns a covariance into a
        // correlation: 1.0 on the diagonal, 0.075 for an entry of 0.3.
        const auto& rgb = coolWarmTable()[PlotCorrelation::colourIndex(entries.at(c, r) / 4.0)];
        const QColor colour(static_cast<int>(rgb[0] * 255), static_cast<int>(rgb[1] * 255),
                            static_cast<int>(rgb[2] * 255));
        painter.setPen(colour);
        painter.setBrush(colour);
        painter.drawRect(QRectF(200 + c * cell, 5 + r * cell, cell, cell));
      }
    }
  }
}
BENCHMARK(BM_QPainterFillPerCell)->Unit(benchmark::kMillisecond);

// A broad peak at column 200, row 190 with a narrower bump centred at column 290 on its flank. The
// dip between them is about 0.38 and the bump reaches about 0.42, so the level at 0.4 has two
// separate closed lines while the others have one.
cv::Mat density() {
  cv::Mat d(kDensity, kDensity, CV_64FC1);
  for (int r = 0; r < kDensity; ++r) {
    for (int c = 0; c < kDensity; ++c) {
      const double x = (c - 200.0) / 60.0, y = (r - 190.0) / 45.0;
      d.at<double>(r, c) =
          std::exp(-(x * x + y * y)) + 0.3 * std::exp(-((x - 1.5) * (x - 1.5) + y * y) * 8);
    }
  }
  return d;
}

std::vector<double> nineLevels(const cv::Mat& d) {
  double largest = 0.0;
  cv::minMaxLoc(d, nullptr, &largest);
  std::vector<double> levels;
  // Levels run from 10 % to 90 % of the maximum. The maximum itself is left out because no cell
  // lies above it, so the mask d > level would be empty.
  for (int i = 1; i <= 9; ++i) levels.push_back(i * largest / 10.0);
  return levels;
}

void BM_TraceIsoline(benchmark::State& state) {
  const cv::Mat d = density();
  const std::vector<double> levels = nineLevels(d);
  // All nine levels go into one call, whereas the OpenCV counterpart needs a mask and a search per
  // level.
  for (auto _ : state) benchmark::DoNotOptimize(traceIsoline(d, levels));
}
BENCHMARK(BM_TraceIsoline)->Unit(benchmark::kMillisecond);

void BM_OpenCvFindContoursSameLevels(benchmark::State& state) {
  const cv::Mat d = density();
  const std::vector<double> levels = nineLevels(d);
  for (auto _ : state) {
    for (double level : levels) {
      // The comparison yields an 8-bit mask of 0 and 255, the input findContours accepts. Building
      // it is timed, as it is part of tracing a level this way.
      cv::Mat above = d > level;
      std::vector<std::vector<cv::Point>> contours;
      cv::findContours(above, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
      benchmark::DoNotOptimize(contours);
    }
  }
}
BENCHMARK(BM_OpenCvFindContoursSameLevels)->Unit(benchmark::kMillisecond);

}  // namespace
