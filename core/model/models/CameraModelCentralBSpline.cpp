#include "model/models/CameraModelCentralBSpline.h"

#include <string>

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

const std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount>&
initCentralBSplineParameterInfo() {
  static const std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount> table = [] {
    std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount> entries;
    int index = 0;
    for (int row = 0; row < CameraModelCentralBSpline::kGridRows; ++row) {
      for (int column = 0; column < CameraModelCentralBSpline::kGridColumns; ++column) {
        const std::string point = "C_" + std::to_string(row) + "_" + std::to_string(column);
        entries[index++] = {point + "_a", true, true};
        entries[index++] = {point + "_b", true, true};
      }
    }
    return entries;
  }();
  return table;
}

const std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount>&
CameraModelCentralBSpline::parameterTable() {
  return initCentralBSplineParameterInfo();
}

std::array<double, CameraModelCentralBSpline::kParameterCount>
CameraModelCentralBSpline::initialValues(const ImageSize&) {
  return {};  // every control angle starts at 0
}

CameraModelCentralBSpline::CameraModelCentralBSpline()
    : CameraModelCentralBSpline(ImageSize{0, 0}) {}

CameraModelCentralBSpline::CameraModelCentralBSpline(const ImageSize& size)
    : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}

template class CameraModelCRT<CameraModelCentralBSpline>;

}  // namespace libQuorvel
