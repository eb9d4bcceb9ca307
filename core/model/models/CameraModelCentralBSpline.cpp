/*
 * Models a lens as a smooth surface of viewing rays over the image, controlled by a grid of angle
 * pairs. Unprojection evaluates a RaySurface at one pixel; the undistortion maps fit a pinhole to
 * sampled rays, then search the surface for the pixel that matches each pinhole ray. RaySurface
 * takes pixel coordinates shifted by half a pixel, so 0.5 is added on the way in and taken off
 * each found pixel. Values start at 0 until initializeParameters derives angles from a pinhole
 * with one radial term.
 */
#include "model/models/CameraModelCentralBSpline.h"

#include <Eigen/Cholesky>
#include <cmath>
#include <limits>
#include <string>

#include "model/CameraModelCostFunction.h"
#include "model/LensMaps.h"
#include "model/models/SplineCostFunction.h"

namespace libQuorvel {

namespace {

constexpr int kUndistortionIterations = 10;
// The pinhole of the undistortion maps is fitted to 10 x 10 samples at the
// elevenths of the image.
constexpr int kFitSamples = 10;

// Least squares of pixel = f * ratio + c over the samples.
void fitLine(const std::array<double, kFitSamples * kFitSamples>& ratio,
             const std::array<double, kFitSamples * kFitSamples>& pixel, double& f, double& c) {
  // Sums the normal equations of the two unknowns. The ratios must differ among the samples, since
  // equal ones make this matrix singular and leave f undetermined.
  Eigen::Matrix2d normal = Eigen::Matrix2d::Zero();
  Eigen::Vector2d right = Eigen::Vector2d::Zero();
  for (std::size_t k = 0; k < ratio.size(); ++k) {
    const Eigen::Vector2d row(ratio[k], 1.0);
    normal += row * row.transpose();
    right += row * pixel[k];
  }
  const Eigen::Vector2d solution = normal.ldlt().solve(right);
  f = solution[0];
  c = solution[1];
}

}  // namespace

const std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount>&
initCentralBSplineParameterInfo() {
  // The nesting must follow bspline::valueIndex, which addresses the same values: C_2_3_a lands at
  // 2 * (16 * 2 + 3) = 70 and C_2_3_b at 71.
  static const std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount> table = [] {
    std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount> entries;
    int index = 0;
    for (int row = 0; row < CameraModelCentralBSpline::kGridRows; ++row) {
      for (int column = 0; column < CameraModelCentralBSpline::kGridColumns; ++column) {
        const std::string point = "C_" + std::to_string(row) + "_" + std::to_string(column);
        entries[index++] = {point + "_a", true, true};
        entries[index++] = {point + "_b", true, true};
      }
    }
    return entries;
  }();
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelCentralBSpline, initCentralBSplineParameterInfo)

std::array<double, CameraModelCentralBSpline::kParameterCount>
CameraModelCentralBSpline::initialValues(const ImageSize&) {
  return {};  // every control angle starts at 0
}

bool CameraModelCentralBSpline::unprojectPoint(const double& u, const double& v, double& x,
                                               double& y, double& z,
                                               const double* parameters) const {
  // Built on the values passed in, not on the store, so trial parameters can be evaluated. A
  // failed ray leaves x, y and z unwritten.
  const bspline::RaySurface surface(imageSize, parameters);
  bspline::Ray ray;
  if (!surface.ray(u + 0.5, v + 0.5, ray, nullptr)) return false;
  x = ray.x();
  y = ray.y();
  z = ray.z();
  return true;
}

void CameraModelCentralBSpline::computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                                                     PinholeMatrix& K) const {
  const bspline::RaySurface surface(imageSize, store.values.data());
  surface.prepareAll();  // the sweep below runs on several threads
  std::array<double, kFitSamples * kFitSamples> ratioX{};
  std::array<double, kFitSamples * kFitSamples> ratioY{};
  std::array<double, kFitSamples * kFitSamples> sampleU{};
  std::array<double, kFitSamples * kFitSamples> sampleV{};
  const double stepU = imageSize.width / static_cast<double>(kFitSamples + 1);
  const double stepV = imageSize.height / static_cast<double>(kFitSamples + 1);
  for (int i = 0; i < kFitSamples; ++i) {
    for (int j = 0; j < kFitSamples; ++j) {
      const int k = i * kFitSamples + j;
      sampleU[k] = i * stepU + stepU;
      sampleV[k] = j * stepV + stepV;
      bspline::Ray ray(0.0, 0.0, 1.0);
      surface.ray(sampleU[k] + 0.5, sampleV[k] + 0.5, ray, nullptr);
      ratioX[k] = ray.x() / ray.z();
      ratioY[k] = ray.y() / ray.z();
    }
  }
  PinholeCamera pinhole;
  // Each axis is fitted alone because a pinhole without skew has u depending on x / z only and v
  // on y / z only.
  fitLine(ratioX, sampleU, pinhole.fx, pinhole.cx);
  fitLine(ratioY, sampleV, pinhole.fy, pinhole.cy);
  // One surface for the whole sweep; each cell's search starts at the cell.
  sweepUndistortMaps(
      imageSize, pinhole,
      [&surface](double x, double y, double z, double& u, double& v) {
        Eigen::Vector2d pixel(u + 0.5, v + 0.5);
        const bool found = surface.searchPixel(bspline::Ray(x, y, z), pixel, nullptr);
        u = pixel.x() - 0.5;
        v = pixel.y() - 0.5;
        return found;
      },
      mapU, mapV, K);
}

std::unique_ptr<ceres::CostFunction> CameraModelCentralBSpline::makeCostFunction(
    const Point2& observed) const {
  return makeSplineCostFunction(observed, this);
}

void CameraModelCentralBSpline::initializeParameters(double f, double ar, double cx, double cy,
                                                     double k1) {
  const double width = imageSize.width;
  const double height = imageSize.height;
  for (int row = 0; row < kGridRows; ++row) {
    for (int column = 0; column < kGridColumns; ++column) {
      // The normalised pinhole position of the pixel where the basis
      // functions of this column and row are centred.
      const double x0 = (1.0 / f) * ((column - 1) * width / bspline::kSpansX - (cx + 0.5));
      // The basis centre (row - 1) H / 9 - 0.5 has its half pixel moved onto cy. With H 900, cy
      // 449.5 and f * ar 1000, row 1 gives -0.45 and row 10 gives 0.45.
      const double y0 = (1.0 / (f * ar)) * ((row - 1) * height / bspline::kSpansY - (cy + 0.5));
      double x = x0;
      double y = y0;
      // Undoes x0 = x (1 + k1 r2) by fixed-point steps, dividing x0 by the factor at the last
      // estimate. With k1 -0.1, x0 0.5 and y0 0, x goes 0.5, 0.5128, 0.5135.
      for (int iteration = 0; iteration < kUndistortionIterations; ++iteration) {
        const double m = 1.0 / ((x * x + y * y) * k1 + 1.0);
        // A negative factor would mirror the point through the centre, as k1 -0.5 at radius 1.5
        // does with 1 - 1.125. The undistorted-for start position is used instead of the last
        // estimate.
        if (m < 0.0) {
          x = x0;
          y = y0;
          break;
        }
        x = m * x0;
        y = m * y0;
      }
      const double estimates[2] = {std::atan2(x, 1.0), std::atan2(y, 1.0)};
      for (int component = 0; component < 2; ++component) {
        const int index = bspline::valueIndex(row, column, component);
        // Fixed values keep what the store holds; values in other states are overwritten.
        if (store.states[index] != ParameterState::Fixed)
          store.values[index] = estimates[component];
      }
    }
  }
}

std::unique_ptr<ceres::CostFunction> CameraModelCentralBSpline::makeRegularizer(int count) const {
  // The penalty's cost grows in proportion to count, because its weight holds count under a square
  // root: count 192 gives a weight of 0.001.
  return makeIntrinsicsPenalty<Regularizer, bspline::kControlValues, kParameterCount>(
      new Regularizer(count));
}

template class CameraModelCRT<CameraModelCentralBSpline>;

}  // namespace libQuorvel
