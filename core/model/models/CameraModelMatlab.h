// Matlab camera model: a pinhole core with three radial terms, two tangential
// terms and a pixel skew, as in the Camera Calibration Toolbox for Matlab.
// J. Heikkila, O. Silven, "A four-step camera calibration procedure with
// implicit image correction", CVPR 1997.
//
// Parameters, in order: f, ar, cx, cy, k1, k2, k3, p1, p2, skew.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"
#include "model/models/CameraModelBrownConrady.h"

namespace libQuorvel {

class CameraModelMatlab : public CameraModelCRT<CameraModelMatlab>,
                          public brown_conrady::PinholeDistortion<CameraModelMatlab> {
 public:
  static constexpr int kParameterCount = 10;
  static constexpr const char* kModelName = "Matlab";
  static constexpr int kSkewIndex = 9;

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelMatlab();
  explicit CameraModelMatlab(const ImageSize& size);

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;

  // The Brown-Conrady distortion without a distortion-centre offset and with
  // three radial terms.
  template <typename T, typename P>
  static T distortWith(const T& xn, const T& yn, T& xd, T& yd, const P* parameters) {
    const P centre(0.0);
    return brown_conrady::distort(xn, yn, centre, centre, parameters + 4, 3, parameters[7],
                                  parameters[8], xd, yd);
  }
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelMatlab::kParameterCount>& initMatlabParameterInfo();

extern template class CameraModelCRT<CameraModelMatlab>;

}  // namespace libQuorvel
