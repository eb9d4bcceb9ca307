// Projections per second of the four wide-angle models (Double Sphere,
// Enhanced Unified, FOV, Halcon Division) next to the OpenCV model and to
// OpenCV's own projections of the same points: cv::projectPoints (pinhole) and
// cv::fisheye::projectPoints (equidistant fisheye). The unified model of
// cv::omnidir lives in a contrib module this project does not link.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "model/CameraModels.h"
#include "model/Geometry.h"

using namespace libQuorvel;

namespace {

constexpr int kPoints = 4096;
const ImageSize kImage{1280, 1024};

// Points up to 60 degrees off the axis, at depths 1 to 5, with a fixed seed.
const std::vector<cv::Point3d>& points() {
  static const std::vector<cv::Point3d> result = [] {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> angle(0.0, 60.0 * kPi / 180.0);
    std::uniform_real_distribution<double> turn(0.0, 2.0 * kPi);
    std::uniform_real_distribution<double> depth(1.0, 5.0);
    std::vector<cv::Point3d> p(kPoints);
    for (cv::Point3d& q : p) {
      const double theta = angle(random);
      const double phi = turn(random);
      const double d = depth(random);
      q = {d * std::sin(theta) * std::cos(phi), d * std::sin(theta) * std::sin(phi),
           d * std::cos(theta)};
    }
    return p;
  }();
  return result;
}

template <class Model>
void setWideAngle(Model& model);

template <>
void setWideAngle(CameraModelDoubleSphere& model) {
  model.setParameters({350, 1.0, 639.5, 511.5, -0.2, 0.6});
}
template <>
void setWideAngle(CameraModelEnhancedUnified& model) {
  model.setParameters({350, 1.0, 639.5, 511.5, 0.6, 1.1});
}
template <>
void setWideAngle(CameraModelFOV& model) {
  model.setParameters({500, 1.0, 639.5, 511.5, 0.9});
}
template <>
void setWideAngle(CameraModelHalconDivision& model) {
  model.setParameters({0.0005, -2000, 639.5, 511.5});
}
template <>
void setWideAngle(CameraModelOpenCV& model) {
  std::vector<double> values = model.getParameters();
  values[0] = 500;
  values[4] = -0.3;  // k1
  values[5] = 0.1;   // k2
  model.setParameters(values);
}

// Our projection on doubles, the one the reprojection term's value path uses.
template <class Model>
void BM_Ours(benchmark::State& state) {
  Model model(kImage);
  setWideAngle(model);
  const std::vector<cv::Point3d>& p = points();
  for (auto _ : state) {
    int projected = 0;
    for (const cv::Point3d& q : p) {
      double u = 0.0;
      double v = 0.0;
      projected += model.projectPoint(q.x, q.y, q.z, u, v, model.parameters());
      benchmark::DoNotOptimize(u);
      benchmark::DoNotOptimize(v);
    }
    benchmark::DoNotOptimize(projected);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Ours<CameraModelDoubleSphere>);
BENCHMARK(BM_Ours<CameraModelEnhancedUnified>);
BENCHMARK(BM_Ours<CameraModelFOV>);
BENCHMARK(BM_Ours<CameraModelHalconDivision>);
BENCHMARK(BM_Ours<CameraModelOpenCV>);

const cv::Matx33d kCameraMatrix(500, 0, 639.5, 0, 500, 511.5, 0, 0, 1);

void BM_ReferencePinhole(benchmark::State& state) {
  const std::vector<cv::Point3d>& p = points();
  std::vector<cv::Point2d> pixels;
  const cv::Vec3d zero(0, 0, 0);
  const std::vector<double> distortion = {-0.3, 0.1, 0.0, 0.0};
  for (auto _ : state) {
    cv::projectPoints(p, zero, zero, kCameraMatrix, distortion, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ReferencePinhole);

void BM_ReferenceFisheye(benchmark::State& state) {
  const std::vector<cv::Point3d>& p = points();
  std::vector<cv::Point2d> pixels;
  const cv::Vec3d zero(0, 0, 0);
  const cv::Vec4d distortion(0.05, -0.01, 0.0, 0.0);
  for (auto _ : state) {
    cv::fisheye::projectPoints(p, pixels, zero, zero, kCameraMatrix, distortion);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_ReferenceFisheye);

}  // namespace
