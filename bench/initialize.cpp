// Initialisation of a 4-camera rig seen at 200 poses of one 10 x 10 target:
// our homography method with the extrinsic graphs, next to OpenCV's closed
// form start (cv::initCameraMatrix2D and one cv::solvePnP per view) on the
// same features. The reference places no camera relative to another, so its
// figure is a lower bound for the same work.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>

#include "engine/Initialization.h"
#include "support/InitializationScenes.h"

using namespace libQuorvel;

namespace {

const quorvel::test::RigScene& scene() {
  static const quorvel::test::RigScene rig = [] {
    quorvel::test::RigSpec spec{4, 1, 200, 10, 10};
    spec.noise = 0.2;
    return quorvel::test::makeRigScene(spec);
  }();
  return rig;
}

void BM_InitializeCalibration(benchmark::State& state) {
  const quorvel::test::RigScene& rig = scene();
  for (auto _ : state) {
    Calibration calibration = rig.calibration;
    const InitializationResult result =
        initializeCalibration(calibration, rig.detections, kInitializationHomography);
    if (!result.success) state.SkipWithError(result.status.c_str());
    benchmark::DoNotOptimize(calibration.poses.data());
  }
  state.counters["views"] = static_cast<double>(rig.detections.size());
}
BENCHMARK(BM_InitializeCalibration)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_OpenCvInitialization(benchmark::State& state) {
  const quorvel::test::RigScene& rig = scene();
  const std::size_t cameras = rig.calibration.cameras.size();
  std::vector<std::vector<std::vector<cv::Point3f>>> object(cameras);
  std::vector<std::vector<std::vector<cv::Point2f>>> image(cameras);
  for (const Detection& d : rig.detections) {
    object[d.cameraId].emplace_back();
    image[d.cameraId].emplace_back();
    for (const FeaturePoint& feature : d.featurePoints) {
      const Point3& p = rig.calibration.targets[d.targetId].objectPoints[feature.id];
      object[d.cameraId].back().emplace_back(static_cast<float>(p.x), static_cast<float>(p.y),
                                             static_cast<float>(p.z));
      image[d.cameraId].back().emplace_back(static_cast<float>(feature.point.x),
                                            static_cast<float>(feature.point.y));
    }
  }
  const cv::Size size(1280, 960);
  for (auto _ : state) {
    for (std::size_t c = 0; c < cameras; ++c) {
      const cv::Mat K = cv::initCameraMatrix2D(object[c], image[c], size);
      for (std::size_t k = 0; k < object[c].size(); ++k) {
        cv::Vec3d r, t;
        cv::solvePnP(object[c][k], image[c][k], K, cv::noArray(), r, t);
        benchmark::DoNotOptimize(t);
      }
    }
  }
  state.counters["views"] = static_cast<double>(rig.detections.size());
}
BENCHMARK(BM_OpenCvInitialization)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
