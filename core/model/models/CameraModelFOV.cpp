#include "model/models/CameraModelFOV.h"

#include "model/CameraModelCostFunction.h"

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

const std::array<ParameterInfo, CameraModelFOV::kParameterCount>& CameraModelFOV::parameterTable() {
  return initFovParameterInfo();
}

std::array<double, CameraModelFOV::kParameterCount> CameraModelFOV::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

CameraModelFOV::CameraModelFOV() : CameraModelFOV(ImageSize{0, 0}) {}

CameraModelFOV::CameraModelFOV(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelFOV>;

}  // namespace libQuorvel
