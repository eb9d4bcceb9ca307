// Matlab camera model: a pinhole core with three radial terms, two tangential
// terms and a pixel skew, as in the Camera Calibration Toolbox for Matlab.
// J. Heikkila, O. Silven, "A four-step camera calibration procedure with
// implicit image correction", CVPR 1997.
//
// Parameters, in order: f, ar, cx, cy, k1, k2, k3, p1, p2, skew.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelMatlab : public CameraModelCRT<CameraModelMatlab> {
 public:
  static constexpr int kParameterCount = 10;
  static constexpr const char* kModelName = "Matlab";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelMatlab();
  explicit CameraModelMatlab(const ImageSize& size);

  // Not in place yet: reports every point as outside the model's domain.
  template <typename T>
  bool projectPoint(const T&, const T&, const T&, T&, T&, const T*) const {
    return false;
  }
  // Not in place yet: reports every pixel as outside the model's domain.
  bool unprojectPoint(const double&, const double&, double&, double&, double&,
                      const double*) const {
    return false;
  }

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelMatlab::kParameterCount>& initMatlabParameterInfo();

extern template class CameraModelCRT<CameraModelMatlab>;

}  // namespace libQuorvel
