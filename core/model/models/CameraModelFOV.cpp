/*
 * Turns pixels back into viewing rays under the one-parameter angular distortion, and supplies the
 * model's parameter table and start values. unprojectPoint inverts projectPoint using the array
 * passed in, while initializeParameters works on the model's own store. Both find omega by
 * position, so its place in the table must not change.
 */
#include "model/models/CameraModelFOV.h"

#include <cmath>

#include "model/CameraModelCostFunction.h"
#include "model/Geometry.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelFOV::kParameterCount>& initFovParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelFOV::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"omega", false, true},
  }};
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelFOV, initFovParameterInfo)

std::array<double, CameraModelFOV::kParameterCount> CameraModelFOV::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

bool CameraModelFOV::unprojectPoint(const double& u, const double& v, double& x, double& y,
                                    double& z, const double* parameters) const {
  constexpr double kRightAngle = kPi / 2;
  const double f = parameters[0];
  const double ar = parameters[1];
  const double cx = parameters[2];
  const double cy = parameters[3];
  const double omega = parameters[4];

  const double xd = (u - cx) / f;
  const double yd = (v - cy) / (f * ar);
  const double rd2 = xd * xd + yd * yd;
  const double omega2 = omega * omega;
  // The distorted radius is the ray's angle divided by omega; the undistorted
  // radius is tan(rd omega) / (2 tan(omega / 2)).
  if (!(std::sqrt(rd2) * std::fabs(omega) < kRightAngle)) return false;

  double factor;
  // At omega = 0 the closed form would be 0 / 0; the series gives exactly 1 there, a plain
  // pinhole.
  if (omega2 < kSmallOmegaSquared) {
    // The inverse factor's series in omega, to fourth order.
    factor = 1.0 + omega2 * (rd2 / 3.0 - 1.0 / 12.0) +
             omega2 * omega2 * (2.0 * rd2 * rd2 / 15.0 - rd2 / 36.0 - 1.0 / 720.0);
  } else {
    const double t = std::tan(omega * 0.5);
    // The closed form is also 0 / 0 at the principal point, where rd = 0.
    if (rd2 < kSmallRadiusSquared) {
      // tan(a) / a in a = rd omega, to fourth order.
      const double a2 = rd2 * omega2;
      factor = omega / (2.0 * t) * (1.0 + a2 / 3.0 + 2.0 * a2 * a2 / 15.0);
    } else {
      const double rd = std::sqrt(rd2);
      // For omega = 1 and rd = 1 this is tan(1) / (2 tan(0.5)), about 1.425. A negative omega
      // gives the same factor, since both tangents change sign.
      factor = std::tan(rd * omega) / (2.0 * t * rd);
    }
  }
  x = xd * factor;
  y = yd * factor;
  z = 1.0;
  return true;
}

void CameraModelFOV::initializeParameters(double f, double ar, double cx, double cy, double k1) {
  CameraModelCRT::initializeParameters(f, ar, cx, cy, k1);
  constexpr int kOmega = 4;
  // Tested after the base call, so that it sees the value left there. An omega that is not free
  // keeps its 0.
  if (store.states[kOmega] == ParameterState::Free && store.values[kOmega] == 0.0) {
    store.values[kOmega] = kOmegaStart;
  }
}

template class CameraModelCRT<CameraModelFOV>;

}  // namespace libQuorvel
