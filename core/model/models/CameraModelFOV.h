// FOV camera model: a pinhole camera with the one-parameter field-of-view
// distortion, distorted radius proportional to atan(2 r tan(omega / 2)).
// F. Devernay, O. Faugeras, "Straight lines have to be straight", Machine
// Vision and Applications 13(1), 2001.
//
// Parameters, in order: f, ar, cx, cy, omega.
#pragma once

#include <array>
#include <cmath>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelFOV : public CameraModelCRT<CameraModelFOV> {
 public:
  static constexpr int kParameterCount = 5;
  static constexpr const char* kModelName = "FOV";

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelFOV();
  explicit CameraModelFOV(const ImageSize& size);

  // Below these squared values of omega and of the normalised radius the
  // factor is evaluated by its series, which is finite at 0 on dual numbers.
  static constexpr double kSmallOmegaSquared = 1e-4;
  static constexpr double kSmallRadiusSquared = 1e-4;
  // Where a free omega starts when its value is exactly 0: the projection is
  // even in omega, so its derivative there vanishes and omega could never move.
  static constexpr double kOmegaStart = 0.1;

  // Normalised pinhole coordinates to distorted normalised coordinates,
  // (x, y) * atan(2 r tan(omega / 2)) / (r omega); reads only omega.
  template <typename T>
  static bool distortPoint(const T& x, const T& y, T& xd, T& yd, const T* parameters);
  // Point in camera coordinates to pixel. False, with u and v untouched, for a
  // point that is not in front of the camera (z <= 0).
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const;
  // Pixel to the viewing ray scaled to z = 1, by the closed-form inverse of the
  // distortion. False, with the outputs untouched, for a pixel whose ray would
  // lie at or beyond 90 degrees from the optical axis.
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // The shared pinhole initialisation; a free omega at exactly 0 then starts at
  // kOmegaStart.
  void initializeParameters(double f, double ar, double cx, double cy, double k1) override;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelFOV::kParameterCount>& initFovParameterInfo();

template <typename T>
bool CameraModelFOV::distortPoint(const T& x, const T& y, T& xd, T& yd, const T* parameters) {
  using std::atan;
  using std::sqrt;
  using std::tan;
  const T& omega = parameters[4];
  const T r2 = x * x + y * y;
  const T omega2 = omega * omega;
  T factor;
  if (omega2 < kSmallOmegaSquared) {
    // The factor's series in omega, to fourth order.
    factor = 1.0 + omega2 * (1.0 / 12.0 - r2 / 3.0) +
             omega2 * omega2 * (1.0 / 120.0 - r2 / 12.0 + r2 * r2 / 5.0);
  } else {
    const T t = tan(omega * 0.5);
    if (r2 < kSmallRadiusSquared) {
      // The factor's series in r, to fourth order, avoiding the square root
      // at r = 0.
      const T a2 = 4.0 * r2 * t * t;  // the square of atan's argument
      factor = 2.0 * t / omega * (1.0 - a2 / 3.0 + a2 * a2 / 5.0);
    } else {
      const T r = sqrt(r2);
      factor = atan(2.0 * r * t) / (r * omega);
    }
  }
  xd = x * factor;
  yd = y * factor;
  return true;
}

template <typename T>
bool CameraModelFOV::projectPoint(const T& x, const T& y, const T& z, T& u, T& v,
                                  const T* parameters) const {
  // A point behind the camera would land on the image of its mirror point.
  if (!(z > 0.0)) return false;
  const T& f = parameters[0];
  const T& ar = parameters[1];
  const T& cx = parameters[2];
  const T& cy = parameters[3];
  T xd;
  T yd;
  distortPoint(x / z, y / z, xd, yd, parameters);
  u = f * xd + cx;
  v = f * ar * yd + cy;
  return true;
}

extern template class CameraModelCRT<CameraModelFOV>;

}  // namespace libQuorvel
