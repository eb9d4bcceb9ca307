// Detection on images of a 61-megapixel camera (9504 x 6336): time and peak
// memory of the per-image step for "Checkerboard" and "ChAruCo" next to the
// library calls it wraps on the same image. The peak is the rise of the
// process's resident set over what it held before the call (the image
// itself excluded), as the kernel's high-water mark reports it after a reset.
#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <string>

#include <opencv2/aruco/charuco.hpp>
#include <opencv2/calib3d.hpp>

#include "detection/ArucoAdapter.h"
#include "detection/ArucoDetection.h"
#include "detection/CharucoDetection.h"
#include "detection/DetectionLimits.h"
#include "detection/TargetDetectors.h"
#include "support/FeatureChecks.h"
#include "support/Render.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

// Renders one large view per board type and runs the per-image detection step and the matching
// OpenCV calls on it. Every benchmark passes its call to run(), which times it through
// peakMegabytes() and reports the feature count, the measured peak and the library's own memory
// estimate side by side. Memory figures come from Linux's /proc/self. Images and converted copies
// are made before run(), so they belong to the baseline and not to the peak.
const cv::Size kImage{9504, 6336};
constexpr int kRows = 6, kColumns = 9;  // inner corners of both boards
constexpr MarkerDictionary kDictionary = MarkerDictionary::DICT_5X5;
constexpr double kMarkerSide = 7.0 / 9.0;

// The values index the two-element image cache in largeImage().
enum class Kind { Checkerboard, Charuco };

const cv::Mat& largeImage(Kind kind) {
  static cv::Mat images[2];
  cv::Mat& image = images[static_cast<int>(kind)];
  if (image.empty()) {
    RenderSettings settings;
    settings.width = kImage.width;
    settings.height = kImage.height;
    settings.supersampling = 2;
    settings.blurSigma = 2.0;
    settings.noiseSigma = 2.0;
    const Pattern pattern = kind == Kind::Checkerboard
                                ? checkerboardPattern(kRows, kColumns, 1.0)
                                : charucoLayoutPattern(kColumns + 1, kRows + 1, kMarkerSide,
                                                       selectDictionary(kDictionary), 0, true);
    image = renderPlane(
        pattern, viewHomography(kColumns + 1, kRows + 1, kImage, 0.35, -0.25, 0.3, 0.75), settings);
  }
  return image;
}

// Reads the first word of each line and skips the rest until it equals the key, so the key must
// include the colon, as in "VmRSS:". Returns the value in KiB, or 0 if the file or the key is
// absent.
std::uint64_t statusKib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  std::uint64_t value = 0;
  while (status >> name) {
    if (name == key) {
      status >> value;
      return value;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// Runs the call and returns its peak memory above the resident set before it, in MB.
double peakMegabytes(const std::function<void()>& call) {
  const std::uint64_t before = statusKib("VmRSS:");
  // The temporary stream is destroyed at the end of this statement, which flushes the write; the
  // reset thus takes effect before the call starts.
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
  call();
  const std::uint64_t peak = statusKib("VmHWM:");
  // The values are unsigned, so the comparison prevents a wrap-around when the peak is not above
  // the start. A rise of 204800 KiB gives 200.
  return peak > before ? static_cast<double>(peak - before) / 1024.0 : 0.0;
}

void run(benchmark::State& state, const std::function<std::size_t()>& call) {
  std::size_t found = 0;
  double peak = 0.0;
  // Keeps the highest peak of all iterations, while the feature count is that of the last.
  for (auto _ : state) peak = std::max(peak, peakMegabytes([&] { found = call(); }));
  state.counters["features"] = static_cast<double>(found);
  state.counters["peakMB"] = peak;
  // Dividing by 2^20 brings the estimate to the same unit as peakMB.
  state.counters["estimateMB"] =
      static_cast<double>(detectionMemoryEstimate({kImage.width, kImage.height})) / (1 << 20);
}

std::size_t perImageStep(Kind kind, const GreyImage& image, bool withCovariance = false) {
  DetectionInputs inputs;
  if (withCovariance) inputs.options = {{"withCovariance", OptionValue(true)}};
  inputs.grid = {kRows, kColumns};
  inputs.dictionary = kDictionary;
  // Refinement is off, so the step is compared with the bare finder calls.
  inputs.method = SubpixelMethod::None;
  // This name selects both the object points and the detector, which must belong to the same
  // target type.
  const std::string type = kind == Kind::Checkerboard ? "Checkerboard" : "ChAruCo";
  std::vector<Detection> detections;
  const std::vector<Point3> objectPoints = targetObjectPoints(type, kRows, kColumns, 1.0, {});
  targetDetectorFor(type)->detect(image, objectPoints, inputs, detections);
  // Counts the points of the first detection; no detection gives 0.
  return detections.empty() ? 0 : detections[0].featurePoints.size();
}

void BM_Checkerboard61MP(benchmark::State& state) {
  const GreyImage image = toGreyImage(largeImage(Kind::Checkerboard));
  run(state, [&] { return perImageStep(Kind::Checkerboard, image); });
}

void BM_Checkerboard61MPOpenCV(benchmark::State& state) {
  const cv::Mat& image = largeImage(Kind::Checkerboard);
  run(state, [&] {
    std::vector<cv::Point2f> corners;
    const bool found =
        cv::findChessboardCornersSB(image, {kColumns, kRows}, corners, cv::CALIB_CB_EXHAUSTIVE);
    // The corner list counts only if the finder reports success.
    return found ? corners.size() : std::size_t{0};
  });
}

void BM_Charuco61MP(benchmark::State& state) {
  const GreyImage image = toGreyImage(largeImage(Kind::Charuco));
  run(state, [&] { return perImageStep(Kind::Charuco, image); });
}

// With "withCovariance": the structure tensor of the whole image besides.
void BM_Charuco61MPWithCovariance(benchmark::State& state) {
  const GreyImage image = toGreyImage(largeImage(Kind::Charuco));
  run(state, [&] { return perImageStep(Kind::Charuco, image, true); });
}

void BM_Charuco61MPOpenCV(benchmark::State& state) {
  const cv::Mat& image = largeImage(Kind::Charuco);
  const auto full = selectDictionary(kDictionary);
  // 10 x 7 squares, half of them with markers, make 35.
  const int n = static_cast<int>(charucoMarkerCount({kRows, kColumns}));
  // Limits matching to the markers on the board, with ids unchanged because the rows are taken
  // from the start of the table.
  const auto restricted = cv::makePtr<cv::aruco::Dictionary>(
      full->bytesList.rowRange(0, n).clone(), full->markerSize, full->maxCorrectionBits);
  const auto board = arucoAdapter::createCharucoBoard(
      {kColumns + 1, kRows + 1}, 1.0f, static_cast<float>(kMarkerSide), restricted, true);
  auto parameters = cv::aruco::DetectorParameters::create();
  applyDetectorParameters(*parameters, {});
  // The result vectors are created inside the call, so their memory is part of the measured peak.
  run(state, [&] {
    std::vector<std::vector<cv::Point2f>> markers;
    std::vector<int> markerIds, ids;
    std::vector<cv::Point2f> corners;
    cv::aruco::detectMarkers(image, restricted, markers, markerIds, parameters);
    // Skipped without markers, since interpolation needs at least one; the call then returns 0
    // corners.
    if (!markerIds.empty())
      cv::aruco::interpolateCornersCharuco(markers, markerIds, image, board, corners, ids);
    return ids.size();
  });
}

// A single iteration per benchmark: each time is one call on the large image, not a mean.
BENCHMARK(BM_Checkerboard61MP)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Checkerboard61MPOpenCV)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Charuco61MP)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Charuco61MPWithCovariance)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Charuco61MPOpenCV)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
