/*
 * Turns a parameter covariance into per-camera projection error figures by moving sample pixels
 * with linearised random draws. The covariance is first checked against the calibration, because
 * later steps index cameras, models and matrix rows straight from its labels. Each camera's grid
 * pixels are then turned into rays, filtered, and paired with the Jacobian of their projection.
 * One shared set of draws multiplies those Jacobians into displacements, which are reduced to a
 * root mean square, a maximum and a covariance per pixel. The position of a label in the
 * covariance ties everything together: it selects the matrix row, the drawn offset and, through
 * the direction list, the Jacobian column.
 */
#include "engine/ErrorEstimation.h"

#include <ceres/cost_function.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/Covariance.h"
#include "engine/ParameterSampling.h"
#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/LensMaps.h"

namespace libQuorvel {

std::vector<Point2> projectionErrorGrid(const ImageSize& size) {
  const int w = size.width;
  const int h = size.height;
  // Narrower than the column count the columns would coincide (spacing 0),
  // and a zero size would divide by zero: no grid can be laid.
  if (w < kProjectionErrorColumns || h < 1) return {};
  // A strip more than ten times wider than high still gets one row.
  const int rows = std::max(1, (kProjectionErrorColumns * h) / w);
  // The spacings are integer divisions while the offsets are fractional. For 640 x 480 there are
  // 4800 / 640 = 7 rows, columns run from 32 to 608 in steps of 64, and rows start at 480 / 14 =
  // 34.29 in steps of 68, ending at 442.29. As the width is at least 10, rows cannot exceed the
  // height, so the row spacing is at least 1.
  const int columnSpacing = w / kProjectionErrorColumns;
  const double columnOffset = w / 20.0;
  const int rowSpacing = h / rows;
  const double rowOffset = h / (2.0 * rows);
  std::vector<Point2> grid;
  grid.reserve(static_cast<std::size_t>(kProjectionErrorColumns) * rows);
  for (int j = 0; j < kProjectionErrorColumns; ++j) {
    for (int k = 0; k < rows; ++k)
      grid.push_back({j * columnSpacing + columnOffset, k * rowSpacing + rowOffset});
  }
  return grid;
}

PixelCovariance pixelErrorCovariance(const std::array<Point2, kProjectionErrorDraws>& samples) {
  // The reciprocal of kProjectionErrorDraws, written out by hand: changing the draw count means
  // changing this weight too, or both the mean and the covariance are scaled wrongly.
  constexpr double kWeight = 0.001;
  Point2 mean;
  for (const Point2& p : samples) mean = mean + p;
  mean = {mean.x * kWeight, mean.y * kWeight};
  PixelCovariance c;
  for (const Point2& p : samples) {
    // Centring takes a second pass over the samples, since the mean has to be complete first. A
    // single non-finite sample makes the result non-finite, as nothing is skipped here.
    const Point2 d = p - mean;
    c.xx += d.x * d.x;
    c.yy += d.y * d.y;
    c.xy += d.x * d.y;
  }
  return {c.xx * kWeight, c.yy * kWeight, c.xy * kWeight};
}

PointCovariance pointErrorCovariance(const std::array<Point3, kTriangulationErrorDraws>& samples) {
  // One over kTriangulationErrorDraws; the two have to change together.
  constexpr double kWeight = 0.01;
  Point3 mean;
  for (const Point3& p : samples) mean = mean + p;
  mean = mean * kWeight;
  PointCovariance c;
  for (const Point3& p : samples) {
    const Point3 d = p - mean;
    c.xx += d.x * d.x;
    c.yy += d.y * d.y;
    c.zz += d.z * d.z;
    c.xy += d.x * d.y;
    c.xz += d.x * d.z;
    c.yz += d.y * d.z;
  }
  return {c.xx * kWeight, c.yy * kWeight, c.zz * kWeight,
          c.xy * kWeight, c.xz * kWeight, c.yz * kWeight};
}

bool covarianceFitsCalibration(const Calibration& calibration, const CovarianceResult& covariance,
                               std::string& message) {
  if (!covariance.succeeded) {
    message = "The covariance estimate did not succeed.";
    return false;
  }
  // The labels set the expected size. The pixel count is compared as well as the declared width
  // and height, so that a size without matching storage is refused before the diagonal is read.
  const int n = static_cast<int>(covariance.labels.size());
  const ImageSize& size = covariance.covarianceMatrix.size;
  if (size.width != n || size.height != n ||
      covariance.covarianceMatrix.pixels.size() != static_cast<std::size_t>(n) * n) {
    message = "The covariance matrix does not have one row and column per label.";
    return false;
  }
  const int cameraCount = static_cast<int>(calibration.cameras.size());
  for (const auto& [camera, name, index] : covariance.labels) {
    // The order of the tests matters: the camera index is range-checked before it is used to
    // index, and indexValid reaches the model only through cameraValid. Camera 0 is refused an
    // extrinsic label, so poses are accepted only for the cameras after it.
    const bool cameraValid =
        camera >= 0 && camera < cameraCount && calibration.cameras[camera].model != nullptr;
    const bool indexValid =
        cameraValid &&
        (index == kExtrinsicLabelIndex
             ? camera > 0
             : index >= 0 && index < calibration.cameras[camera].model->parameterCount());
    if (!indexValid) {
      message = "The covariance labels do not fit the cameras of the calibration.";
      return false;
    }
  }
  return true;
}

std::vector<IntrinsicDirection> varyingIntrinsics(const CovarianceResult& covariance, int camera) {
  std::vector<IntrinsicDirection> directions;
  for (std::size_t i = 0; i < covariance.labels.size(); ++i) {
    const auto& [c, name, k] = covariance.labels[i];
    // Negative indices do not address a model parameter, so such labels are passed over.
    if (c != camera || k < 0) continue;
    const int row = static_cast<int>(i);
    const double variance = covariance.covarianceMatrix.at(row, row);
    // A zero variance marks a value that does not move, and leaving it out saves a Jacobian
    // column. NaN fails the first comparison and infinity the second test, so the square root gets
    // a positive finite number.
    if (variance > 0.0 && std::isfinite(variance))
      directions.push_back({i, k, std::sqrt(variance)});
  }
  return directions;
}

bool projectionDerivatives(const CameraModelBase& model, const Point3& point,
                           const std::vector<IntrinsicDirection>& directions,
                           ProjectionJacobian& byIntrinsics, PointJacobian& byPoint) {
  Point2 pixel;
  if (!model.project(point.x, point.y, point.z, pixel.x, pixel.y) || !std::isfinite(pixel.x) ||
      !std::isfinite(pixel.y))
    return false;
  // The reprojection term with every transform at the identity and the
  // object point at the camera-frame point; its pixel (where an iterative
  // projection starts) is the projection itself.
  const std::unique_ptr<ceres::CostFunction> term = model.makeCostFunction(pixel);
  const std::vector<int32_t>& sizes = term->parameter_block_sizes();
  const int count = model.parameterCount();
  // The pointer arrays below are laid out for exactly ten blocks, with the intrinsics first; a
  // term of another shape would read or write past them.
  if (sizes.size() != 10 || sizes[0] != count) return false;
  std::vector<double> intrinsics = model.getParameters();
  const double zeros[3] = {0.0, 0.0, 0.0};
  const double* blocks[10] = {intrinsics.data(), zeros,    zeros,   zeros, zeros, zeros, zeros,
                              &point.x,          &point.y, &point.z};
  std::vector<double> byValue(2 * static_cast<std::size_t>(count));
  double byCoordinate[3][2];
  // Ceres skips the derivatives of blocks whose entry is null, here the six transform blocks held
  // at zero. Each remaining block is filled row by row, with one row per residual.
  double* jacobians[10] = {byValue.data(),  nullptr,        nullptr, nullptr,
                           nullptr,         nullptr,        nullptr, byCoordinate[0],
                           byCoordinate[1], byCoordinate[2]};
  double residuals[2];
  if (!term->Evaluate(blocks, residuals, jacobians)) return false;
  byIntrinsics.resize(2, static_cast<Eigen::Index>(directions.size()));
  for (std::size_t column = 0; column < directions.size(); ++column) {
    const int k = directions[column].parameter;
    byIntrinsics(0, static_cast<Eigen::Index>(column)) = byValue[k];
    // The v row follows the whole u row. With 4 parameters and k = 1, the u derivative is at 1 and
    // the v derivative at 5. Using residual derivatives as pixel derivatives relies on the
    // observed pixel being a constant in the term.
    byIntrinsics(1, static_cast<Eigen::Index>(column)) = byValue[count + k];
  }
  for (int axis = 0; axis < 3; ++axis) {
    byPoint(0, axis) = byCoordinate[axis][0];
    byPoint(1, axis) = byCoordinate[axis][1];
  }
  return byIntrinsics.allFinite() && byPoint.allFinite();
}

std::vector<ProjectionJacobian> projectionJacobians(
    const CameraModelBase& model, const std::vector<Point3>& points,
    const std::vector<IntrinsicDirection>& directions, std::vector<bool>& ok) {
  const std::size_t count = points.size();
  const int columns = static_cast<int>(directions.size());
  // Entries start as zeros of the right shape, but a failed point may still hold non-finite
  // values, so callers have to consult ok before using one.
  std::vector<ProjectionJacobian> jacobians(count, ProjectionJacobian::Zero(2, columns));
  ok.assign(count, true);
  PointJacobian byPoint;
  for (std::size_t p = 0; p < count; ++p)
    ok[p] = projectionDerivatives(model, points[p], directions, jacobians[p], byPoint);
  return jacobians;
}

double roundTripTolerance(const ImageSize& size) {
  const double diagonal =
      std::hypot(static_cast<double>(size.width), static_cast<double>(size.height));
  // The one-pixel floor governs small images: 640 x 480 has a diagonal of 800, giving 0.8 and
  // hence 1, while 4000 x 3000 gives 5.
  return std::max(1.0, 1e-3 * diagonal);
}

bool Calibration::estimateProjectionError(
    const CovarianceResult& covariance, std::vector<double>& rms, std::vector<double>& maximum,
    std::vector<std::vector<std::pair<Point2, PixelCovariance>>>& pixelCovariances) const {
  // The outputs are cleared up front and filled only after the last failure return, so a false
  // result leaves all three empty.
  rms.clear();
  maximum.clear();
  pixelCovariances.clear();
  std::string message;
  if (!covarianceFitsCalibration(*this, covariance, message)) return false;

  // A sample pixel keeps its ray under the estimated model and the derivative
  // of that ray's projection by the camera's varying intrinsics.
  struct SamplePixel {
    Point2 pixel;
    ProjectionJacobian jacobian;
  };
  const std::size_t cameraCount = cameras.size();
  std::vector<std::vector<SamplePixel>> grids(cameraCount);
  std::vector<std::vector<IntrinsicDirection>> directions(cameraCount);
  for (std::size_t c = 0; c < cameraCount; ++c) {
    const CameraModelBase& model = *cameras[c].model;
    const std::vector<Point2> grid = projectionErrorGrid(model.imageSize);
    if (grid.empty()) return false;
    directions[c] = varyingIntrinsics(covariance, static_cast<int>(c));
    // Pixels outside what the model maps (beyond a fisheye's image circle,
    // past where a distortion curve turns back) have no ray whose projection
    // could move: they are left out rather than measured from the grid pixel.
    const double tolerance = roundTripTolerance(model.imageSize);
    std::vector<Point2> pixels;
    std::vector<Point3> rays;
    for (const Point2& pixel : grid) {
      Point3 ray;
      if (!model.unproject(pixel.x, pixel.y, ray.x, ray.y, ray.z)) continue;
      if (!std::isfinite(ray.x) || !std::isfinite(ray.y) || !std::isfinite(ray.z)) continue;
      Point2 back;
      if (!model.project(ray.x, ray.y, ray.z, back.x, back.y)) continue;
      // Written as a negated comparison so that a NaN distance is rejected too.
      if (!(std::hypot(back.x - pixel.x, back.y - pixel.y) <= tolerance)) continue;
      pixels.push_back(pixel);
      rays.push_back(ray);
    }
    std::vector<bool> ok;
    std::vector<ProjectionJacobian> jacobians = projectionJacobians(model, rays, directions[c], ok);
    for (std::size_t g = 0; g < pixels.size(); ++g) {
      // Pixel and Jacobian are stored together because dropping failed points shifts the indices
      // away from those of the original grid.
      if (ok[g]) grids[c].push_back({pixels[g], std::move(jacobians[g])});
    }
  }

  const SquareRootRows root(covarianceSquareRoot(covariance.covarianceMatrix));
  const std::size_t n = covariance.labels.size();
  ParameterSampler sampler;

  using Samples = std::array<Point2, kProjectionErrorDraws>;
  std::vector<std::vector<Samples>> displacements(cameraCount);
  // Sized before the draws run, so that each draw writes just its own slot s and parallel draws
  // need no lock.
  for (std::size_t c = 0; c < cameraCount; ++c) displacements[c].resize(grids[c].size());
  forEachDraw(sampler, kProjectionErrorDraws, n, [&](int s, const double* z) {
    // One offset vector covers the labels of all cameras, which keeps correlations between cameras
    // within a draw. Extrinsic offsets go unused here, because the rays are fixed in each camera's
    // own frame.
    const std::vector<double> delta = offsetsFromDeviates(root, z);
    for (std::size_t c = 0; c < cameraCount; ++c) {
      const std::vector<IntrinsicDirection>& dirs = directions[c];
      Eigen::VectorXd offsets(static_cast<Eigen::Index>(dirs.size()));
      // The offsets follow the order of directions[c], which is also the column order of the
      // Jacobians; reordering one without the other would pair values with the wrong derivatives.
      // A camera with no varying intrinsics gets empty offsets and zero displacements.
      for (std::size_t k = 0; k < dirs.size(); ++k) offsets(k) = delta[dirs[k].label];
      for (std::size_t g = 0; g < grids[c].size(); ++g) {
        // The unperturbed projection minus the drawn one, to first order.
        const Eigen::Vector2d moved = grids[c][g].jacobian * offsets;
        displacements[c][g][s] = {-moved.x(), -moved.y()};
      }
    }
  });

  rms.resize(cameraCount);
  maximum.resize(cameraCount);
  pixelCovariances.resize(cameraCount);
  for (std::size_t c = 0; c < cameraCount; ++c) {
    // Per sample pixel in parallel; the pixels' sums are then added in grid
    // order, so the totals do not depend on the threads.
    const int pixels = static_cast<int>(grids[c].size());
    std::vector<double> sums(pixels, 0.0);
    std::vector<double> largest(pixels, 0.0);
    pixelCovariances[c].resize(pixels);
    forEachRowInParallel(pixels, [&](int g) {
      for (const Point2& d : displacements[c][g]) {
        const double e2 = d.x * d.x + d.y * d.y;
        // One NaN or infinity would otherwise swallow the pixel's sum.
        if (!std::isfinite(e2)) continue;
        sums[g] += e2;
        largest[g] = std::max(largest[g], e2);
      }
      pixelCovariances[c][g] = {grids[c][g].pixel, pixelErrorCovariance(displacements[c][g])};
    });
    double sum = 0.0;
    double maxE2 = 0.0;
    for (int g = 0; g < pixels; ++g) {
      sum += sums[g];
      maxE2 = std::max(maxE2, largest[g]);
    }
    const double count = static_cast<double>(pixels) * kProjectionErrorDraws;
    // The mean square is taken about zero, not about the mean displacement as in the pixel
    // covariances. If half the draws of a single pixel move it by (3, 4) and the rest not at all,
    // the sum is 500 * 25 = 12500, the root mean square is sqrt(12.5) = 3.54 and the maximum is 5.
    // A camera left without sample pixels reports 0 rather than 0 / 0.
    rms[c] = pixels > 0 ? std::sqrt(sum / count) : 0.0;
    maximum[c] = std::sqrt(maxE2);
  }
  return true;
}

}  // namespace libQuorvel
