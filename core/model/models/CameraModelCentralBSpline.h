// Central B-spline camera model: a generic central camera whose viewing ray
// varies over the image as a bicubic B-spline surface over a 16 x 12 grid of
// control rays, each stored as two angles.
// T. Schoeps, V. Larsson, M. Pollefeys, T. Sattler, "Why having 10,000
// parameters in your camera model is better than twelve", CVPR 2020.
//
// Parameters, in order: the control points row by row (rows 0..11 outer, columns 0..15 inner),
// each as its angles a then b: C_0_0_a, C_0_0_b, C_0_1_a, ..., C_11_15_b.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelCentralBSpline : public CameraModelCRT<CameraModelCentralBSpline> {
 public:
  static constexpr int kParameterCount = 384;
  static constexpr const char* kModelName = "CentralBSpline";
  static constexpr int kGridRows = 12;
  static constexpr int kGridColumns = 16;

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelCentralBSpline();
  explicit CameraModelCentralBSpline(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelCentralBSpline::kParameterCount>&
initCentralBSplineParameterInfo();

extern template class CameraModelCRT<CameraModelCentralBSpline>;

}  // namespace libQuorvel
