/*
 * Supplies the parameter table and start values of the pinhole model whose distortion is computed
 * in the header, and instantiates its shared base here.
 */
#include "model/models/CameraModelBrownConrady.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

// Row order is storage order: distortWith reads dx at index 4, k1 at 6 and p1 at 11, and
// kSkewIndex is 13. A moved row would give its name and flags to another coefficient.
const std::array<ParameterInfo, CameraModelBrownConrady::kParameterCount>&
initBrownConradyParameterInfo() {
  // name, required, enabledByDefault
  static const std::array<ParameterInfo, CameraModelBrownConrady::kParameterCount> table = {{
      {"f", true, true},
      {"ar", false, false},
      {"cx", false, true},
      {"cy", false, true},
      {"dx", false, true},
      {"dy", false, true},
      {"k1", false, true},
      {"k2", false, true},
      {"k3", false, false},
      {"k4", false, false},
      {"k5", false, false},
      {"p1", false, false},
      {"p2", false, false},
      {"skew", false, false},
  }};
  return table;
}

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelBrownConrady, initBrownConradyParameterInfo)

std::array<double, CameraModelBrownConrady::kParameterCount> CameraModelBrownConrady::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

template class CameraModelCRT<CameraModelBrownConrady>;

}  // namespace libQuorvel
