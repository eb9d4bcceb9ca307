// Every target type on the stress table of the detection tests (tilts up to
// 60 degrees, blur, noise, fisheye lenses, partial views, clutter, and small
// far boards), three poses each: time per image of our per-image detection
// step (no refinement) next to the library's own finder where it has one,
// with the share of views detected, of complete views, and the features with
// a wrong id.
//
//   bench_detection_stress
//   bench_detection_stress --benchmark_filter=Kalibr
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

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

void run(benchmark::State& state, TargetType type, bool library) {
  const Views& v = viewsOf(type);
  if (library && !libraryHasFinder(type)) {
    state.SkipWithError("the library has no finder of this type");
    return;
  }
  const auto find = [&](const cv::Mat& image) {
    return library ? findWithLibrary(v.target, image)
                   : findWithOurs(v.target, image, SubpixelMethod::None);
  };
  // One pass over all views (the benchmark's iterations), so the time per
  // image is the mean over the table; the tally runs outside the clock.
  int detected = 0, complete = 0;
  std::size_t wrong = 0, next = 0;
  for (auto _ : state) {
    const StressView& view = v.views[next++ % v.views.size()];
    const std::vector<FoundTarget> found = find(view.image);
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
    const std::string name = label;
    for (const bool library : {false, true}) {
      if (library && !libraryHasFinder(type)) continue;
      benchmark::RegisterBenchmark((name + (library ? "/library" : "/ours")).c_str(),
                                   [type, library](benchmark::State& s) { run(s, type, library); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(static_cast<benchmark::IterationCount>(conditions().size() * kPoses));
    }
  }
}

const bool kRegistered = (registerAll(), true);

}  // namespace
