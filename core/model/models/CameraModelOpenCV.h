// OpenCV camera model: a pinhole core with OpenCV's full distortion, a
// rational radial factor, tangential and thin-prism terms and a tilted sensor,
// the mapping of cv::projectPoints with 14 coefficients.
// G. Bradski, "The OpenCV Library", Dr. Dobb's Journal, 2000; Z. Zhang, "A
// flexible new technique for camera calibration", TPAMI 22(11), 2000.
//
// Parameters, in order: f, ar, cx, cy, k1, k2, k3, k4, k5, k6, p1, p2, s1, s2,
//  s3, s4, tauX, tauY.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelOpenCV : public CameraModelCRT<CameraModelOpenCV> {
 public:
  static constexpr int kParameterCount = 18;
  static constexpr const char* kModelName = "OpenCV";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelOpenCV();
  explicit CameraModelOpenCV(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelOpenCV::kParameterCount>& initOpenCvParameterInfo();

extern template class CameraModelCRT<CameraModelOpenCV>;

}  // namespace libQuorvel
