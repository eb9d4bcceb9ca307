// Circle-grid centres on 1024 x 768 renders of a 7 x 6 regular and a 4 x 11
// staggered grid, head-on and at 40 and 60 degrees of tilt, sharp and quiet
// (blur 0.7 px, noise 2) or soft and noisy (blur 2.5 px, noise 5): our
// detector, alone and with the ellipse-fit refinement with and without the
// perspective-bias correction, next to the library's cv::findCirclesGrid with
// its default blob detector (its default search, and the clustering search
// ours runs first). Time is per image; rms_px is against the true images of
// the circle centres.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <tuple>

#include <opencv2/calib3d.hpp>

#include "detection/circles/CircleGrid.h"
#include "support/RenderCircles.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

constexpr int kIterations = 4;

struct Scene {
  CircleGridLayout layout;
  cv::Mat image;
  GreyImage grey;
  std::vector<Point3> target;
  std::vector<Point2> truth;
};

const Scene& scene(bool asymmetric, int tiltDegrees, bool soft) {
  static std::map<std::tuple<bool, int, bool>, Scene> cache;
  const auto key = std::make_tuple(asymmetric, tiltDegrees, soft);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Scene s;
  s.layout.asymmetric = asymmetric;
  s.layout.rows = asymmetric ? 11 : 6;
  s.layout.columns = asymmetric ? 4 : 7;
  s.layout.spacing = 1.0;
  s.layout.radius = 0.3;
  const cv::Size2d extent = circleGridExtent(s.layout);
  RenderSettings settings;
  settings.blurSigma = soft ? 2.5 : 0.7;
  settings.noiseSigma = soft ? 5.0 : 2.0;
  const double tilt = tiltDegrees * CV_PI / 180;
  const cv::Matx33d H = viewHomography(
      extent.width, extent.height, {settings.width, settings.height}, tilt * 0.8, tilt * 0.6, 0.2);
  s.image = renderPlane(circleGridPattern(s.layout), H, settings);
  s.grey = toGreyImage(s.image);
  s.target = circleGridCentres(s.layout);
  s.truth = applyHomography(H, s.target);
  return cache.emplace(key, std::move(s)).first->second;
}

// RMS distance to the truth; a regular grid may be reported from its far end.
double rmsError(const PointList& points, const std::vector<Point2>& truth) {
  if (points.size() != truth.size()) return NAN;
  double forward = 0, backward = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point2& f = truth[i];
    const Point2& b = truth[truth.size() - 1 - i];
    forward += std::pow(points[i].x - f.x, 2) + std::pow(points[i].y - f.y, 2);
    backward += std::pow(points[i].x - b.x, 2) + std::pow(points[i].y - b.y, 2);
  }
  return std::sqrt(std::min(forward, backward) / points.size());
}

bool reversedOrder(const PointList& points, const std::vector<Point2>& truth) {
  const double d0 =
      std::hypot(points.front().x - truth.front().x, points.front().y - truth.front().y);
  const double d1 =
      std::hypot(points.front().x - truth.back().x, points.front().y - truth.back().y);
  return d1 < d0;
}

enum class Method { BlobCentres, EllipseFit, EllipseFitCorrected, OpenCV, OpenCVClustering };

void circles(benchmark::State& state, Method method) {
  const bool asymmetric = state.range(0) != 0;
  const Scene& s = scene(asymmetric, static_cast<int>(state.range(1)), state.range(2) != 0);
  const GridSize grid{static_cast<std::uint64_t>(s.layout.rows),
                      static_cast<std::uint64_t>(s.layout.columns)};
  PointList points;
  bool found = false;
  for (auto _ : state) {
    points.clear();
    if (method == Method::OpenCV || method == Method::OpenCVClustering) {
      std::vector<cv::Point2f> centres;
      const int layout = asymmetric ? cv::CALIB_CB_ASYMMETRIC_GRID : cv::CALIB_CB_SYMMETRIC_GRID;
      found = cv::findCirclesGrid(
          s.image, cv::Size(s.layout.columns, s.layout.rows), centres,
          method == Method::OpenCVClustering ? layout | cv::CALIB_CB_CLUSTERING : layout);
      for (const cv::Point2f& c : centres) points.push_back({c.x, c.y});
    } else {
      std::vector<double> radii;
      found = detectCircleGrid(s.grey, grid, 0, points, radii, asymmetric);
      if (found && method != Method::BlobCentres) {
        std::vector<Point3> target = s.target;
        if (reversedOrder(points, s.truth)) std::reverse(target.begin(), target.end());
        found = refineCircleCentersEllipse(s.grey, target, points, radii,
                                           method == Method::EllipseFitCorrected);
      }
    }
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["found"] = found ? 1 : 0;
  state.counters["rms_px"] = found ? rmsError(points, s.truth) : NAN;
}

void views(benchmark::internal::Benchmark* b) {
  b->ArgNames({"asym", "tilt", "soft"});
  for (const int asymmetric : {0, 1}) {
    for (const int soft : {0, 1}) {
      for (const int tilt : {0, 40, 60}) b->Args({asymmetric, tilt, soft});
    }
  }
  b->Iterations(kIterations)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(circles, ours_blob_centres, Method::BlobCentres)->Apply(views);
BENCHMARK_CAPTURE(circles, ours_ellipse, Method::EllipseFit)->Apply(views);
BENCHMARK_CAPTURE(circles, ours_ellipse_corrected, Method::EllipseFitCorrected)->Apply(views);
BENCHMARK_CAPTURE(circles, opencv_findCirclesGrid, Method::OpenCV)->Apply(views);
BENCHMARK_CAPTURE(circles, opencv_findCirclesGrid_clustering, Method::OpenCVClustering)
    ->Apply(views);
