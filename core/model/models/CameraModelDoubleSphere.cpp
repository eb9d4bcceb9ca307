#include "model/models/CameraModelDoubleSphere.h"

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

const std::array<ParameterInfo, CameraModelDoubleSphere::kParameterCount>&
CameraModelDoubleSphere::parameterTable() {
  return initDoubleSphereParameterInfo();
}

std::array<double, CameraModelDoubleSphere::kParameterCount> CameraModelDoubleSphere::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

CameraModelDoubleSphere::CameraModelDoubleSphere() : CameraModelDoubleSphere(ImageSize{0, 0}) {}

CameraModelDoubleSphere::CameraModelDoubleSphere(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelDoubleSphere>;

}  // namespace libQuorvel
