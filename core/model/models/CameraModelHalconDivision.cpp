#include "model/models/CameraModelHalconDivision.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelHalconDivision::kParameterCount>&
initHalconDivisionParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelHalconDivision::kParameterCount> table = {{
      {"Focus", true, true},
      {"Kappa", false, true},
      {"Cx", false, true},
      {"Cy", false, true},
  }};
  return table;
}

const std::array<ParameterInfo, CameraModelHalconDivision::kParameterCount>&
CameraModelHalconDivision::parameterTable() {
  return initHalconDivisionParameterInfo();
}

std::array<double, CameraModelHalconDivision::kParameterCount>
CameraModelHalconDivision::initialValues(const ImageSize& size) {
  const Point2 centre = imageCentre(size);
  return {1.0, 0.0, centre.x, centre.y};
}

CameraModelHalconDivision::CameraModelHalconDivision()
    : CameraModelHalconDivision(ImageSize{0, 0}) {}

CameraModelHalconDivision::CameraModelHalconDivision(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelHalconDivision>;

}  // namespace libQuorvel
