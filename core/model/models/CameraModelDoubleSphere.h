// Double Sphere camera model: a point goes onto a unit sphere, onto a second
// unit sphere shifted by xi, then through a pinhole moved by alpha.
// V. Usenko, N. Demmel, D. Cremers, "The Double Sphere Camera Model", 3DV 2018.
//
// Parameters, in order: f, ar, cx, cy, xi, alpha.
#pragma once

#include <array>
#include <cmath>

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

  // Point in camera coordinates to pixel. False, with u and v untouched, for a
  // point outside the model's domain (on its boundary included).
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const;
  // Pixel to the viewing ray scaled to z = 1. False, with the outputs
  // untouched, for a pixel outside the image region of the model and for a
  // pixel whose ray does not point in front of the image plane (z = 1 cannot
  // represent it).
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelDoubleSphere::kParameterCount>&
initDoubleSphereParameterInfo();

// The weight of the validity tests of the Double Sphere and Enhanced Unified
// models: alpha / (1 - alpha) up to alpha = 0.5, (1 - alpha) / alpha beyond.
// The branch is decided on the value of alpha alone.
constexpr double kAlphaSwitch = 0.5;  // alphaWeight and the image-region tests change form here

template <typename T>
T alphaWeight(const T& alpha) {
  if (alpha > kAlphaSwitch) return (1.0 - alpha) / alpha;
  return alpha / (1.0 - alpha);
}

template <typename T>
bool CameraModelDoubleSphere::projectPoint(const T& x, const T& y, const T& z, T& u, T& v,
                                           const T* parameters) const {
  using std::sqrt;
  const T& f = parameters[0];
  const T& ar = parameters[1];
  const T& cx = parameters[2];
  const T& cy = parameters[3];
  const T& xi = parameters[4];
  const T& alpha = parameters[5];

  const T r2 = x * x + y * y;
  const T d1 = sqrt(r2 + z * z);
  const T w1 = alphaWeight(alpha);
  const T w2 = (w1 + xi) / sqrt(2.0 * w1 * xi + xi * xi + 1.0);
  if (z <= -w2 * d1) return false;

  const T m = xi * d1 + z;
  const T d2 = sqrt(r2 + m * m);
  const T den = alpha * d2 + (1.0 - alpha) * m;
  u = f * (x / den) + cx;
  v = f * ar * (y / den) + cy;
  return true;
}

extern template class CameraModelCRT<CameraModelDoubleSphere>;

}  // namespace libQuorvel
