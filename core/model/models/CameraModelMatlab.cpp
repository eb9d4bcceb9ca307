/*
 * Supplies the parameter table and the pinhole start values of the Matlab model, whose distortion
 * comes from the shared Brown-Conrady code.
 */
#include "model/models/CameraModelMatlab.h"

#include "model/CameraModelCostFunction.h"

namespace libQuorvel {

// The row order is fixed by position: distortWith reads the radial terms from index 4 and the
// tangential ones from 7 and 8, and kSkewIndex is 9.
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

QUORVEL_CAMERA_MODEL_DEFINITIONS(CameraModelMatlab, initMatlabParameterInfo)

std::array<double, CameraModelMatlab::kParameterCount> CameraModelMatlab::initialValues(
    const ImageSize& size) {
  return pinholeStartValues<kParameterCount>(size);
}

template class CameraModelCRT<CameraModelMatlab>;

}  // namespace libQuorvel
