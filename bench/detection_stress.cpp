// Every target type on the stress table of the detection tests (tilts up to
// 60 degrees, blur, noise, fisheye lenses, partial views, clutter, and small
// far boards), three poses each: time per image of our per-image detection
// step (no refinement) next to the library's own finder where it has one,
// with the share of views detected, of complete views, and the features with
// a wrong id. "Kalibr" runs beside the image library's marker detector with
// the 36h11 dictionary and beside the reference AprilTag library, their tags
// of the grid's ids taken as its corners (a view counts from four tags on).
//
//   bench_detection_stress
//   bench_detection_stress --benchmark_filter=Kalibr
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <opencv2/aruco.hpp>

#include "support/ReferenceTags.h"
#include "support/StressScenes.h"

using namespace quorvel::test;
using libQuorvel::SubpixelMethod;
using libQuorvel::TargetType;

namespace {

constexpr int kPoses = 3;

// The stress table and, beyond it, a small far board, where the marker
// detector's parameters decide.
std::vector<StressCondition> conditions() {
  std::vector<StressCondition> all = stressConditions();
  StressCondition far;
  far.name = "small and far";
  far.tiltDegrees = 40, far.blur = 1.0, far.noise = 3, far.fill = 0.3;
  all.push_back(far);
  return all;
}

struct Views {
  StressTarget target;
  std::vector<StressView> views;
};

const Views& viewsOf(TargetType type) {
  static std::map<TargetType, Views> cache;
  auto it = cache.find(type);
  if (it != cache.end()) return it->second;
  Views v{stressTarget(type), {}};
  for (const StressCondition& c : conditions()) {
    for (int pose = 0; pose < kPoses; ++pose)
      v.views.push_back(renderStressView(v.target, c, pose));
  }
  return cache.emplace(type, std::move(v)).first->second;
}

// Tags of the grid (ids 0 to rows x columns - 1) found by a reference
// detector, at least four of them as our detector asks by default, as one
// target; a corner takes the id of the nearest true corner of its own tag
// (the reference's corner order is its own).
FoundTarget tagGridOf(const StressTarget& target, const StressView& view,
                      const std::vector<std::pair<int, std::array<cv::Point2d, 4>>>& tags) {
  const std::uint64_t columns = target.grid.columns;
  const int count = static_cast<int>(target.grid.rows * columns);
  const auto truth = view.truth.find(0);
  FoundTarget f;
  for (const auto& [id, corners] : tags) {
    if (id < 0 || id >= count) continue;
    const std::uint64_t base = 4 * columns * (id / columns) + 2 * (id % columns);
    for (const cv::Point2d& c : corners) {
      std::uint64_t best = base;
      double nearest = HUGE_VAL;
      for (const std::uint64_t k : {base, base + 1, base + 2 * columns, base + 2 * columns + 1}) {
        if (truth == view.truth.end() || !truth->second.count(k)) continue;
        const libQuorvel::Point2& t = truth->second.at(k);
        const double d = std::hypot(t.x - c.x, t.y - c.y);
        if (d < nearest) nearest = d, best = k;
      }
      f.points.push_back({c.x, c.y});
      f.ids.push_back(best);
    }
  }
  return f;
}

enum class Finder { Ours, Library, ArucoTags, AprilTagLibrary };

// "Kalibr" beside the image library's marker detector (36h11 dictionary, the
// grid's two-cell black frame, otherwise its defaults) and beside the
// reference AprilTag library (one thread, no decimation).
std::vector<FoundTarget> findTags(Finder finder, const StressTarget& target,
                                  const StressView& view) {
  std::vector<std::pair<int, std::array<cv::Point2d, 4>>> tags;
  if (finder == Finder::ArucoTags) {
    static const cv::Ptr<cv::aruco::Dictionary> dictionary =
        cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_36h11);
    static const cv::Ptr<cv::aruco::DetectorParameters> parameters = [] {
      auto p = cv::aruco::DetectorParameters::create();
      p->markerBorderBits = 2;
      return p;
    }();
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(view.image, dictionary, corners, ids, parameters);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::array<cv::Point2d, 4> c;
      for (int k = 0; k < 4; ++k) c[k] = {corners[i][k].x, corners[i][k].y};
      tags.push_back({ids[i], c});
    }
  } else {
    static const ReferenceTagDetector reference(2, 1);
    for (const ReferenceTag& tag : reference.detect(view.image))
      tags.push_back({tag.id, tag.corners});
  }
  FoundTarget f = tagGridOf(target, view, tags);
  if (f.points.size() < 16) return {};
  return {f};
}

void run(benchmark::State& state, TargetType type, Finder finder) {
  const Views& v = viewsOf(type);
  const auto find = [&](const StressView& view) {
    switch (finder) {
      case Finder::Ours:
        return findWithOurs(v.target, view.image, SubpixelMethod::None);
      case Finder::Library:
        return findWithLibrary(v.target, view.image);
      case Finder::ArucoTags:
      case Finder::AprilTagLibrary:
        break;
    }
    return findTags(finder, v.target, view);
  };
  // One pass over all views (the benchmark's iterations), so the time per
  // image is the mean over the table; the tally runs outside the clock.
  int detected = 0, complete = 0;
  std::size_t wrong = 0, next = 0;
  for (auto _ : state) {
    const StressView& view = v.views[next++ % v.views.size()];
    const std::vector<FoundTarget> found = find(view);
    state.PauseTiming();
    std::size_t visible = 0, reported = 0;
    for (const auto& [id, truth] : view.truth) visible += truth.size();
    for (const FoundTarget& f : found) {
      wrong += tallyFeatures(v.target, view, f.targetId, f.points, f.ids).wrongId;
      reported += f.points.size();
    }
    detected += !found.empty();
    complete += !found.empty() && reported >= visible;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(std::min(next, v.views.size()));
  state.counters["detected%"] = 100.0 * detected / n;
  state.counters["complete%"] = 100.0 * complete / n;
  state.counters["wrongIds"] = static_cast<double>(wrong);
  state.counters["views"] = n;
}

// Benchmark names are registered before the name tables are filled.
const std::pair<TargetType, const char*> kTypes[] = {
    {TargetType::Checkerboard, "Checkerboard"},
    {TargetType::CheckerboardMarker, "Checkerboard_Marker"},
    {TargetType::ChAruCo, "ChAruCo"},
    {TargetType::Kalibr, "Kalibr"},
    {TargetType::SymmetricCircles, "Symmetric_Circles"},
    {TargetType::AsymmetricCircles, "Asymmetric_Circles"},
    {TargetType::ArucoTargets, "AruCo_Targets"},
    {TargetType::ArucoMarkers, "AruCo_Markers"},
};

void registerAll() {
  for (const auto& [type, label] : kTypes) {
    std::vector<std::pair<Finder, const char*>> finders{{Finder::Ours, "/ours"}};
    if (libraryHasFinder(type)) finders.push_back({Finder::Library, "/library"});
    if (type == TargetType::Kalibr) {
      finders.push_back({Finder::ArucoTags, "/library_36h11"});
      finders.push_back({Finder::AprilTagLibrary, "/apriltag"});
    }
    for (const auto& [finder, suffix] : finders) {
      benchmark::RegisterBenchmark(
          (std::string(label) + suffix).c_str(),
          [type, finder = finder](benchmark::State& s) { run(s, type, finder); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(static_cast<benchmark::IterationCount>(conditions().size() * kPoses));
    }
  }
}

const bool kRegistered = (registerAll(), true);

}  // namespace
