#include "model/models/CameraModelMatlab.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelMatlab::kParameterCount>& initMatlabParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelMatlab::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"k1", false, true},
      {"k2", false, true},
      {"k3", false, false},
      {"p1", false, false},
      {"p2", false, false},
      {"skew", false, false},
  }};
  return table;
}

const std::array<ParameterInfo, CameraModelMatlab::kParameterCount>&
CameraModelMatlab::parameterTable() {
  return initMatlabParameterInfo();
}

std::array<double, CameraModelMatlab::kParameterCount> CameraModelMatlab::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

CameraModelMatlab::CameraModelMatlab() : CameraModelMatlab(ImageSize{0, 0}) {}

CameraModelMatlab::CameraModelMatlab(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelMatlab>;

}  // namespace libQuorvel
