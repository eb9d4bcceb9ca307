// Enhanced Unified camera model: a point goes onto an ellipsoid shaped by beta,
// then through a pinhole moved by alpha.
// B. Khomutenko, G. Garcia, P. Martinet, "An Enhanced Unified Camera Model",
// IEEE Robotics and Automation Letters 1(1), 2016.
//
// Parameters, in order: f, ar, cx, cy, alpha, beta.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelEnhancedUnified : public CameraModelCRT<CameraModelEnhancedUnified> {
 public:
  static constexpr int kParameterCount = 6;
  static constexpr const char* kModelName = "Enhanced Unified";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelEnhancedUnified();
  explicit CameraModelEnhancedUnified(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelEnhancedUnified::kParameterCount>&
initEnhancedUnifiedParameterInfo();

extern template class CameraModelCRT<CameraModelEnhancedUnified>;

}  // namespace libQuorvel
