// OpenCV Fisheye camera model: the equidistant projection with the incidence
// angle distorted by an odd polynomial of four coefficients, then a pinhole
// with skew, as in OpenCV's fisheye module.
// J. Kannala, S. S. Brandt, "A generic camera model and calibration method for
// conventional, wide-angle, and fish-eye lenses", TPAMI 28(8), 2006.
//
// Parameters, in order: f, ar, cx, cy, k1, k2, k3, k4, alpha.
#pragma once

#include <ceres/jet.h>

#include <array>
#include <cmath>
#include <limits>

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

  // Radius below which a normalised point counts as on the optical axis.
  static constexpr double kAxisRadius = 1e-16;

  // Normalised pinhole coordinates to distorted ones: the incidence angle
  // atan(r) replaced by theta + k1 theta^3 + ... + k4 theta^9; always true.
  template <typename T>
  static bool distortPoint(const T& xn, const T& yn, T& xd, T& yd, const T* parameters) {
    using std::atan;
    using std::sqrt;
    const T r = sqrt(xn * xn + yn * yn);
    // On the axis the scale is a constant 1, so the square root's unbounded
    // derivative at r = 0 stays out of the result.
    T scale(1.0);
    if (r > kAxisRadius) {
      const T theta = atan(r);
      const T theta2 = theta * theta;
      const T thetaD =
          theta * (1.0 + theta2 * (parameters[4] +
                                   theta2 * (parameters[5] +
                                             theta2 * (parameters[6] + theta2 * parameters[7]))));
      scale = thetaD / r;
    }
    xd = xn * scale;
    yd = yn * scale;
    return true;
  }

  // Always true. There is no test of the sign of z: a point behind the camera
  // projects like its mirror image through the centre, and |z| below the
  // smallest normal double counts as z = 1.
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const {
    using std::abs;
    T xn = x;
    T yn = y;
    if (!(abs(z) < std::numeric_limits<double>::min())) {
      xn = x / z;
      yn = y / z;
    }
    T xd, yd;
    distortPoint(xn, yn, xd, yd, parameters);
    u = parameters[0] * (xd + parameters[8] * yd) + parameters[2];
    v = parameters[0] * parameters[1] * yd + parameters[3];
    return true;
  }

  // A ray of unit length that projects to (u, v), skew undone. Its incidence
  // angle may exceed 90 degrees (z < 0) where the angle polynomial's smallest
  // admissible root lies there. False where there is no admissible root.
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // The incidence angle theta and the image-plane direction phi of the
  // distorted normalised point (xd, yd). theta is the smallest real root in
  // [0, pi] of theta + k1 theta^3 + k2 theta^5 + k3 theta^7 + k4 theta^9 = rd;
  // false when there is none or the input is not finite.
  static bool solveIncidenceAngle(const double& xd, const double& yd, double& theta, double& phi,
                                  const double* parameters);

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
