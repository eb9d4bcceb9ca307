#include "model/models/CameraModelOpenCVFisheye.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelOpenCVFisheye::kParameterCount>&
initOpenCvFisheyeParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelOpenCVFisheye::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"k1", false, true},
      {"k2", false, true},
      {"k3", false, false},
      {"k4", false, false},
      {"alpha", false, false},
  }};
  return table;
}

const std::array<ParameterInfo, CameraModelOpenCVFisheye::kParameterCount>&
CameraModelOpenCVFisheye::parameterTable() {
  return initOpenCvFisheyeParameterInfo();
}

std::array<double, CameraModelOpenCVFisheye::kParameterCount>
CameraModelOpenCVFisheye::initialValues(const ImageSize& size) {
  std::array<double, kParameterCount> values = pinholeStartValues<kParameterCount>(size);
  values[0] = 0.0;  // f starts at 0, unlike the other models with an f
  return values;
}

CameraModelOpenCVFisheye::CameraModelOpenCVFisheye() : CameraModelOpenCVFisheye(ImageSize{0, 0}) {}

CameraModelOpenCVFisheye::CameraModelOpenCVFisheye(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelOpenCVFisheye>;

}  // namespace libQuorvel
