// OpenCV Fisheye camera model: the equidistant projection with the incidence
// angle distorted by an odd polynomial of four coefficients, then a pinhole
// with skew, as in OpenCV's fisheye module.
// J. Kannala, S. S. Brandt, "A generic camera model and calibration method for
// conventional, wide-angle, and fish-eye lenses", TPAMI 28(8), 2006.
//
// Parameters, in order: f, ar, cx, cy, k1, k2, k3, k4, alpha.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelOpenCVFisheye : public CameraModelCRT<CameraModelOpenCVFisheye> {
 public:
  static constexpr int kParameterCount = 9;
  static constexpr const char* kModelName = "OpenCV Fisheye";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelOpenCVFisheye();
  explicit CameraModelOpenCVFisheye(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelOpenCVFisheye::kParameterCount>&
initOpenCvFisheyeParameterInfo();

extern template class CameraModelCRT<CameraModelOpenCVFisheye>;

}  // namespace libQuorvel
