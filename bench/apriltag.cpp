// Tag detector against the reference AprilTag library (36h11 codes with the
// grid's two-cell black frame, one thread, no decimation) on the same
// rendered images: time per image and peak memory at two image sizes, and
// recall against the tag's side in pixels.
//
//   bench_apriltag                       both image sizes and the recall sweep
//   bench_apriltag --benchmark_filter=Recall
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <opencv2/core/utility.hpp>

#include "detection/TagGrid.h"
#include "detection/apriltag/TagDetector.h"
#include "support/ReferenceTags.h"
#include "support/Render.h"
#include "support/RenderTags.h"

namespace {

using namespace quorvel::test;

// Large blocks always come from their own mappings and go back at free, so
// the resident-size high-water mark of one call measures that call.
const bool kFixedMmapThreshold = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;

const AprilTags::TagFamily& family() {
  static const AprilTags::TagFamily f(
      AprilTags::TagCodeTable{
          36, 11, {AprilTags::tagCodes36h11().begin(), AprilTags::tagCodes36h11().end()}},
      2);
  return f;
}

const ReferenceTagDetector& reference() {
  static const ReferenceTagDetector r(2, 1);
  return r;
}

long statusKilobytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Growth of the resident size over one detector call, in MiB, measured
// around the timed call; -1 when the kernel cannot reset the high-water mark.
class PeakMemory {
 public:
  void start(benchmark::State& state) {
    state.PauseTiming();
    malloc_trim(0);
    before_ = statusKilobytes("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    resetWorked_ = statusKilobytes("VmHWM:") <= before_ + 1024;
    state.ResumeTiming();
  }
  void stop(benchmark::State& state) {
    state.PauseTiming();
    peak_ = resetWorked_ ? std::max(peak_, (statusKilobytes("VmHWM:") - before_) / 1024.0) : -1.0;
    state.ResumeTiming();
  }
  double megabytes() const { return peak_; }

 private:
  long before_ = 0;
  bool resetWorked_ = false;
  double peak_ = 0.0;
};

// A 6 x 6 "Kalibr" grid filling most of the image, slightly tilted.
const TagGridLayout kGrid;

cv::Matx33d gridView(int width, int height) {
  return viewHomography(kGrid.width(), kGrid.height(), {width, height}, 0.3, -0.2, 0.1, 0.75);
}

const cv::Mat& gridImage(int width, int height) {
  static std::map<int, cv::Mat> images;
  cv::Mat& image = images[width];
  if (image.empty()) {
    RenderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.supersampling = 2;
    settings.noiseSigma = 2.0;
    image = renderPlane(tagGridPattern(kGrid), gridView(width, height), settings);
  }
  return image;
}

// Our tag detector (on all threads or one), the reference library, and our
// "Kalibr" grid detector with its reduced passes for missing tags.
enum class Detector { Ours, OursOneThread, Reference, OursGrid };

std::size_t detectOnce(Detector detector, const cv::Mat& image) {
  switch (detector) {
    case Detector::Reference:
      return reference().detect(image).size();
    case Detector::OursGrid: {
      libQuorvel::PointList points;
      libQuorvel::IdList ids;
      const libQuorvel::GridSize grid{static_cast<std::uint64_t>(kGrid.rows),
                                      static_cast<std::uint64_t>(kGrid.columns)};
      libQuorvel::detectTagGrid(toGreyImage(image), grid, points, ids, 0, 0, 4, false);
      return ids.size() / 4;
    }
    default:
      return AprilTags::detectTags(family(), image).size();
  }
}

void BM_DetectGrid(benchmark::State& state) {
  const auto detector = static_cast<Detector>(state.range(0));
  const cv::Mat& image =
      gridImage(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const int threads = cv::getNumThreads();
  if (detector == Detector::OursOneThread) cv::setNumThreads(1);
  std::size_t found = 0;
  PeakMemory memory;
  for (auto _ : state) {
    memory.start(state);
    benchmark::DoNotOptimize(found = detectOnce(detector, image));
    memory.stop(state);
  }
  state.counters["tags"] = static_cast<double>(found);
  state.counters["peak_MiB"] = memory.megabytes();
  cv::setNumThreads(threads);
}

void detectorArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"detector", "width", "height"});
  for (const auto& size : {std::pair{1024, 768}, std::pair{4000, 3000}}) {
    for (const Detector d :
         {Detector::Ours, Detector::OursOneThread, Detector::Reference, Detector::OursGrid}) {
      b->Args({static_cast<long>(d), size.first, size.second});
    }
  }
}
// detector 0: ours, 1: ours on one thread, 2: the reference library, 3: our
// grid detector (tags counts the grid's tags it returned). 36 tags in view.
BENCHMARK(BM_DetectGrid)->Apply(detectorArguments)->Unit(benchmark::kMillisecond)->Iterations(1);

// Recall over random views of one tag whose side spans about `side` pixels.
void BM_RecallBySide(benchmark::State& state) {
  const double side = static_cast<double>(state.range(0));
  constexpr int kViews = 40;
  const int size = std::max(64, static_cast<int>(2.2 * side));
  std::mt19937 random(11);
  std::uniform_real_distribution<double> tilt(-0.5, 0.5), roll(-3.14159, 3.14159);
  std::uniform_int_distribution<int> anyId(0, static_cast<int>(AprilTags::kTagCodes36h11Count) - 1);
  std::vector<std::pair<int, cv::Mat>> views;
  for (int v = 0; v < kViews; ++v) {
    const int id = anyId(random);
    RenderSettings settings;
    settings.width = settings.height = size;
    settings.supersampling = 4;
    settings.noiseSigma = 2.0;
    settings.seed = static_cast<unsigned>(v + 1);
    const cv::Matx33d H = viewHomography(1.0, 1.0, {size, size}, tilt(random), tilt(random),
                                         roll(random), side / size);
    views.emplace_back(id, renderPlane(tagPattern(tagBits36h11(id), 0, 0, 1.0), H, settings));
  }
  int ours = 0, theirs = 0;
  for (auto _ : state) {
    ours = theirs = 0;
    for (const auto& [id, image] : views) {
      for (const auto& t : AprilTags::detectTags(family(), image)) ours += t.id == id;
      for (const auto& t : reference().detect(image)) theirs += t.id == id;
    }
  }
  state.counters["ours_recall"] = static_cast<double>(ours) / kViews;
  state.counters["reference_recall"] = static_cast<double>(theirs) / kViews;
}
BENCHMARK(BM_RecallBySide)
    ->ArgName("side_px")
    ->DenseRange(10, 20, 2)
    ->Arg(24)
    ->Arg(32)
    ->Arg(48)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
