#include "model/models/CameraModelOCamCalib.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelOCamCalib::kParameterCount>&
initOCamCalibParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelOCamCalib::kParameterCount> table = {{
      {"a0", true, true},
      {"a1", true, true},
      {"a2", true, true},
      {"a3", true, true},
      {"a4", true, true},
      {"xc", false, true},
      {"yc", false, true},
      {"c", true, true},
      {"d", true, true},
      {"e", true, true},
  }};
  return table;
}

const std::array<ParameterInfo, CameraModelOCamCalib::kParameterCount>&
CameraModelOCamCalib::parameterTable() {
  return initOCamCalibParameterInfo();
}

std::array<double, CameraModelOCamCalib::kParameterCount> CameraModelOCamCalib::initialValues(
    const ImageSize&) {
  return {};  // every value starts at 0; xc and yc do not follow the image size
}

CameraModelOCamCalib::CameraModelOCamCalib() : CameraModelOCamCalib(ImageSize{0, 0}) {}

CameraModelOCamCalib::CameraModelOCamCalib(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelOCamCalib>;

}  // namespace libQuorvel
