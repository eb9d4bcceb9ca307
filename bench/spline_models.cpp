// The three models whose projection searches or solves: one reprojection term
// with its Jacobians (the time per iteration is the time per residual pair),
// and the Central B-spline undistortion maps.
//   - Central B-spline: our term (pose chain linearised per transform, search
//     Jacobian by central differences over the control points the search
//     read) next to the shared automatic-differentiation term (405-derivative
//     jets), and the bare search Jacobian next to Ceres' NumericDiffCostFunction
//     over all 387 inputs of the search.
//   - Central B-spline Fast: our term next to the shared 406-derivative term.
//   - OCamCalib: the shared term (projection on 13-derivative jets, numeric root
//     derivatives) next to Ceres' numeric differentiation of the whole term.
//   - Central B-spline computeUndistortMaps on 1280 x 1024 next to OpenCV's
//     initUndistortRectifyMap for a pinhole with radial distortion.
#include <benchmark/benchmark.h>
#include <ceres/numeric_diff_cost_function.h>

#include <opencv2/calib3d.hpp>

#include <array>
#include <memory>
#include <vector>

#include "model/CameraModelCostFunction.h"
#include "model/models/CameraModelCentralBSpline.h"
#include "model/models/CameraModelCentralBSplineFast.h"
#include "model/models/CameraModelOCamCalib.h"

using namespace libQuorvel;

namespace {

constexpr ImageSize kImage{1280, 1024};

// Blocks of one term: intrinsics, a pose chain, an object point that projects
// near the observed pixel.
struct Term {
  std::vector<double> intrinsics;
  std::array<double, 3> cameraT{0.01, -0.02, 0.03}, cameraR{0.01, 0.02, -0.01};
  std::array<double, 3> poseT{-0.05, 0.02, 0.1}, poseR{0.02, -0.01, 0.03};
  std::array<double, 3> targetT{0.0, 0.0, 0.0}, targetR{0.0, 0.0, 0.0};
  double x = 0.0, y = 0.0, z = 2.0;
  std::vector<std::vector<double>> jacobians;
  std::vector<double*> jacobianPointers;

  explicit Term(const CameraModelBase& model) : intrinsics(model.getParameters()) {
    double rx, ry, rz;
    model.unproject(500.0, 400.0, rx, ry, rz);
    x = 2.0 * rx / rz;
    y = 2.0 * ry / rz;
    for (int size : {model.parameterCount(), 3, 3, 3, 3, 3, 3, 1, 1, 1})
      jacobians.emplace_back(2 * size);
    for (auto& jacobian : jacobians) jacobianPointers.push_back(jacobian.data());
  }
  std::vector<const double*> blocks() const {
    return {intrinsics.data(),
            cameraT.data(),
            cameraR.data(),
            poseT.data(),
            poseR.data(),
            targetT.data(),
            targetR.data(),
            &x,
            &y,
            &z};
  }
};

const Point2 kObserved{503.0, 398.0};

CameraModelCentralBSpline splineModel() {
  CameraModelCentralBSpline model(kImage);
  model.initializeParameters(900.0, 1.0, 639.5, 511.5, -0.1);
  return model;
}

CameraModelCentralBSplineFast fastModel() {
  CameraModelCentralBSplineFast model(kImage);
  model.setParameter(0, 900.0);
  for (int k = 1; k < model.parameterCount(); ++k) model.setParameter(k, 0.01 * (k % 13) - 0.06);
  return model;
}

CameraModelOCamCalib ocamModel() {
  CameraModelOCamCalib model(kImage);
  model.setParameters({900.0, 0.01, -4e-4, 1e-7, -1e-10, 639.5, 511.5, 1.0, 0.0, 0.0});
  return model;
}

void evaluate(benchmark::State& state, const ceres::CostFunction& term, Term& inputs) {
  const std::vector<const double*> blocks = inputs.blocks();
  double residuals[2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        term.Evaluate(blocks.data(), residuals, inputs.jacobianPointers.data()));
  }
}

template <class Model>
std::unique_ptr<ceres::CostFunction> sharedTerm(const Model& model) {
  return std::make_unique<AutoDiffReprojectionTerm<Model>>(
      new CostFunctionRO<Model>(kObserved, &model));
}

void BM_CentralBSplineTerm(benchmark::State& state) {
  const CameraModelCentralBSpline model = splineModel();
  Term inputs(model);
  evaluate(state, *model.makeCostFunction(kObserved), inputs);
}
void BM_CentralBSplineTermSharedAutoDiff(benchmark::State& state) {
  const CameraModelCentralBSpline model = splineModel();
  Term inputs(model);
  evaluate(state, *sharedTerm(model), inputs);
}

// The search's Jacobian alone: ours against Ceres' central differences over
// all 3 + 384 inputs, each perturbed search from the same start.
struct Search {
  ImageSize size;
  Point2 start;
  bool operator()(const double* point, const double* angles, double* pixel) const {
    return bspline::searchProjection(size, angles, point, start, pixel);
  }
};

void BM_CentralBSplineSearchJacobian(benchmark::State& state) {
  const CameraModelCentralBSpline model = splineModel();
  const Term inputs(model);
  const double point[3] = {inputs.x, inputs.y, inputs.z};
  double pixel[2], pointJacobian[6];
  std::vector<double> angleJacobian(768);
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.projectWithJacobian(
        point, kObserved, pixel, pointJacobian, angleJacobian.data(), model.store.values.data()));
  }
}
void BM_CentralBSplineSearchJacobianCeresNumericDiff(benchmark::State& state) {
  const CameraModelCentralBSpline model = splineModel();
  const Term inputs(model);
  const ceres::NumericDiffCostFunction<Search, ceres::CENTRAL, 2, 3, 384> reference(
      new Search{kImage, kObserved});
  const double point[3] = {inputs.x, inputs.y, inputs.z};
  const double* blocks[2] = {point, model.store.values.data()};
  double pixel[2], pointJacobian[6];
  std::vector<double> angleJacobian(768);
  double* jacobians[2] = {pointJacobian, angleJacobian.data()};
  for (auto _ : state) benchmark::DoNotOptimize(reference.Evaluate(blocks, pixel, jacobians));
}

void BM_CentralBSplineFastTerm(benchmark::State& state) {
  const CameraModelCentralBSplineFast model = fastModel();
  Term inputs(model);
  evaluate(state, *model.makeCostFunction(kObserved), inputs);
}
void BM_CentralBSplineFastTermSharedAutoDiff(benchmark::State& state) {
  const CameraModelCentralBSplineFast model = fastModel();
  Term inputs(model);
  evaluate(state, *sharedTerm(model), inputs);
}

void BM_OCamCalibTerm(benchmark::State& state) {
  const CameraModelOCamCalib model = ocamModel();
  Term inputs(model);
  evaluate(state, *model.makeCostFunction(kObserved), inputs);
}
void BM_OCamCalibTermCeresNumericDiff(benchmark::State& state) {
  const CameraModelOCamCalib model = ocamModel();
  Term inputs(model);
  const ceres::NumericDiffCostFunction<CostFunctionRO<CameraModelOCamCalib>, ceres::CENTRAL, 2, 10,
                                       3, 3, 3, 3, 3, 3, 1, 1, 1>
      reference(new CostFunctionRO<CameraModelOCamCalib>(kObserved, &model));
  evaluate(state, reference, inputs);
}

void BM_CentralBSplineUndistortMaps(benchmark::State& state) {
  const CameraModelCentralBSpline model = splineModel();
  Image<float> mapU, mapV;
  PinholeMatrix K;
  for (auto _ : state) model.computeUndistortMaps(mapU, mapV, K);
}
void BM_OpenCVInitUndistortRectifyMap(benchmark::State& state) {
  const cv::Matx33d K(900.0, 0.0, 639.5, 0.0, 900.0, 511.5, 0.0, 0.0, 1.0);
  const cv::Vec<double, 5> distortion(-0.1, 0.0, 0.0, 0.0, 0.0);
  cv::Mat mapX, mapY;
  for (auto _ : state) {
    cv::initUndistortRectifyMap(K, distortion, cv::noArray(), K,
                                cv::Size(kImage.width, kImage.height), CV_32FC1, mapX, mapY);
  }
}

}  // namespace

BENCHMARK(BM_CentralBSplineTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentralBSplineTermSharedAutoDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentralBSplineSearchJacobian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentralBSplineSearchJacobianCeresNumericDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentralBSplineFastTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentralBSplineFastTermSharedAutoDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OCamCalibTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OCamCalibTermCeresNumericDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentralBSplineUndistortMaps)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenCVInitUndistortRectifyMap)->Unit(benchmark::kMillisecond);
