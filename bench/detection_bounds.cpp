// The detectors at the edges of what they take: "Polynomial" refinement with
// windows up to the feature spacing, "Checkerboard Marker" on dense boards,
// the circle-grid finder on dot fields larger than the grid (beside the
// library's finder on the same blobs), and the largest images on noise.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/CheckerboardDetection.h"
#include "detection/CheckerboardMarker.h"
#include "detection/DetectionLimits.h"
#include "detection/SubpixelRefinement.h"
#include "detection/circles/CircleGrid.h"
#include "support/Render.h"

using namespace libQuorvel;

namespace {

cv::Mat binaryBoard(int side, int square, int origin) {
  cv::Mat m(side, side, CV_8UC1, cv::Scalar(255));
  for (int y = origin; y < side - origin; ++y) {
    for (int x = origin; x < side - origin; ++x) {
      if (((x - origin) / square + (y - origin) / square) % 2 == 0) m.at<std::uint8_t>(y, x) = 0;
    }
  }
  return m;
}

cv::Mat dotField(int dots, int pitch) {
  const int side = (dots + 1) * pitch;
  cv::Mat m(side, side, CV_8UC1, cv::Scalar(255));
  for (int r = 1; r <= dots; ++r) {
    for (int c = 1; c <= dots; ++c)
      cv::circle(m, {c * pitch, r * pitch}, pitch / 4, cv::Scalar(0), cv::FILLED);
  }
  return m;
}

// "Polynomial" on 3 x 3 corners of a 2000 x 2000 board, window factor
// range(0) / 100 of the 400-pixel spacing (the half window reaches at most
// half of it, and the fit takes at most kMaxPolynomialHalfWindow).
void BM_PolynomialLargeWindow(benchmark::State& state) {
  const GreyImage image = quorvel::test::toGreyImage(binaryBoard(2000, 400, 200));
  PointList detected;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 3; ++c) detected.push_back({200 + c * 400 + 0.8, 200 + r * 400 - 1.1});
  }
  const double factor = state.range(0) / 100.0;
  for (auto _ : state) {
    PointList points = detected;
    refineFeatures(image, SubpixelMethod::Polynomial, {}, points, factor);
    benchmark::DoNotOptimize(points);
  }
  state.counters["halfWindow"] =
      neighbourSafeHalfWindow(detected, refinementHalfWindow(detected, factor));
}
BENCHMARK(BM_PolynomialLargeWindow)->Arg(1)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// "Checkerboard Marker" on a plain board of range(0) x range(0) squares of
// 20 pixels (no marker: the whole board is grown, then refused).
void BM_CheckerboardMarkerDenseBoard(benchmark::State& state) {
  const int squares = static_cast<int>(state.range(0));
  const GreyImage image = quorvel::test::toGreyImage(binaryBoard(20 * squares, 20, 0));
  for (auto _ : state) {
    PointList points;
    IdList ids;
    benchmark::DoNotOptimize(
        detectCheckerboardMarker(image, {std::uint64_t(squares - 1), std::uint64_t(squares - 1)},
                                 squares / 2, squares / 2, points, ids));
  }
}
BENCHMARK(BM_CheckerboardMarkerDenseBoard)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A 10 x 10 symmetric grid asked for in a field of range(0)^2 dots: ours,
// which gives the library's finder no more blobs than it takes in time.
void BM_CircleGridInDotField(benchmark::State& state) {
  const GreyImage image =
      quorvel::test::toGreyImage(dotField(static_cast<int>(state.range(0)), 20));
  for (auto _ : state) {
    PointList points;
    std::vector<double> radii;
    benchmark::DoNotOptimize(detectSymmetricCircles(image, {10, 10}, 0, points, radii));
  }
}
BENCHMARK(BM_CircleGridInDotField)
    ->Arg(12)
    ->Arg(20)
    ->Arg(30)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The library's finder alone on the same field's dot centres, both searches
// as ours would run them unbounded (clustering, then without).
void BM_LibraryCircleGridInDotField(benchmark::State& state) {
  const int dots = static_cast<int>(state.range(0));
  std::vector<cv::Point2f> centres;
  for (int r = 1; r <= dots; ++r) {
    for (int c = 1; c <= dots; ++c) centres.emplace_back(20.f * c, 20.f * r);
  }
  cv::CirclesGridFinderParameters parameters;
  for (auto _ : state) {
    std::vector<cv::Point2f> found;
    bool ok = cv::findCirclesGrid(centres, {10, 10}, found,
                                  cv::CALIB_CB_SYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING,
                                  cv::Ptr<cv::FeatureDetector>(), parameters);
    if (!ok)
      ok = cv::findCirclesGrid(centres, {10, 10}, found, cv::CALIB_CB_SYMMETRIC_GRID,
                               cv::Ptr<cv::FeatureDetector>(), parameters);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_LibraryCircleGridInDotField)
    ->Arg(12)
    ->Arg(20)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The sector-based chessboard finder asked for 9 x 6 corners on uniform noise
// at the largest image size taken (5792 x 5792) and at a quarter of it.
void BM_CheckerboardOnNoise(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  cv::Mat noise(side, side, CV_8UC1);
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
  const GreyImage image = quorvel::test::toGreyImage(noise);
  for (auto _ : state) {
    PointList points;
    benchmark::DoNotOptimize(detectCheckerboard(image, {9, 6}, points));
  }
  state.counters["refused"] = !imageSizeRefusal(image.size).empty();
}
BENCHMARK(BM_CheckerboardOnNoise)
    ->Arg(2896)
    ->Arg(5792)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
