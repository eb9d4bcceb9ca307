/*
 * Supplies the parameter table, start values and closed-form unprojection of a camera model that
 * projects through an ellipsoid. unprojectPoint inverts the header's projectPoint, so both must
 * read the six parameters in the same order. It has no early exit: x and y can be NaN or turned
 * around when it returns false.
 */
#include "model/models/CameraModelEnhancedUnified.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelEnhancedUnified::kParameterCount>&
initEnhancedUnifiedParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelEnhancedUnified::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"alpha", false, true},
      {"beta", false, true},
  }};
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelEnhancedUnified, initEnhancedUnifiedParameterInfo)

std::array<double, CameraModelEnhancedUnified::kParameterCount>
CameraModelEnhancedUnified::initialValues(const ImageSize& size) {
  std::array<double, kParameterCount> values = pinholeStartValues<kParameterCount>(size);
  values[5] = 1.0;  // beta = 1: the ellipsoid starts as a sphere
  return values;
}

bool CameraModelEnhancedUnified::unprojectPoint(const double& u, const double& v, double& x,
                                                double& y, double& z,
                                                const double* parameters) const {
  const double f = parameters[0];
  const double ar = parameters[1];
  const double cx = parameters[2];
  const double cy = parameters[3];
  const double alpha = parameters[4];
  const double beta = parameters[5];

  const double mx = (u - cx) / f;
  const double my = (v - cy) / (f * ar);
  const double r2 = mx * mx + my * my;
  // The region is bounded only for alpha above 0.5: alpha = 0.75 and beta = 1 give r2 < 2. Beyond
  // that limit the square root below has a negative argument.
  const bool inImage = !(alpha > kAlphaSwitch && r2 >= 1.0 / ((2.0 * alpha - 1.0) * beta));

  const double mz = (1.0 - beta * alpha * alpha * r2) /
                    (alpha * std::sqrt(1.0 - beta * (2.0 * alpha - 1.0) * r2) + (1.0 - alpha));
  // (mx, my, mz) is the ray itself; dividing by mz turns a ray that does not
  // point in front of the image plane around.
  x = mx / mz;
  y = my / mz;
  z = 1.0;
  // Both tests are needed: with alpha = 0.75, beta = 1 and r2 = 1.8 the pixel is within the limit
  // of 2, yet the numerator of mz is 1 - 1.0125, so the ray points backwards.
  return inImage && mz > 0.0;
}

template class CameraModelCRT<CameraModelEnhancedUnified>;

}  // namespace libQuorvel
