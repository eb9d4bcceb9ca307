// OCamCalib camera model: the omnidirectional polynomial model, in which the
// ray of a sensor point at distance rho from the image centre is
// (X, Y, P(rho)) with P of degree four, and an affine stretch maps sensor
// points to pixels.
// D. Scaramuzza, A. Martinelli, R. Siegwart, "A flexible technique for
// accurate omnidirectional camera calibration and structure from motion",
// ICVS 2006.
//
// Parameters, in order: a0, a1, a2, a3, a4, xc, yc, c, d, e.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelOCamCalib : public CameraModelCRT<CameraModelOCamCalib> {
 public:
  static constexpr int kParameterCount = 10;
  static constexpr const char* kModelName = "OCamCalib [Experimental]";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelOCamCalib();
  explicit CameraModelOCamCalib(const ImageSize& size);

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
const std::array<ParameterInfo, CameraModelOCamCalib::kParameterCount>&
initOCamCalibParameterInfo();

extern template class CameraModelCRT<CameraModelOCamCalib>;

}  // namespace libQuorvel
