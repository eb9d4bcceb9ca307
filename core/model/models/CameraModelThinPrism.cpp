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

const std::array<ParameterInfo, CameraModelThinPrism::kParameterCount>&
CameraModelThinPrism::parameterTable() {
  return initThinPrismParameterInfo();
}

std::array<double, CameraModelThinPrism::kParameterCount> CameraModelThinPrism::initialValues(
    const ImageSize&) {
  std::array<double, kParameterCount> values{};
  values[0] = 1.0;  // f = 1; ar and the principal point start at 0 whatever the size
  return values;
}

CameraModelThinPrism::CameraModelThinPrism() : CameraModelThinPrism(ImageSize{0, 0}) {}

CameraModelThinPrism::CameraModelThinPrism(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelThinPrism>;

}  // namespace libQuorvel
