// Enhanced Unified camera model: a point goes onto an ellipsoid shaped by beta,
// then through a pinhole moved by alpha.
// B. Khomutenko, G. Garcia, P. Martinet, "An Enhanced Unified Camera Model",
// IEEE Robotics and Automation Letters 1(1), 2016.
//
// Parameters, in order: f, ar, cx, cy, alpha, beta.
#pragma once

#include <array>
#include <cmath>

#include "model/CameraModelCRT.h"
#include "model/models/CameraModelDoubleSphere.h"

namespace libQuorvel {

class CameraModelEnhancedUnified : public CameraModelCRT<CameraModelEnhancedUnified> {
 public:
  static constexpr int kParameterCount = 6;
  static constexpr const char* kModelName = "Enhanced Unified";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelEnhancedUnified();
  explicit CameraModelEnhancedUnified(const ImageSize& size);

  // Point in camera coordinates to pixel. u and v are always written; the
  // result tells whether the point lies in the model's domain (its boundary
  // excluded).
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const;
  // Pixel to the viewing ray scaled to z = 1, always written; the result tells
  // whether the pixel lies in the image region of the model and its ray points
  // in front of the image plane (otherwise z = 1 cannot represent it).
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelEnhancedUnified::kParameterCount>&
initEnhancedUnifiedParameterInfo();

template <typename T>
bool CameraModelEnhancedUnified::projectPoint(const T& x, const T& y, const T& z, T& u, T& v,
                                              const T* parameters) const {
  using std::sqrt;
  const T& f = parameters[0];
  const T& ar = parameters[1];
  const T& cx = parameters[2];
  const T& cy = parameters[3];
  const T& alpha = parameters[4];
  const T& beta = parameters[5];

  const T d = sqrt(beta * (x * x + y * y) + z * z);
  const T den = alpha * d + (1.0 - alpha) * z;
  u = f * (x / den) + cx;
  v = f * ar * (y / den) + cy;
  return z > -alphaWeight(alpha) * d;
}

extern template class CameraModelCRT<CameraModelEnhancedUnified>;

}  // namespace libQuorvel
