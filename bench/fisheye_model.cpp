// OpenCV Fisheye unprojection over a 1280 x 1024 image: our unprojection map
// (one unprojection per pixel through the model interface) and our per-pixel
// unprojection alone, next to cv::fisheye::undistortPoints on the same pixel
// grid. Both give x/z and y/z per pixel; the counter "maxDifference" is the
// largest difference between the two in normalised units where the ray lies
// within 80 degrees of the axis (OpenCV clamps the angle at 90).
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "model/models/CameraModelOpenCVFisheye.h"

using namespace libQuorvel;

namespace {

constexpr ImageSize kImage{1280, 1024};

// A fisheye lens without skew, which OpenCV's undistortion would ignore.
CameraModelOpenCVFisheye makeModel() {
  CameraModelOpenCVFisheye model(kImage);
  const std::pair<const char*, double> values[] = {{"f", 600.0},   {"ar", 1.002},  {"cx", 640.0},
                                                   {"cy", 512.0},  {"k1", -0.02},  {"k2", 0.005},
                                                   {"k3", -0.001}, {"k4", 0.0002}, {"alpha", 0.0}};
  for (const auto& [name, value] : values) model.setParameter(name, value);
  return model;
}

const std::vector<cv::Point2d>& pixelGrid() {
  static const std::vector<cv::Point2d> grid = [] {
    std::vector<cv::Point2d> pixels;
    pixels.reserve(static_cast<size_t>(kImage.width) * kImage.height);
    for (int v = 0; v < kImage.height; ++v) {
      for (int u = 0; u < kImage.width; ++u) pixels.emplace_back(u, v);
    }
    return pixels;
  }();
  return grid;
}

std::vector<cv::Point2d> openCvUndistort(const CameraModelOpenCVFisheye& model) {
  const double f = model.parameter("f");
  const cv::Matx33d K(f, 0.0, model.parameter("cx"), 0.0, f * model.parameter("ar"),
                      model.parameter("cy"), 0.0, 0.0, 1.0);
  const cv::Vec4d D(model.parameter("k1"), model.parameter("k2"), model.parameter("k3"),
                    model.parameter("k4"));
  std::vector<cv::Point2d> normalised;
  cv::fisheye::undistortPoints(pixelGrid(), normalised, K, D);
  return normalised;
}

void ourUnprojectionMap(benchmark::State& state) {
  const CameraModelOpenCVFisheye model = makeModel();
  Image<float> mapX, mapY;
  for (auto _ : state) {
    model.computeUnprojectionMaps(mapX, mapY);
    benchmark::DoNotOptimize(mapX.pixels.data());
  }
  const std::vector<cv::Point2d> reference = openCvUndistort(model);
  double largest = 0.0;
  const CameraModelBase& base = model;
  for (size_t i = 0; i < reference.size() && i < mapX.pixels.size(); ++i) {
    double x, y, z;
    if (!base.unproject(pixelGrid()[i].x, pixelGrid()[i].y, x, y, z)) continue;
    if (z < std::cos(80.0 * CV_PI / 180.0)) continue;
    largest = std::max({largest, std::abs(mapX.pixels[i] - reference[i].x),
                        std::abs(mapY.pixels[i] - reference[i].y)});
  }
  state.counters["maxDifference"] = largest;
  state.counters["pixels"] = static_cast<double>(reference.size());
}

void ourUnprojectPerPixel(benchmark::State& state) {
  const CameraModelOpenCVFisheye model = makeModel();
  const double* parameters = model.store.values.data();
  std::vector<cv::Point2d> normalised(pixelGrid().size());
  for (auto _ : state) {
    const std::vector<cv::Point2d>& pixels = pixelGrid();
    for (size_t i = 0; i < pixels.size(); ++i) {
      double x, y, z;
      model.unprojectPoint(pixels[i].x, pixels[i].y, x, y, z, parameters);
      normalised[i] = {x / z, y / z};
    }
    benchmark::DoNotOptimize(normalised.data());
  }
}

void openCvUndistortPoints(benchmark::State& state) {
  const CameraModelOpenCVFisheye model = makeModel();
  for (auto _ : state) {
    std::vector<cv::Point2d> normalised = openCvUndistort(model);
    benchmark::DoNotOptimize(normalised.data());
  }
}

}  // namespace

BENCHMARK(ourUnprojectionMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ourUnprojectPerPixel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(openCvUndistortPoints)->Unit(benchmark::kMillisecond)->Iterations(3);
