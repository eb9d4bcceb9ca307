// The terms of the calibration's least-squares problem besides the cameras'
// reprojection terms, and the helpers of its assembly. The problem's
// parameter blocks are the calibration's own storage: solving writes the
// result into the calibration.
#pragma once

#include <ceres/cost_function.h>
#include <ceres/rotation.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

class CameraModelBase;

inline constexpr const char* kMessageNoDatumPoints =
    "No non-collinear fix points observed - cannot optimize target geometry.";

// Weights that make the constraints all but hard next to pixel residuals.
inline constexpr double kDistanceWeight = 99999.99;
inline constexpr double kBestFitWeight = 99999.9;
inline constexpr int kBestFitResiduals = 7;
inline constexpr int kBestFitStride = 4;  // derivatives per pass of the dynamic autodiff

// A known distance between a point of target A and a point of target B, both
// carried into the common target frame by their target's transform.
// Blocks: translation A, rotation A, translation B, rotation B.
struct CostFunctionDistance {
  CostFunctionDistance(const Point3& a, const Point3& b, double known)
      : pointA{a.x, a.y, a.z}, pointB{b.x, b.y, b.z}, distance(known) {}

  template <typename T>
  bool operator()(const T* translationA, const T* rotationA, const T* translationB,
                  const T* rotationB, T* residual) const {
    using std::sqrt;
    const T a[3] = {T(pointA[0]), T(pointA[1]), T(pointA[2])};
    const T b[3] = {T(pointB[0]), T(pointB[1]), T(pointB[2])};
    T ra[3];
    T rb[3];
    ceres::AngleAxisRotatePoint(rotationA, a, ra);
    ceres::AngleAxisRotatePoint(rotationB, b, rb);
    T squared = T(0.0);
    for (int i = 0; i < 3; ++i) {
      const T d = (rb[i] + translationB[i]) - (ra[i] + translationA[i]);
      squared += d * d;
    }
    residual[0] = (T(distance) - sqrt(squared)) * T(kDistanceWeight);
    return true;
  }

  double pointA[3];
  double pointB[3];
  double distance;
};

// Ties a target's optimised points to their starting geometry: centroid,
// summed cross products with the start points, and the spread in x and y.
// Blocks: x, y, z of every point of the target, points in order, size 1 each.
struct CostFunctionTargetBestFit {
  explicit CostFunctionTargetBestFit(const std::vector<Point3>& points);

  template <typename T>
  bool operator()(T const* const* values, T* residual) const {
    const std::size_t n = startPoints.size();
    const T count = T(static_cast<double>(n));
    T mean[3] = {T(0.0), T(0.0), T(0.0)};
    T cross[3] = {T(0.0), T(0.0), T(0.0)};
    for (std::size_t i = 0; i < n; ++i) {
      const T& x = values[3 * i][0];
      const T& y = values[3 * i + 1][0];
      const T& z = values[3 * i + 2][0];
      const Point3& p0 = startPoints[i];
      mean[0] += x;
      mean[1] += y;
      mean[2] += z;
      cross[0] += p0.x * y - p0.y * x;
      cross[1] += p0.y * z - p0.z * y;
      cross[2] += p0.x * z - p0.z * x;
    }
    for (T& m : mean) m /= count;
    T spread = T(0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const T dx = values[3 * i][0] - mean[0];
      const T dy = values[3 * i + 1][0] - mean[1];
      spread += dx * dx + dy * dy;
    }
    spread /= count;
    const T w = T(kBestFitWeight);
    residual[0] = (mean[0] - centroid.x) * w;
    residual[1] = (mean[1] - centroid.y) * w;
    residual[2] = (mean[2] - centroid.z) * w;
    residual[3] = w * cross[0];
    residual[4] = w * cross[1];
    residual[5] = w * cross[2];
    residual[6] = w * (T(varianceX + varianceY) - spread);
    return true;
  }

  std::vector<Point3> startPoints;
  Point3 centroid;
  double varianceX = 0.0;  // mean squared deviation from the centroid in x
  double varianceY = 0.0;
};

// The third datum point of a target: of its points in the problem, the one
// farthest (summed squared distances) from a and b that is not on their line.
std::optional<int> selectThirdDatumPoint(const Point3& a, const Point3& b, const Target& target,
                                         const ceres::Problem& problem);

// Whether the solver may evaluate this model's reprojection terms from several
// threads at once: the class's kProjectionMayRunConcurrently.
bool allowsConcurrentEvaluation(const CameraModelBase& model);

// Evaluates the wrapped term under a lock shared by all terms of one camera,
// so that terms whose model is not safe for concurrent use run one at a time.
class SerializedCostFunction : public ceres::CostFunction {
 public:
  SerializedCostFunction(std::unique_ptr<ceres::CostFunction> inner,
                         std::shared_ptr<std::mutex> lock);
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override;

 private:
  std::unique_ptr<ceres::CostFunction> inner_;
  std::shared_ptr<std::mutex> lock_;
};

}  // namespace libQuorvel
