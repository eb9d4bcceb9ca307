/*
 * Supplies the non-template parts of the thin-prism model: parameter descriptions, starting values
 * and the way back from a pixel to a ray. The inverse is found by repeatedly running distortPoint,
 * the function projection also uses, so a change to the distortion reaches both directions. Table
 * entries, starting values and both mappings share one parameter order, which must change
 * everywhere together.
 */
#include "model/models/CameraModelThinPrism.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelThinPrism::kParameterCount>&
initThinPrismParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelThinPrism::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"k1", false, true},
      {"k2", false, true},
      {"k3", false, false},
      {"k4", false, false},
      {"p1", false, false},
      {"p2", false, false},
      {"sx1", false, false},
      {"sy1", false, false},
  }};
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelThinPrism, initThinPrismParameterInfo)

std::array<double, CameraModelThinPrism::kParameterCount> CameraModelThinPrism::initialValues(
    const ImageSize&) {
  std::array<double, kParameterCount> values{};
  values[0] = 1.0;  // f = 1; ar and the principal point start at 0 whatever the size
  return values;
}

bool CameraModelThinPrism::unprojectPoint(const double& u, const double& v, double& x, double& y,
                                          double& z, const double* parameters) const {
  const double x0 = (u - parameters[2]) / parameters[0];
  const double y0 = (v - parameters[3]) / (parameters[0] * parameters[1]);
  double ex = x0, ey = y0;
  double dx, dy;
  distortPoint(ex, ey, dx, dy, parameters);
  // Each pass adds the remaining error to the estimate. The residual is tested before stepping, so
  // zero distortion returns the pinhole point without a step, and a zero f or ar ends at the
  // finite test. The outputs are written only after convergence.
  for (int step = 0;; ++step) {
    const double residual = std::abs(x0 - dx) + std::abs(y0 - dy);
    if (!std::isfinite(residual)) return false;
    if (residual <= kUnprojectTolerance) break;
    if (step == kMaxUnprojectSteps) return false;
    ex += x0 - dx;
    ey += y0 - dy;
    distortPoint(ex, ey, dx, dy, parameters);
  }
  x = ex;
  y = ey;
  z = 1.0;
  return true;
}

template class CameraModelCRT<CameraModelThinPrism>;

}  // namespace libQuorvel
