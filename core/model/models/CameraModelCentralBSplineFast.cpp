/*
 * Projects by moving a pinhole pixel with a cubic B-spline offset field, and unprojects by undoing
 * that move iteratively. Parameter 0 is f and the offsets follow it, so code that works on the
 * grid alone gets the array shifted by one. projectWithJacobian takes the derivatives for the
 * point and f from jets and fills those of the offsets by hand. unprojectPoint runs the same
 * displace step on two-component jets, so both directions share one field.
 */
#include "model/models/CameraModelCentralBSplineFast.h"

#include <ceres/jet.h>

#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "model/CameraModelCostFunction.h"
#include "model/LensMaps.h"
#include "model/models/CameraModelCentralBSpline.h"
#include "model/models/SplineCostFunction.h"

namespace libQuorvel {

namespace {

// Newton's method on the displacement: converged below this step in pixels.
constexpr double kUnprojectionTolerance = 1e-10;
constexpr int kUnprojectionIterations = 50;

// The regulariser of the 384 offsets behind "f".
class OffsetRegularizer {
 public:
  explicit OffsetRegularizer(int count) : regularizer_(count) {}

  // The functor receives the whole parameter block; stepping over f makes index 0 the first
  // offset, as in the Central B-spline layout.
  template <typename T>
  bool operator()(const T* values, T* residuals) const {
    return regularizer_(values + 1, residuals);
  }

 private:
  Regularizer regularizer_;
};

}  // namespace

const std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount>&
initCentralBSplineFastParameterInfo() {
  static const std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount> table =
      [] {
        std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount> entries;
        entries[0] = {"f", true, true};
        const auto& controlPoints = initCentralBSplineParameterInfo();
        // Each control point entry moves up by one: C_1_0_a, at 32 in the Central B-spline table,
        // lands at 33. The order must match valueIndex, which addresses the offsets.
        std::copy(controlPoints.begin(), controlPoints.end(), entries.begin() + 1);
        return entries;
      }();
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelCentralBSplineFast, initCentralBSplineFastParameterInfo)

std::array<double, CameraModelCentralBSplineFast::kParameterCount>
CameraModelCentralBSplineFast::initialValues(const ImageSize&) {
  return {};  // f and every offset start at 0
}

bool CameraModelCentralBSplineFast::unprojectPoint(const double& u, const double& v, double& x,
                                                   double& y, double& z,
                                                   const double* parameters) const {
  using Jet = ceres::Jet<double, 2>;
  const double f = parameters[0];
  // f divides the result below, and u, v start the iteration.
  if (!(f != 0.0) || !std::isfinite(u) || !std::isfinite(v)) return false;
  const double* offsets = parameters + 1;
  // The search starts at the pixel itself, which is already the answer where the offsets are 0.
  // With a constant offset of 3 in u, pixel 103 goes to 106, the step is 3, and the second pass
  // confirms 100.
  Eigen::Vector2d pinhole(u, v);
  bool converged = false;
  for (int iteration = 0; iteration < kUnprojectionIterations && !converged; ++iteration) {
    Jet moved[2];
    // Seeding the two pinhole coordinates makes moved[i].v[j] the derivative of output i by
    // coordinate j, the Jacobian of the Newton step.
    displace(Jet(pinhole.x(), 0), Jet(pinhole.y(), 1), offsets, moved[0], moved[1]);
    const Eigen::Vector2d residual(moved[0].a - u, moved[1].a - v);
    Eigen::Matrix2d jacobian;
    jacobian << moved[0].v[0], moved[0].v[1], moved[1].v[0], moved[1].v[1];
    const Eigen::Vector2d step = jacobian.inverse() * residual;
    // A singular Jacobian gives a non-finite step; leaving here, like each failure, keeps x, y and
    // z unwritten.
    if (!step.allFinite()) return false;
    pinhole -= step;
    converged = step.norm() < kUnprojectionTolerance;
  }
  if (!converged) return false;
  const Point2 centre = imageCentre(imageSize);
  x = (pinhole.x() - centre.x) / f;
  y = (pinhole.y() - centre.y) / f;
  z = 1.0;
  return true;
}

bool CameraModelCentralBSplineFast::projectWithJacobian(const double point[3], const Point2&,
                                                        double pixel[2], double* pointJacobian,
                                                        double* parameterJacobian,
                                                        const double* parameters) const {
  using Jet = ceres::Jet<double, 4>;  // x, y, z, f
  Jet u;
  Jet v;
  // The offsets stay plain doubles, so the jets carry four derivatives instead of one for each
  // parameter.
  if (!displacedPinhole(Jet(point[0], 0), Jet(point[1], 1), Jet(point[2], 2), Jet(parameters[0], 3),
                        parameters + 1, u, v)) {
    return false;
  }
  pixel[0] = u.a;
  pixel[1] = v.a;
  if (pointJacobian) {
    for (int i = 0; i < 3; ++i) {
      pointJacobian[i] = u.v[i];
      pointJacobian[3 + i] = v.v[i];
    }
  }
  if (parameterJacobian) {
    double* rowU = parameterJacobian;
    double* rowV = parameterJacobian + kParameterCount;
    // Only the 16 control points of one patch affect a pixel, so beyond f each row gets at most 16
    // nonzero entries.
    std::fill(rowU, rowU + 2 * kParameterCount, 0.0);
    // This includes the change of the offset field itself, as f also moves the pinhole pixel at
    // which the field is read.
    rowU[0] = u.v[3];
    rowV[0] = v.v[3];
    // The offsets enter linearly, each with the product of its two weights.
    const Point2 centre = imageCentre(imageSize);
    // Must be the same pinhole pixel as in displacedPinhole, or the weights would belong to
    // another patch than the projection.
    const Patch<double> patch = patchOf(parameters[0] * point[0] / point[2] + centre.x,
                                        parameters[0] * point[1] / point[2] + centre.y);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const double weight = patch.wy[r] * patch.wx[c];
        // An a offset moves u alone and a b offset v alone; the 1 skips f.
        rowU[1 + bspline::valueIndex(patch.row + r, patch.column + c, 0)] = weight;
        rowV[1 + bspline::valueIndex(patch.row + r, patch.column + c, 1)] = weight;
      }
    }
  }
  return true;
}

void CameraModelCentralBSplineFast::computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                                                         PinholeMatrix& K) const {
  const Point2 centre = imageCentre(imageSize);
  // With this camera and all offsets at 0, projectPoint gives exactly the pinhole's pixel.
  const double f = store.values[0];
  const double* p = store.values.data();
  sweepUndistortMaps(
      imageSize, PinholeCamera{f, f, centre.x, centre.y},
      [this, p](double x, double y, double z, double& u, double& v) {
        return projectPoint(x, y, z, u, v, p);
      },
      mapU, mapV, K);
}

std::unique_ptr<ceres::CostFunction> CameraModelCentralBSplineFast::makeCostFunction(
    const Point2& observed) const {
  return makeSplineCostFunction(observed, this);
}

// The other arguments have no counterpart here: both axes share f and the principal point is fixed
// at the image centre.
void CameraModelCentralBSplineFast::initializeParameters(double f, double, double, double, double) {
  initializeParameter("f", f, 1.0);
}

std::unique_ptr<ceres::CostFunction> CameraModelCentralBSplineFast::makeRegularizer(
    int count) const {
  return makeIntrinsicsPenalty<OffsetRegularizer, bspline::kControlValues, kParameterCount>(
      new OffsetRegularizer(count));
}

template class CameraModelCRT<CameraModelCentralBSplineFast>;

}  // namespace libQuorvel
