#include "engine/ErrorEstimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
  constexpr double kWeight = 0.001;
  Point2 mean;
  for (const Point2& p : samples) mean = mean + p;
  mean = {mean.x * kWeight, mean.y * kWeight};
  PixelCovariance c;
  for (const Point2& p : samples) {
    const Point2 d = p - mean;
    c.xx += d.x * d.x;
    c.yy += d.y * d.y;
    c.xy += d.x * d.y;
  }
  return {c.xx * kWeight, c.yy * kWeight, c.xy * kWeight};
}

PointCovariance pointErrorCovariance(const std::array<Point3, kTriangulationErrorDraws>& samples) {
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
  const int n = static_cast<int>(covariance.labels.size());
  const ImageSize& size = covariance.covarianceMatrix.size;
  if (size.width != n || size.height != n ||
      covariance.covarianceMatrix.pixels.size() != static_cast<std::size_t>(n) * n) {
    message = "The covariance matrix does not have one row and column per label.";
    return false;
  }
  const int cameraCount = static_cast<int>(calibration.cameras.size());
  for (const auto& [camera, name, index] : covariance.labels) {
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

bool Calibration::estimateProjectionError(
    const CovarianceResult& covariance, std::vector<double>& rms, std::vector<double>& maximum,
    std::vector<std::vector<std::pair<Point2, PixelCovariance>>>& pixelCovariances) const {
  rms.clear();
  maximum.clear();
  pixelCovariances.clear();
  std::string message;
  if (!covarianceFitsCalibration(*this, covariance, message)) return false;

  struct SamplePixel {
    Point2 pixel;
    Point3 ray;
  };
  const std::size_t cameraCount = cameras.size();
  std::vector<std::vector<SamplePixel>> grids(cameraCount);
  for (std::size_t c = 0; c < cameraCount; ++c) {
    const std::vector<Point2> grid = projectionErrorGrid(cameras[c].model->imageSize);
    if (grid.empty()) return false;
    for (const Point2& pixel : grid) {
      Point3 ray;
      cameras[c].model->unproject(pixel.x, pixel.y, ray.x, ray.y, ray.z);
      grids[c].push_back({pixel, ray});
    }
  }

  const SquareRootRows root(covarianceSquareRoot(covariance.covarianceMatrix));
  const std::size_t n = covariance.labels.size();
  ParameterSampler sampler;

  using Samples = std::array<Point2, kProjectionErrorDraws>;
  std::vector<std::vector<Samples>> displacements(cameraCount);
  for (std::size_t c = 0; c < cameraCount; ++c) displacements[c].resize(grids[c].size());
  forEachDraw(sampler, kProjectionErrorDraws, n, [&](int s, const double* z) {
    const std::vector<double> delta = offsetsFromDeviates(root, z);
    const std::vector<Camera> drawn = perturbCameras(covariance.labels, delta);
    for (std::size_t c = 0; c < cameraCount; ++c) {
      for (std::size_t g = 0; g < grids[c].size(); ++g) {
        const SamplePixel& sample = grids[c][g];
        double u = sample.pixel.x;
        double v = sample.pixel.y;
        drawn[c].model->project(sample.ray.x, sample.ray.y, sample.ray.z, u, v);
        displacements[c][g][s] = {sample.pixel.x - u, sample.pixel.y - v};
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
    rms[c] = std::sqrt(sum / count);
    maximum[c] = std::sqrt(maxE2);
  }
  return true;
}

}  // namespace libQuorvel
