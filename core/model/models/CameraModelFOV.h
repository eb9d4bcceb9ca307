// FOV camera model: a pinhole camera with the one-parameter field-of-view
// distortion, distorted radius proportional to atan(2 r tan(omega / 2)).
// F. Devernay, O. Faugeras, "Straight lines have to be straight", Machine
// Vision and Applications 13(1), 2001.
//
// Parameters, in order: f, ar, cx, cy, omega.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelFOV : public CameraModelCRT<CameraModelFOV> {
 public:
  static constexpr int kParameterCount = 5;
  static constexpr const char* kModelName = "FOV";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelFOV();
  explicit CameraModelFOV(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelFOV::kParameterCount>& initFovParameterInfo();

extern template class CameraModelCRT<CameraModelFOV>;

}  // namespace libQuorvel
