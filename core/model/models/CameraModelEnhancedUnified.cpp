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

const std::array<ParameterInfo, CameraModelEnhancedUnified::kParameterCount>&
CameraModelEnhancedUnified::parameterTable() {
  return initEnhancedUnifiedParameterInfo();
}

std::array<double, CameraModelEnhancedUnified::kParameterCount>
CameraModelEnhancedUnified::initialValues(const ImageSize& size) {
  std::array<double, kParameterCount> values = pinholeStartValues<kParameterCount>(size);
  values[5] = 1.0;  // beta = 1: the ellipsoid starts as a sphere
  return values;
}

CameraModelEnhancedUnified::CameraModelEnhancedUnified()
    : CameraModelEnhancedUnified(ImageSize{0, 0}) {}

CameraModelEnhancedUnified::CameraModelEnhancedUnified(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelEnhancedUnified>;

}  // namespace libQuorvel
