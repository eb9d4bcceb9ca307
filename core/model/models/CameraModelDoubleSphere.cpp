#include "model/models/CameraModelDoubleSphere.h"

#include <cmath>

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelDoubleSphere::kParameterCount>&
initDoubleSphereParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelDoubleSphere::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"xi", false, true},
      {"alpha", false, true},
  }};
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelDoubleSphere, initDoubleSphereParameterInfo)

std::array<double, CameraModelDoubleSphere::kParameterCount> CameraModelDoubleSphere::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

bool CameraModelDoubleSphere::unprojectPoint(const double& u, const double& v, double& x, double& y,
                                             double& z, const double* parameters) const {
  const double f = parameters[0];
  const double ar = parameters[1];
  const double cx = parameters[2];
  const double cy = parameters[3];
  const double xi = parameters[4];
  const double alpha = parameters[5];

  const double mx = (u - cx) / f;
  const double my = (v - cy) / (f * ar);
  const double r2 = mx * mx + my * my;
  if (alpha > kAlphaSwitch && r2 >= 1.0 / (2.0 * alpha - 1.0)) return false;

  const double mz = (1.0 - alpha * alpha * r2) /
                    (alpha * std::sqrt(1.0 - (2.0 * alpha - 1.0) * r2) + 1.0 - alpha);
  const double radicand = mz * mz + (1.0 - xi * xi) * r2;
  // A negative radicand leaves the pixel without a point on the first sphere.
  if (!(radicand >= 0.0)) return false;
  const double k = (xi * mz + std::sqrt(radicand)) / (mz * mz + r2);
  // (k mx, k my, k mz - xi) is the point on the first unit sphere; scaling a
  // ray that does not point in front of the image plane to z = 1 would turn
  // it around.
  const double rayZ = k * mz - xi;
  if (!(rayZ > 0.0)) return false;
  x = k * mx / rayZ;
  y = k * my / rayZ;
  z = 1.0;
  return true;
}

template class CameraModelCRT<CameraModelDoubleSphere>;

}  // namespace libQuorvel
