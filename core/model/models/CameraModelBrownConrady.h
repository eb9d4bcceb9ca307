// Brown-Conrady camera model: a pinhole core with a distortion centre offset
// from the principal point, five radial terms, two decentering (tangential)
// terms and a pixel skew.
// D. C. Brown, "Decentering distortion of lenses", Photogrammetric Engineering
// 32(3), 1966; A. E. Conrady, "Decentred lens-systems", MNRAS 79, 1919.
//
// Parameters, in order: f, ar, cx, cy, dx, dy, k1, k2, k3, k4, k5, p1, p2,
//  skew.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelBrownConrady : public CameraModelCRT<CameraModelBrownConrady> {
 public:
  static constexpr int kParameterCount = 14;
  static constexpr const char* kModelName = "Brown-Conrady";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelBrownConrady();
  explicit CameraModelBrownConrady(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelBrownConrady::kParameterCount>&
initBrownConradyParameterInfo();

extern template class CameraModelCRT<CameraModelBrownConrady>;

}  // namespace libQuorvel
