// Halcon Division camera model: a pinhole camera on a metric image plane with
// the one-coefficient division model of radial distortion,
// p = p_d / (1 + Kappa |p_d|^2), and a fixed pixel pitch to reach pixels.
// A. W. Fitzgibbon, "Simultaneous linear estimation of multiple view geometry
// and lens distortion", CVPR 2001; C. Steger, "A comprehensive and versatile
// camera model for cameras with tilt lenses", IJCV 123(2), 2017.
//
// Parameters, in order: Focus, Kappa, Cx, Cy.
#pragma once

#include <array>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelHalconDivision : public CameraModelCRT<CameraModelHalconDivision> {
 public:
  static constexpr int kParameterCount = 4;
  static constexpr const char* kModelName = "Halcon Division";
  static constexpr double kDefaultPixelSize = 1e-6;

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelHalconDivision();
  explicit CameraModelHalconDivision(const ImageSize& size);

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

  // Metric size of one pixel; not a parameter, not stored in the record.
  double pixelSizeX = kDefaultPixelSize;
  double pixelSizeY = kDefaultPixelSize;
  ParameterStore<kParameterCount> store;
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelHalconDivision::kParameterCount>&
initHalconDivisionParameterInfo();

extern template class CameraModelCRT<CameraModelHalconDivision>;

}  // namespace libQuorvel
