#include "model/models/CameraModelCentralBSplineFast.h"

#include <algorithm>

#include "model/CameraModelCostFunction.h"
#include "model/models/CameraModelCentralBSpline.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount>&
initCentralBSplineFastParameterInfo() {
  static const std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount> table =
      [] {
        std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount> entries;
        entries[0] = {"f", true, true};
        const auto& controlPoints = initCentralBSplineParameterInfo();
        std::copy(controlPoints.begin(), controlPoints.end(), entries.begin() + 1);
        return entries;
      }();
  return table;
}

const std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount>&
CameraModelCentralBSplineFast::parameterTable() {
  return initCentralBSplineFastParameterInfo();
}

std::array<double, CameraModelCentralBSplineFast::kParameterCount>
CameraModelCentralBSplineFast::initialValues(const ImageSize&) {
  return {};  // f and every offset start at 0
}

CameraModelCentralBSplineFast::CameraModelCentralBSplineFast()
    : CameraModelCentralBSplineFast(ImageSize{0, 0}) {}

CameraModelCentralBSplineFast::CameraModelCentralBSplineFast(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelCentralBSplineFast>;

}  // namespace libQuorvel
