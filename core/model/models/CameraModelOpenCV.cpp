#include "model/models/CameraModelOpenCV.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelOpenCV::kParameterCount>& initOpenCvParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelOpenCV::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"k1", false, true},
      {"k2", false, true},
      {"k3", false, false},
      {"k4", false, false},
      {"k5", false, false},
      {"k6", false, false},
      {"p1", false, false},
      {"p2", false, false},
      {"s1", false, false},
      {"s2", false, false},
      {"s3", false, false},
      {"s4", false, false},
      {"tauX", false, false},
      {"tauY", false, false},
  }};
  return table;
}

const std::array<ParameterInfo, CameraModelOpenCV::kParameterCount>&
CameraModelOpenCV::parameterTable() {
  return initOpenCvParameterInfo();
}

std::array<double, CameraModelOpenCV::kParameterCount> CameraModelOpenCV::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

CameraModelOpenCV::CameraModelOpenCV() : CameraModelOpenCV(ImageSize{0, 0}) {}

CameraModelOpenCV::CameraModelOpenCV(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelOpenCV>;

}  // namespace libQuorvel
