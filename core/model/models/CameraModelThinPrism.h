// Thin Prism camera model: a pinhole core with four radial, two tangential and
// two thin-prism terms evaluated after an angle warp of the radius (atan r).
// J. Weng, P. Cohen, M. Herniou, "Camera calibration with distortion models
// and accuracy evaluation", TPAMI 14(10), 1992.
//
// Parameters, in order: f, ar, cx, cy, k1, k2, k3, k4, p1, p2, sx1, sy1.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelThinPrism : public CameraModelCRT<CameraModelThinPrism> {
 public:
  static constexpr int kParameterCount = 12;
  static constexpr const char* kModelName = "Thin Prism";
  // Stored records carry the CameraModelCRT base unnamed (as value0).
  static constexpr bool kRecordNamesBase = false;

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelThinPrism();
  explicit CameraModelThinPrism(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelThinPrism::kParameterCount>&
initThinPrismParameterInfo();

extern template class CameraModelCRT<CameraModelThinPrism>;

}  // namespace libQuorvel
