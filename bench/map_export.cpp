// The map exports of a 4-camera rig at 12 MP (4000 x 3000, "OpenCV" model
// with radial and tangential distortion), as the worker runs them: maps
// computed by the camera models (rows in parallel), then written as 32-bit
// float OpenEXR. Next to it calib3d doing the same job for the distortion
// maps (initUndistortRectifyMap, then imwrite of the two maps), and the two
// halves of ours apart: computing only, writing only.
#include <benchmark/benchmark.h>

#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/Worker.h"
#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/models/CameraModelOpenCV.h"
#include "support/SyntheticRig.h"

using namespace libQuorvel;

namespace {

// Sets both the size of the rig and the length of the loops over cameras, so the number of files
// per pass and the MP/s figure follow it.
constexpr int kCameras = 4;
constexpr ImageSize kSize{4000, 3000};

std::vector<Camera> rig() {
  std::vector<Camera> cameras;
  for (int c = 0; c < kCameras; ++c) {
    Camera camera;
    camera.model = std::make_unique<CameraModelOpenCV>(kSize);
    camera.model->setParameters({3000.0 + 10 * c, 1.0, 1999.5, 1499.5, -0.12, 0.03, 0.001, 0, 0, 0,
                                 2e-4, -1e-4, 0, 0, 0, 0, 0, 0});
    cameras.push_back(camera);
  }
  return cameras;
}

// Drops Qt's log messages so that they neither cost time nor clutter the report. The signature is
// the one qInstallMessageHandler requires. The handler is process-wide, so it stays in force for
// benchmarks that run later.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Calls the worker's method directly, with no signal in between. The temporary folder outlives the
// loop, so deleting it and its files falls outside the timing.
void BM_OursDistortionMapExport(benchmark::State& state) {
  qInstallMessageHandler(quiet);
  const std::vector<Camera> cameras = rig();
  QTemporaryDir dir;
  Worker worker;
  for (auto _ : state) worker.exportDistortionMaps(cameras, dir.path());
  // The library multiplies this per-pass figure by the iterations and divides by the measured
  // time. One pass is 4 x 4000 x 3000 = 48 MP, so two passes in 4 s would show 24 MP/s. Image
  // pixels are counted, not map values.
  state.counters["MP/s"] = benchmark::Counter(double(kCameras) * kSize.width * kSize.height * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OursUnprojectionMapExport(benchmark::State& state) {
  qInstallMessageHandler(quiet);
  const std::vector<Camera> cameras = rig();
  QTemporaryDir dir;
  Worker worker;
  for (auto _ : state) worker.exportUnprojectionMaps(cameras, dir.path());
}

void BM_OursDistortionMapsComputeOnly(benchmark::State& state) {
  const std::vector<Camera> cameras = rig();
  for (auto _ : state) {
    for (const Camera& camera : cameras) {
      // Fresh maps for each camera keep their allocation inside the timing, as the fresh cv::Mat
      // pair does in the calib3d loops.
      Image<float> mapU, mapV;
      PinholeMatrix K;
      camera.model->computeUndistortMaps(mapU, mapV, K);
      benchmark::DoNotOptimize(mapU.pixels.data());
    }
  }
}

// Computes one pair of maps before the timing starts and writes it under four camera numbers, 4 x
// 2 = 8 files per pass. A second pass writes to the same names again.
void BM_OursDistortionMapsWriteOnly(benchmark::State& state) {
  const std::vector<Camera> cameras = rig();
  Image<float> mapU, mapV;
  PinholeMatrix K;
  cameras[0].model->computeUndistortMaps(mapU, mapV, K);
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  for (auto _ : state) {
    for (int c = 0; c < kCameras; ++c) {
      writeFloatImage(mapU, folder + "/u" + std::to_string(c) + ".exr");
      writeFloatImage(mapV, folder + "/v" + std::to_string(c) + ".exr");
    }
  }
}

void BM_OpenCvInitUndistortRectifyMapAndImwrite(benchmark::State& state) {
  const std::vector<Camera> cameras = rig();
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  for (auto _ : state) {
    for (int c = 0; c < kCameras; ++c) {
      const CameraModelBase& model = *cameras[c].model;
      const cv::Matx33d K = quorvel::test::calib3dCameraMatrix(model);
      cv::Mat mapU, mapV;
      // With no rectifying rotation and K again as the new camera matrix, the undistorted image
      // keeps the source's focal length and centre. CV_32FC1 yields u and v as two separate float
      // maps, so each can go to its own file.
      cv::initUndistortRectifyMap(K, quorvel::test::calib3dDistortion(model), cv::noArray(), K,
                                  cv::Size(kSize.width, kSize.height), CV_32FC1, mapU, mapV);
      cv::imwrite(folder + "/u" + std::to_string(c) + ".exr", mapU);
      cv::imwrite(folder + "/v" + std::to_string(c) + ".exr", mapV);
    }
  }
}

void BM_OpenCvInitUndistortRectifyMapOnly(benchmark::State& state) {
  const std::vector<Camera> cameras = rig();
  for (auto _ : state) {
    for (int c = 0; c < kCameras; ++c) {
      const CameraModelBase& model = *cameras[c].model;
      const cv::Matx33d K = quorvel::test::calib3dCameraMatrix(model);
      cv::Mat mapU, mapV;
      cv::initUndistortRectifyMap(K, quorvel::test::calib3dDistortion(model), cv::noArray(), K,
                                  cv::Size(kSize.width, kSize.height), CV_32FC1, mapU, mapV);
      benchmark::DoNotOptimize(mapU.data);
    }
  }
}

// Wall time is reported because the calling thread's CPU time would miss the rows computed on
// other threads. A fixed iteration count spares the trial runs the library would otherwise make to
// choose one.
BENCHMARK(BM_OursDistortionMapExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OpenCvInitUndistortRectifyMapAndImwrite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_OursDistortionMapsComputeOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_OpenCvInitUndistortRectifyMapOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_OursDistortionMapsWriteOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_OursUnprojectionMapExport)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
