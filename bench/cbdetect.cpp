// Checkerboard-marker detection (our corner detector) next to OpenCV's
// sector-based chessboard finder on the same rendered images: time per image,
// corner RMS against the ground truth, detection rate on partly visible
// boards, and time on a cluttered image with thousands of candidates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/CheckerboardMarker.h"
#include "detection/cbdetect/CornerLikelihood.h"
#include "detection/cbdetect/Detector.h"
#include "support/Render.h"
#include "support/RenderCheckerboardMarker.h"

using namespace libQuorvel;
using namespace quorvel::test;

namespace {

// Rows and columns count inner corners, not squares: 7 x 10 corners lie between 8 x 11 squares,
// hence the + 1 in renderScene().
constexpr int kRows = 7;
constexpr int kCols = 10;
constexpr double kSquare = 30.0;

struct Scene {
  cv::Mat image;
  // A corner's id is its index here, which rmsToTruth() relies on.
  std::vector<Point2> truth;  // projected corners, id order
};

Scene renderScene(cv::Size size, double roll, double tilt, cv::Point2d shift = {0, 0},
                  double fill = 0.7) {
  const cv::Matx33d H = viewHomography((kCols + 1) * kSquare, (kRows + 1) * kSquare, size, tilt,
                                       0.2, roll, fill, shift);
  RenderSettings settings;
  settings.width = size.width;
  settings.height = size.height;
  settings.supersampling = 4;
  settings.noiseSigma = 2.0;
  // The blur grows with the width, so edges are equally soft relative to the picture: 0.7 px at
  // 1024, about 2.7 px at 4000.
  settings.blurSigma = 0.7 * size.width / 1024.0;
  Scene scene;
  scene.image = renderPlane(checkerboardMarkerPattern(kRows, kCols, kSquare, 4, 5), H, settings);
  // The same H draws the image and projects the corners, so the truth is exact and not itself a
  // detection result.
  scene.truth = applyHomography(H, checkerboardCorners(kRows, kCols, kSquare));
  return scene;
}

// Renders each width once, at 4:3 (1024 gives 768, 4000 gives 3000), and shares the scene between
// both detectors. The returned reference stays valid when another width is added, since std::map
// does not move its elements.
const Scene& sceneOfSize(int width) {
  static std::map<int, Scene> scenes;
  auto it = scenes.find(width);
  if (it == scenes.end())
    it = scenes.emplace(width, renderScene({width, width * 3 / 4}, 0.4, 0.5)).first;
  return it->second;
}

const cv::Mat& clutterImage() {
  static const cv::Mat image = [] {
    // The fixed seed gives the same clutter on every run, so times can be compared.
    cv::RNG rng(3);
    cv::Mat m(768, 1024, CV_8U, cv::Scalar(128));
    for (int i = 0; i < 8000; ++i) {
      const cv::Point a(rng.uniform(0, 1024), rng.uniform(0, 768));
      // The upper bound of uniform() is excluded, so offsets run from -25 to 24. Shapes may reach
      // over the border, where OpenCV clips them.
      const cv::Point b(a.x + rng.uniform(-25, 25), a.y + rng.uniform(-25, 25));
      const cv::Scalar grey(rng.uniform(0, 256));
      if (i % 2 == 0)
        cv::rectangle(m, a, b, grey, cv::FILLED);
      else
        cv::line(m, a, b, grey, rng.uniform(1, 4));
    }
    return m;
  }();
  return image;
}

// Root of the mean squared distance, not a value per axis: a single point off by (3, 4) gives 5.
// `ids` needs an entry for each point, and each id must be below truth.size(), as neither is
// checked.
double rmsToTruth(const std::vector<cv::Point2d>& points, const std::vector<std::uint64_t>& ids,
                  const std::vector<Point2>& truth) {
  if (points.empty()) return NAN;
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point2& t = truth[ids[i]];
    sum += (points[i].x - t.x) * (points[i].x - t.x) + (points[i].y - t.y) * (points[i].y - t.y);
  }
  return std::sqrt(sum / points.size());
}

// Points and ids are copied even when detection fails, so the "corners" counter shows whatever was
// left in the lists.
bool runOurs(const cv::Mat& image, std::vector<cv::Point2d>& points,
             std::vector<std::uint64_t>& ids) {
  PointList found;
  IdList foundIds;
  // The last two numbers must equal those given to checkerboardMarkerPattern() in renderScene(),
  // and the grid is rows first.
  const bool ok =
      detectCheckerboardMarker(toGreyImage(image), {kRows, kCols}, 4, 5, found, foundIds);
  points.clear();
  for (const Point2& p : found) points.emplace_back(p.x, p.y);
  ids = foundIds;
  return ok;
}

bool runOpenCV(const cv::Mat& image, std::vector<cv::Point2d>& points,
               std::vector<std::uint64_t>& ids) {
  std::vector<cv::Point2f> corners;
  // cv::Size takes the columns first, the reverse of the grid in runOurs().
  const bool ok =
      cv::findChessboardCornersSB(image, cv::Size(kCols, kRows), corners, cv::CALIB_CB_EXHAUSTIVE);
  points.clear();
  ids.clear();
  if (!ok) return false;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    points.emplace_back(corners[i].x, corners[i].y);
    // The finder returns no ids, so the position in its list stands in; bestOrderRms() later
    // replaces it by the better of two orders.
    ids.push_back(i);
  }
  return true;
}

using Detector = bool (*)(const cv::Mat&, std::vector<cv::Point2d>&, std::vector<std::uint64_t>&);

// OpenCV reports the corners in one of the board's symmetric orders; the
// RMS is taken over the order that fits the ground truth best.
double bestOrderRms(const std::vector<cv::Point2d>& points, const std::vector<Point2>& truth) {
  double best = INFINITY;
  std::vector<std::uint64_t> ids(points.size());
  for (int reversed = 0; reversed < 2; ++reversed) {
    // Tries the list forwards and from its far end: with 70 corners, point 0 is compared with
    // truth 0, then with truth 69.
    for (std::size_t i = 0; i < points.size(); ++i) ids[i] = reversed ? points.size() - 1 - i : i;
    best = std::min(best, rmsToTruth(points, ids, truth));
  }
  return best;
}

// Runs one detector in the timed loop; the counters describe the last iteration. `truth` may be
// null when the image holds no known board, and then no RMS is reported. `ours` selects matching
// by the detector's own ids instead of the better order.
void timeOn(benchmark::State& state, const cv::Mat& image, const std::vector<Point2>* truth,
            Detector detector, bool ours) {
  std::vector<cv::Point2d> points;
  std::vector<std::uint64_t> ids;
  bool ok = false;
  for (auto _ : state) {
    ok = detector(image, points, ids);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["found"] = ok ? 1 : 0;
  state.counters["corners"] = static_cast<double>(points.size());
  if (ok && truth)
    state.counters["rms_px"] =
        ours ? rmsToTruth(points, ids, *truth) : bestOrderRms(points, *truth);
}

void BM_Ours(benchmark::State& state) {
  // Fetched before the timed loop, so rendering does not count as detection time.
  const Scene& s = sceneOfSize(static_cast<int>(state.range(0)));
  timeOn(state, s.image, &s.truth, runOurs, true);
}
void BM_OpenCV_SB(benchmark::State& state) {
  const Scene& s = sceneOfSize(static_cast<int>(state.range(0)));
  timeOn(state, s.image, &s.truth, runOpenCV, false);
}

// Six boards moved towards different sides and corners, each rolled 0.8 rad further than the one
// before and drawn larger than in sceneOfSize() (fill 0.9 against 0.7). Both detectors get the
// same images.
const std::vector<Scene>& partialScenes() {
  static const std::vector<Scene> scenes = [] {
    std::vector<Scene> out;
    const std::vector<cv::Point2d> shifts = {{0.3, 0},   {-0.3, 0},   {0, 0.3},
                                             {0, -0.28}, {0.25, 0.2}, {-0.25, -0.2}};
    for (std::size_t i = 0; i < shifts.size(); ++i) {
      out.push_back(renderScene({1024, 768}, 0.8 * static_cast<double>(i), 0.3, shifts[i], 0.9));
    }
    return out;
  }();
  return scenes;
}

// One iteration covers all the scenes, so the reported time is for six images together, not for
// one.
void partialRate(benchmark::State& state, Detector detector) {
  const std::vector<Scene>& scenes = partialScenes();
  int found = 0;
  for (auto _ : state) {
    // Starts again in each iteration, so the rate stays within 0 to 1 however many are run: 3 of 6
    // boards give 0.5.
    found = 0;
    std::vector<cv::Point2d> points;
    std::vector<std::uint64_t> ids;
    for (const Scene& s : scenes) found += detector(s.image, points, ids) ? 1 : 0;
  }
  state.counters["rate"] = static_cast<double>(found) / scenes.size();
}
void BM_Ours_PartialBoards(benchmark::State& state) { partialRate(state, runOurs); }
void BM_OpenCV_SB_PartialBoards(benchmark::State& state) { partialRate(state, runOpenCV); }

// The two counts come from separate runs of the detector's stages before the timed loop. They show
// how much work the clutter causes and add nothing to the measured time.
void BM_Ours_Clutter(benchmark::State& state) {
  cv::Mat normalised;
  // The candidate search is given doubles stretched to 0..1, while findBoardCorners() below takes
  // the 8-bit image itself.
  cv::normalize(clutterImage(), normalised, 0, 1, cv::NORM_MINMAX, CV_64F);
  cbdetect::CornerList candidates;
  cbdetect::findCornerCandidates(normalised, candidates, cbdetect::templateRadii(), 0.05);
  cbdetect::CornerList corners;
  cbdetect::findBoardCorners(clutterImage(), corners, 0.05F, 10, 0.01F);
  state.counters["candidates"] = static_cast<double>(candidates.size());
  state.counters["scored"] = static_cast<double>(corners.size());
  // No truth is passed because no board was drawn; a "found" of 1 here would be a false detection.
  timeOn(state, clutterImage(), nullptr, runOurs, true);
}
void BM_OpenCV_SB_Clutter(benchmark::State& state) {
  timeOn(state, clutterImage(), nullptr, runOpenCV, false);
}

}  // namespace

// The argument is the image width handed to sceneOfSize(). Iteration counts are fixed, so the
// library does not choose its own; the time shown is the mean over them.
BENCHMARK(BM_Ours)->Arg(1024)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenCV_SB)->Arg(1024)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ours_PartialBoards)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenCV_SB_PartialBoards)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ours_Clutter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenCV_SB_Clutter)->Unit(benchmark::kMillisecond)->Iterations(1);
