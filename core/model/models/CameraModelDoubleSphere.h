// Double Sphere camera model: a point goes onto a unit sphere, onto a second
// unit sphere shifted by xi, then through a pinhole moved by alpha.
// V. Usenko, N. Demmel, D. Cremers, "The Double Sphere Camera Model", 3DV 2018.
//
// Parameters, in order: f, ar, cx, cy, xi, alpha.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelDoubleSphere : public CameraModelCRT<CameraModelDoubleSphere> {
 public:
  static constexpr int kParameterCount = 6;
  static constexpr const char* kModelName = "Double Sphere";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelDoubleSphere();
  explicit CameraModelDoubleSphere(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelDoubleSphere::kParameterCount>&
initDoubleSphereParameterInfo();

extern template class CameraModelCRT<CameraModelDoubleSphere>;

}  // namespace libQuorvel
