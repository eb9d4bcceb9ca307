// Detection time per image of the checkerboard, ArUco and ChArUco detectors
// next to the bare OpenCV calls they wrap (same image, same parameters), and
// the share of correct ids over randomised poses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/calib3d.hpp>

#include "detection/ArucoAdapter.h"
#include "detection/ArucoDetection.h"
#include "detection/CharucoDetection.h"
#include "detection/CheckerboardDetection.h"
#include "support/FeatureChecks.h"
#include "support/Render.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

// Renders synthetic views of three flat targets, times each detector and its OpenCV counterpart on
// the same image, then scores reported ids against projected true positions. The timing runs share
// images cached by target and size, so rendering and conversion to GreyImage stay outside their
// timed loops. The id check instead draws its own poses and keeps each homography, because the
// truth has to be projected through it. extent() and pattern() must describe the same sheet, since
// the homography is built from the first and the drawing from the second.
constexpr int boardRows = 6, boardCols = 7;  // inner corners
constexpr MarkerDictionary dictionaryId = MarkerDictionary::DICT_5X5;
// In units of the square side: with squares of side 1 a centred marker leaves a margin of (1 -
// 7/9) / 2 = 1/9 on each side.
constexpr double markerSide = 7.0 / 9.0;
// A feature farther than this from its true position counts as a wrong id.
constexpr double wrongIdDistance = 2.0;

// The order is fixed by the registration of BM_IdCorrectness, which casts its benchmark argument
// 0..2 straight to this type.
enum class Kind { Checkerboard, Markers, Charuco };

// Indexed by the benchmark argument. Both sizes are 4:3, so the same tilt, roll and fill give the
// same view at another scale.
const cv::Size sizes[] = {{1024, 768}, {4000, 3000}};

cv::Ptr<cv::aruco::Dictionary> dictionary() { return selectDictionary(dictionaryId); }

// A 4 x 3 sheet of markers of side 1, pitch 2; ids 0..11.
Pattern markerSheet() {
  std::vector<Pattern> layers;
  for (int k = 0; k < 12; ++k) {
    // Column is k % 4 and row is k / 4: marker 11 gets offsets 6.5 and 4.5 and ends at 7.5 and
    // 5.5, half a unit inside the 8 x 6 extent. BM_IdCorrectness repeats this formula for its
    // truth, so change both together.
    layers.push_back(
        markerPattern(markerBits(dictionary(), k), 0.5 + 2 * (k % 4), 0.5 + 2 * (k / 4), 1.0));
  }
  return overlay(layers);
}

// Size of the whole sheet in pattern units. A board with 6 x 7 inner corners has 7 x 8 unit
// squares, hence the + 1 on both sides.
cv::Size2d extent(Kind kind) {
  switch (kind) {
    case Kind::Checkerboard:
    case Kind::Charuco:
      return {boardCols + 1.0, boardRows + 1.0};
    case Kind::Markers:
      return {8.0, 6.0};
  }
  return {};
}

// The checkerboard is asked for by inner corners, rows first; the ChArUco layout by squares,
// columns first (8, 7). Swapping either pair would no longer fit extent().
Pattern pattern(Kind kind) {
  switch (kind) {
    case Kind::Checkerboard:
      return checkerboardPattern(boardRows, boardCols, 1.0);
    case Kind::Markers:
      return markerSheet();
    case Kind::Charuco:
      return charucoLayoutPattern(boardCols + 1, boardRows + 1, markerSide, dictionary(), 0, true);
  }
  return {};
}

// Rendered once per kind and size: a moderately tilted view, lightly blurred.
const cv::Mat& timingImage(Kind kind, int sizeIndex) {
  // Google Benchmark may call a function several times while it settles the iteration count; the
  // static cache keeps those calls from rendering again. Map references survive later insertions,
  // so a returned image stays valid.
  static std::map<std::pair<int, int>, cv::Mat> cache;
  // operator[] inserts an empty Mat for a new key, and that emptiness is what marks the image as
  // not yet rendered.
  cv::Mat& image = cache[{static_cast<int>(kind), sizeIndex}];
  if (image.empty()) {
    RenderSettings settings;
    settings.width = sizes[sizeIndex].width;
    settings.height = sizes[sizeIndex].height;
    settings.supersampling = 2;  // blurred anyway
    // Blur grows with the width to keep the same look at both sizes: 0.7 pixels at 1024, about 2.7
    // at 4000.
    settings.blurSigma = 0.7 * settings.width / 1024.0;
    settings.noiseSigma = 2.0;
    const cv::Size2d e = extent(kind);
    // The sheet's markers stay inside the default perimeter limit.
    const double fill = kind == Kind::Markers ? 0.6 : 0.75;
    image = renderPlane(pattern(kind),
                        viewHomography(e.width, e.height, sizes[sizeIndex], 0.35, -0.25, 0.3, fill),
                        settings);
  }
  return image;
}

void BM_Checkerboard(benchmark::State& state) {
  // Converted once before the loop, so the time covers detection alone.
  const GreyImage image = toGreyImage(timingImage(Kind::Checkerboard, state.range(0)));
  PointList points;
  for (auto _ : state)
    benchmark::DoNotOptimize(detectCheckerboard(image, {boardRows, boardCols}, points));
}

void BM_CheckerboardOpenCV(benchmark::State& state) {
  const cv::Mat& image = timingImage(Kind::Checkerboard, state.range(0));
  std::vector<cv::Point2f> corners;
  for (auto _ : state) {
    // OpenCV takes the pattern size as width by height, so columns come first here, while
    // detectCheckerboard takes rows first.
    benchmark::DoNotOptimize(cv::findChessboardCornersSB(image, {boardCols, boardRows}, corners,
                                                         cv::CALIB_CB_EXHAUSTIVE));
  }
}

void BM_ArucoMarkers(benchmark::State& state) {
  const GreyImage image = toGreyImage(timingImage(Kind::Markers, state.range(0)));
  MarkerList markers;
  IdList ids;
  for (auto _ : state)
    benchmark::DoNotOptimize(detectArucoMarkers(image, dictionaryId, {}, markers, ids));
  // Taken from the last iteration. It shows whether a short time comes with all 12 markers of the
  // sheet or with fewer.
  state.counters["markers"] = static_cast<double>(ids.size());
}

void BM_ArucoTargets(benchmark::State& state) {
  const GreyImage image = toGreyImage(timingImage(Kind::Markers, state.range(0)));
  MarkerList markers;
  IdList ids;
  for (auto _ : state)
    benchmark::DoNotOptimize(detectArucoTargets(image, dictionaryId, {}, markers, ids));
  state.counters["markers"] = static_cast<double>(ids.size());
}

// Starts from OpenCV's defaults and applies the same empty option set that the wrappers receive as
// {}, so both sides run with equal settings.
cv::Ptr<cv::aruco::DetectorParameters> systemParameters() {
  auto parameters = cv::aruco::DetectorParameters::create();
  applyDetectorParameters(*parameters, {});
  return parameters;
}

void BM_ArucoMarkersOpenCV(benchmark::State& state) {
  const cv::Mat& image = timingImage(Kind::Markers, state.range(0));
  const auto dict = dictionary();
  // Upper limit on the wrong bits OpenCV corrects when matching a candidate to an id; the detector
  // scales it by its error correction rate.
  dict->maxCorrectionBits = 2;
  const auto parameters = systemParameters();
  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  for (auto _ : state) cv::aruco::detectMarkers(image, dict, corners, ids, parameters);
  state.counters["markers"] = static_cast<double>(ids.size());
}

void BM_Charuco(benchmark::State& state) {
  const GreyImage image = toGreyImage(timingImage(Kind::Charuco, state.range(0)));
  PointList points;
  IdList ids;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detectCharucoBoard(image, {boardRows, boardCols}, points, ids,
                                                dictionaryId, 0, markerSide, {}));
  }
  state.counters["corners"] = static_cast<double>(ids.size());
}

void BM_CharucoOpenCV(benchmark::State& state) {
  const cv::Mat& image = timingImage(Kind::Charuco, state.range(0));
  const auto full = dictionary();
  // The board has 8 x 7 = 56 squares and every second one carries a marker, which makes 28.
  const int n = static_cast<int>(charucoMarkerCount({boardRows, boardCols}));
  // Each row of bytesList holds one marker, so the first n rows keep ids 0 to n - 1 and no
  // candidate can match a marker that is not on the board. The clone gives this dictionary its own
  // data.
  const auto restricted = cv::makePtr<cv::aruco::Dictionary>(
      full->bytesList.rowRange(0, n).clone(), full->markerSize, full->maxCorrectionBits);
  const auto board = arucoAdapter::createCharucoBoard(
      {boardCols + 1, boardRows + 1}, 1.0f, static_cast<float>(markerSide), restricted, true);
  const auto parameters = systemParameters();
  std::vector<std::vector<cv::Point2f>> markers;
  std::vector<int> markerIds, ids;
  std::vector<cv::Point2f> corners;
  for (auto _ : state) {
    cv::aruco::detectMarkers(image, restricted, markers, markerIds, parameters);
    // Interpolation needs at least one marker; without any, ids stays empty and the counter reads
    // 0.
    if (!markerIds.empty())
      cv::aruco::interpolateCornersCharuco(markers, markerIds, image, board, corners, ids);
  }
  state.counters["corners"] = static_cast<double>(ids.size());
}

// Randomised poses at 1024 x 768: share of images with a detection, share of
// reported features at their true position, and the number of wrong ids.
void BM_IdCorrectness(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  constexpr int poses = 12;
  // The fixed seed repeats the same poses from run to run of a build, so a changed counter points
  // to the detectors and not to the draw.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> tilt(-0.6, 0.6), roll(-3.14159, 3.14159), fill(0.45, 0.85),
      shift(-0.15, 0.15), blur(0.0, 1.2);
  const Pattern target = pattern(kind);
  const cv::Size2d e = extent(kind);
  // The homography stays with its image because the true positions are projected through it during
  // scoring.
  struct Sample {
    cv::Mat image;
    cv::Matx33d H;
  };
  std::vector<Sample> samples;
  for (int i = 0; i < poses; ++i) {
    RenderSettings settings;
    settings.supersampling = 4;
    settings.blurSigma = blur(rng);
    settings.noiseSigma = 2.0;
    settings.seed = static_cast<unsigned>(i + 1);
    // Markers get a smaller share of the image, 0.27 to 0.51 instead of 0.45 to 0.85, in line with
    // the reduced fill in timingImage().
    const double f = kind == Kind::Markers ? 0.6 * fill(rng) : fill(rng);
    const cv::Matx33d H = viewHomography(e.width, e.height, {1024, 768}, tilt(rng), tilt(rng),
                                         roll(rng), f, {shift(rng), shift(rng)});
    samples.push_back({renderPlane(target, H, settings), H});
  }
  double detected = 0, features = 0, correct = 0, wrong = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counters describe one pass over the 12 images however often
    // the loop runs. Conversion and scoring are inside the loop too, so the time here is not pure
    // detection time.
    detected = features = correct = wrong = 0;
    for (const Sample& s : samples) {
      const GreyImage image = toGreyImage(s.image);
      std::vector<std::pair<Point2, Point2>> pairs;  // found, truth
      bool ok = false;
      if (kind == Kind::Checkerboard) {
        PointList points;
        ok = detectCheckerboard(image, {boardRows, boardCols}, points);
        // This board's finder labelling starts at the bottom-right corner.
        auto truth = applyHomography(s.H, checkerboardCorners(boardRows, boardCols, 1.0));
        // After the reversal, found point 0 is compared with the last of the 42 true corners.
        // Without it a correct detection would be scored as wrong ids.
        std::reverse(truth.begin(), truth.end());
        for (std::size_t i = 0; ok && i < points.size(); ++i)
          pairs.push_back({points[i], truth[i]});
      } else if (kind == Kind::Markers) {
        MarkerList markers;
        IdList ids;
        ok = detectArucoMarkers(image, dictionaryId, {}, markers, ids);
        for (std::size_t i = 0; ok && i < ids.size(); ++i) {
          // An id of 12 or more is not on the sheet; its truth is put far outside the image so
          // that its four corners all count as wrong.
          const int k = static_cast<int>(ids[i]);
          const auto truth =
              k < 12
                  ? applyHomography(s.H, markerCorners(0.5 + 2 * (k % 4), 0.5 + 2 * (k / 4), 1.0))
                  : std::vector<Point2>(4, Point2{-1e9, -1e9});
          // Corners are compared in order, so a marker with the right id but a rotated corner
          // order also counts as wrong. One bad marker can add 4 to wrongIds.
          for (int c = 0; c < 4; ++c) pairs.push_back({markers[i][c], truth[c]});
        }
      } else {
        PointList points;
        IdList ids;
        ok = detectCharucoBoard(image, {boardRows, boardCols}, points, ids, dictionaryId, 0,
                                markerSide, {});
        const auto truth = applyHomography(s.H, charucoCorners(boardCols + 1, boardRows + 1, 1.0));
        for (std::size_t i = 0; ok && i < ids.size(); ++i) {
          // The id is the index into the true corners, and one beyond their end gets the same
          // unreachable position as an unknown marker.
          pairs.push_back({points[i], ids[i] < truth.size() ? truth[ids[i]] : Point2{-1e9, -1e9}});
        }
      }
      detected += ok;
      for (const auto& [found, truth] : pairs) {
        ++features;
        (pointDistance(found, truth) < wrongIdDistance ? correct : wrong) += 1;
      }
    }
  }
  // Nine detected images of 12 give 0.75.
  state.counters["detectedShare"] = detected / poses;
  // The share is over reported features only: missed ones do not lower it, and with none reported
  // it is 0 instead of a division by zero.
  state.counters["correctShare"] = features > 0 ? correct / features : 0.0;
  state.counters["wrongIds"] = wrong;
}

}  // namespace

// Argument: 0 = 1024 x 768, 1 = 4000 x 3000.
BENCHMARK(BM_Checkerboard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.2);
// Same arguments, unit and minimum time as the wrapper's registration, so the two rows can be
// compared directly.
BENCHMARK(BM_CheckerboardOpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_ArucoMarkers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_ArucoTargets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_ArucoMarkersOpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_Charuco)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_CharucoOpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.2);
// Argument: 0 = checkerboard, 1 = ArUco markers, 2 = ChArUco.
BENCHMARK(BM_IdCorrectness)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);
