// Central B-spline Fast camera model: a pinhole camera with one focal length
// and its principal point at the image centre, whose pixel is corrected by a
// cubic B-spline displacement field over the 16 x 12 control grid of the
// Central B-spline model.
// After T. Schoeps, V. Larsson, M. Pollefeys, T. Sattler, "Why having 10,000
// parameters in your camera model is better than twelve", CVPR 2020.
//
// Parameters, in order: f, then the pixel offsets of the control points in the order of the
// Central B-spline model: C_0_0_a, C_0_0_b, C_0_1_a, ..., C_11_15_b.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelCentralBSplineFast : public CameraModelCRT<CameraModelCentralBSplineFast> {
 public:
  static constexpr int kParameterCount = 385;
  static constexpr const char* kModelName = "CentralBSplineFast";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelCentralBSplineFast();
  explicit CameraModelCentralBSplineFast(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelCentralBSplineFast::kParameterCount>&
initCentralBSplineFastParameterInfo();

extern template class CameraModelCRT<CameraModelCentralBSplineFast>;

}  // namespace libQuorvel
