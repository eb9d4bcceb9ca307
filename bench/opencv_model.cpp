// The OpenCV model next to calib3d on the same camera (all fourteen distortion
// coefficients, tilt included): projecting a million points against
// cv::projectPoints, one residual evaluation with its Jacobians, and the
// undistortion maps of a 1280 x 1024 camera against cv::initUndistortRectifyMap.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>

#include <memory>
#include <random>
#include <vector>

#include "model/models/CameraModelOpenCV.h"

using namespace libQuorvel;

namespace {

constexpr int kPoints = 1000000;
constexpr ImageSize kImage{1280, 1024};

using I = CameraModelOpenCV::Index;

// All fourteen distortion coefficients are non-zero, so no term of the model drops out of the
// comparison. The aspect ratio of 1.01 likewise keeps the two focal lengths apart.
CameraModelOpenCV benchCamera() {
  CameraModelOpenCV model(kImage);
  const std::vector<double> values = {900.0, 1.01, 641.0, 509.0, -0.21, 0.08, -0.01, 0.02, 0.005,
                                      0.001, 1e-3, -2e-3, 1e-3,  -5e-4, 2e-4, 3e-4,  0.02, -0.015};
  model.setParameters(values);
  return model;
}

// Row-major 3 x 3 matrix. The model stores one focal length and an aspect ratio, so the vertical
// focal length is their product: 900 x 1.01 = 909.
cv::Matx33d cameraMatrix(const CameraModelOpenCV& model) {
  const double f = model.parameter(I::f);
  return {f,
          0.0,
          model.parameter(I::cx),
          0.0,
          f * model.parameter(I::ar),
          model.parameter(I::cy),
          0.0,
          0.0,
          1.0};
}

// Puts the coefficients in the order calib3d expects, where p1 and p2 come between k2 and k3.
// OpenCV reads them by position, so a wrong order would raise no error and just describe another
// lens. The length of 14 is what includes the tilt terms.
std::vector<double> distortionVector(const CameraModelOpenCV& model) {
  std::vector<double> d;
  for (const int index : {I::k1, I::k2, I::p1, I::p2, I::k3, I::k4, I::k5, I::k6, I::s1, I::s2,
                          I::s3, I::s4, I::tauX, I::tauY}) {
    d.push_back(model.parameter(index));
  }
  return d;
}

const std::vector<cv::Point3d>& points() {
  // Built once and shared, so both projection benchmarks see the same points. The fixed seed
  // repeats the cloud from run to run.
  static const std::vector<cv::Point3d> cloud = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> lateral(-0.6, 0.6);
    std::uniform_real_distribution<double> depth(0.5, 5.0);
    std::vector<cv::Point3d> result(kPoints);
    for (cv::Point3d& p : result) {
      // Depth is drawn first because x and y scale with it, which bounds x / z and y / z by 0.6 at
      // any depth. Before distortion, u therefore stays within 641 ± 0.6 x 900, that is 101 to
      // 1181.
      p.z = depth(random);
      p.x = lateral(random) * p.z;
      p.y = lateral(random) * p.z;
    }
    return result;
  }();
  return cloud;
}

// Call it after the timed loop, when the iteration count is final. Each iteration counts as
// kPoints items, so the report shows points per second.
void setPointRate(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}

void BM_ProjectOurs(benchmark::State& state) {
  const CameraModelOpenCV model = benchCamera();
  // Projection goes through the base class, one call per point, while cv::projectPoints receives
  // the whole cloud at once.
  const CameraModelBase& camera = model;
  const std::vector<cv::Point3d>& cloud = points();
  std::vector<cv::Point2d> pixels(cloud.size());
  for (auto _ : state) {
    for (size_t i = 0; i < cloud.size(); ++i) {
      camera.project(cloud[i].x, cloud[i].y, cloud[i].z, pixels[i].x, pixels[i].y);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  setPointRate(state);
}
BENCHMARK(BM_ProjectOurs)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_ProjectOpenCv(benchmark::State& state) {
  const CameraModelOpenCV model = benchCamera();
  const cv::Matx33d K = cameraMatrix(model);
  const std::vector<double> d = distortionVector(model);
  std::vector<cv::Point2d> pixels;
  for (auto _ : state) {
    // Zero rotation and translation leave the points in the camera frame, which is where project()
    // takes them.
    cv::projectPoints(points(), cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, d, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
  setPointRate(state);
}
BENCHMARK(BM_ProjectOpenCv)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// One reprojection term through a full chain, with all ten Jacobian blocks.
void BM_ResidualWithJacobians(benchmark::State& state) {
  CameraModelOpenCV model = benchCamera();
  const std::unique_ptr<ceres::CostFunction> cost = model.makeCostFunction(Point2{600.0, 500.0});
  double camera[6] = {0.01, -0.02, 0.03, 0.02, 0.01, -0.01};
  double pose[6] = {0.05, 0.02, 2.0, 0.1, -0.2, 0.05};
  double target[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double point[3] = {0.12, -0.08, 0.0};
  // The order must match the parameter blocks of the cost function: the intrinsics, two blocks of
  // three each for camera, pose and target, then the point's coordinates as three blocks of one.
  double* blocks[10] = {model.parameters(), camera, camera + 3, pose,     pose + 3, target,
                        target + 3,         point,  point + 1,  point + 2};
  // Room for two residual rows over all blocks: the intrinsics, 6 x 3 transform values and 3 point
  // coordinates. With 18 intrinsics that is 2 x (18 + 18 + 3) = 78 doubles.
  std::vector<double> storage(2 * (CameraModelOpenCV::kParameterCount + 6 * 3 + 3));
  double* jacobians[10];
  double* next = storage.data();
  const std::vector<int32_t>& sizes = cost->parameter_block_sizes();
  // Ceres fills each Jacobian as a row-major matrix of 2 rows by block size, so consecutive blocks
  // start 2 x size apart: the second at 36, the third at 42. A null entry would make Ceres skip
  // that block's derivatives.
  for (int b = 0; b < 10; ++b) {
    jacobians[b] = next;
    next += 2 * sizes[b];
  }
  double residuals[2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(cost->Evaluate(blocks, residuals, jacobians));
    // Makes the compiler treat memory as read here, so the writes to the residuals and Jacobians
    // cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ResidualWithJacobians)->MinTime(0.5);

void BM_UndistortMapsOurs(benchmark::State& state) {
  const CameraModelOpenCV model = benchCamera();
  Image<float> mapU, mapV;
  PinholeMatrix K;
  for (auto _ : state) {
    model.computeUndistortMaps(mapU, mapV, K);
    benchmark::DoNotOptimize(mapU.pixels.data());
  }
}
BENCHMARK(BM_UndistortMapsOurs)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

void BM_UndistortMapsOpenCv(benchmark::State& state) {
  const CameraModelOpenCV model = benchCamera();
  const cv::Matx33d K = cameraMatrix(model);
  const std::vector<double> d = distortionVector(model);
  // Declared outside the loop, so OpenCV allocates the maps on the first pass and reuses them
  // while size and type stay the same.
  cv::Mat mapU, mapV;
  for (auto _ : state) {
    cv::initUndistortRectifyMap(K, d, cv::noArray(), K, cv::Size(kImage.width, kImage.height),
                                CV_32FC1, mapU, mapV);
    benchmark::DoNotOptimize(mapU.data);
  }
}
// Measured in wall time, like our own maps above, so that work spread over threads is compared by
// elapsed time.
BENCHMARK(BM_UndistortMapsOpenCv)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

}  // namespace
