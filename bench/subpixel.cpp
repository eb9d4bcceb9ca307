// Corner refinement: RMS error against the renderer's ground truth for every
// method, next to cv::cornerSubPix (11 x 11 window) and
// cv::find4QuadCornerSubpix on the same images, at blur 0.5 / 1 / 2 px and
// noise 2 / 5 grey levels; the time counter is seconds per 1,000 corners.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/HomographySymmetry.h"
#include "detection/SubpixelRefinement.h"
#include "support/CornerScenes.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// Each run refines the same rendered scenes with one method, picked by an integer argument, and
// reports both its speed and its error. scenes() renders the images for a blur and noise pair once
// and caches them, so all methods see identical input. refineWith() hides the differences between
// the library's methods and OpenCV's behind one in-place call. The enumerators double as benchmark
// arguments and as indices into kMethodNames, so both lists must keep the same order without gaps.
enum Method { kForstner, kEdgeCrossing, kPolynomial, kSymmetry, kCvSubPix11, kCvQuad11 };
const char* const kMethodNames[] = {
    "Forstner",           "EdgeCrossing",           "Polynomial",
    "HomographySymmetry", "cv::cornerSubPix 11x11", "cv::find4QuadCornerSubpix 11x11"};
// The window factor the per-image step uses for checkerboards.
constexpr double kCheckerboardFactor = 0.25;
// OpenCV's window parameter is half the side: 5 gives 2 * 5 + 1 = 11 pixels.
constexpr int kReferenceHalfWindow = 5;
// Head-on and the strongest compound tilt of the standard views: enough to
// show the figures while keeping the default run short.
constexpr int kViews[] = {0, 3};

// Blur comes in tenths of a pixel because benchmark arguments are integers: 5 means 0.5 px. The
// returned reference stays valid when later conditions are added, since a std::map does not move
// its entries.
const std::vector<CornerScene>& scenes(int blurTenths, int noise) {
  static std::map<std::pair<int, int>, std::vector<CornerScene>> cache;
  auto& entry = cache[{blurTenths, noise}];
  if (entry.empty()) {
    const std::vector<CornerView> views = standardCornerViews();
    for (int v : kViews) {
      entry.push_back(renderCornerScene(views[v], blurTenths / 10.0, noise, 100 + v));
    }
  }
  return entry;
}

void refineWith(int method, const CornerScene& scene, PointList& points) {
  // Derived from the starting corners, before any method moves them. The OpenCV references use
  // their fixed window instead.
  const int w = refinementHalfWindow(points, kCheckerboardFactor);
  std::vector<cv::Point2f> corners;
  switch (method) {
    case kForstner:
      refineCornersSubPix(scene.grey, w, points, 10);
      return;
    case kEdgeCrossing:
      refineCornersEdgeCrossing(scene.grey, w, points);
      return;
    case kPolynomial:
      saddlePointPolynomialFit(scene.grey, w, points, 10);
      return;
    case kSymmetry:
      refineCornersSymmetry(scene.grey, w, scene.target, points, 100);
      return;
    default:
      break;
  }
  // OpenCV refines single-precision points, so the corners make a round trip through float. Their
  // order is kept, as the error is computed against the truth list.
  for (const Point2& p : points) corners.emplace_back(float(p.x), float(p.y));
  const cv::Size window(kReferenceHalfWindow, kReferenceHalfWindow);
  if (method == kCvSubPix11) {
    cv::cornerSubPix(scene.image, corners, window, cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001));
  } else {
    cv::find4QuadCornerSubpix(scene.image, corners, window);
  }
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {corners[i].x, corners[i].y};
}

void BM_CornerRefinement(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const std::vector<CornerScene>& set =
      scenes(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  std::size_t corners = 0;
  for (auto _ : state) {
    for (const CornerScene& scene : set) {
      // Refinement overwrites its input, so every pass needs a fresh copy of the start.
      PointList points = scene.start;
      refineWith(method, scene, points);
      benchmark::DoNotOptimize(points.data());
      corners += points.size();
    }
  }
  // A separate pass outside the timed loop measures accuracy. Squared errors are pooled by corner
  // count: 100 corners at 0.03 px and 300 at 0.05 px give sqrt(0.84 / 400) = 0.046 px.
  double squared = 0.0;
  std::size_t count = 0;
  for (const CornerScene& scene : set) {
    PointList points = scene.start;
    refineWith(method, scene, points);
    const double rms = rmsError(points, scene.truth);
    squared += rms * rms * points.size();
    count += points.size();
  }
  state.SetLabel(kMethodNames[method]);
  state.counters["rms_px"] = std::sqrt(squared / count);
  // The rate is thousands of corners per second, and kInvert turns it over: 50,000 corners in 2 s
  // are 25 per second, shown as 0.04.
  state.counters["s_per_1000"] = benchmark::Counter(
      corners / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Registers 3 x 2 x 6 = 36 runs. The method varies fastest, so competing methods stand next to
// each other in the output. The argument order must match the state.range() indices in
// BM_CornerRefinement.
void conditions(benchmark::internal::Benchmark* b) {
  b->ArgNames({"method", "blur_x10", "noise"});
  for (int blur : {5, 10, 20}) {
    for (int noise : {2, 5}) {
      for (int method = kForstner; method <= kCvQuad11; ++method) b->Args({method, blur, noise});
    }
  }
}

}  // namespace

BENCHMARK(BM_CornerRefinement)->Apply(conditions)->MinTime(0.05)->Unit(benchmark::kMillisecond);
