// Thin Prism camera model: a pinhole core with four radial, two tangential and
// two thin-prism terms evaluated after an angle warp of the radius (atan r).
// J. Weng, P. Cohen, M. Herniou, "Camera calibration with distortion models
// and accuracy evaluation", TPAMI 14(10), 1992.
//
// Parameters, in order: f, ar, cx, cy, k1, k2, k3, k4, p1, p2, sx1, sy1.
#pragma once

#include <ceres/jet.h>

#include <array>
#include <cmath>
#include <limits>

#include "model/CameraModelCRT.h"

namespace libQuorvel {

class CameraModelThinPrism : public CameraModelCRT<CameraModelThinPrism> {
 public:
  static constexpr int kParameterCount = 12;
  static constexpr const char* kModelName = "Thin Prism";
  // Stored records carry the CameraModelCRT base unnamed (as value0).
  static constexpr bool kRecordNamesBase = false;

  static const std::array<ParameterInfo, kParameterCount>& parameterTable();
  static std::array<double, kParameterCount> initialValues(const ImageSize& size);

  CameraModelThinPrism();
  explicit CameraModelThinPrism(const ImageSize& size);

  // Fixed-point steps before an unprojection counts as not converged; moderate
  // distortion needs a few dozen.
  static constexpr int kMaxUnprojectSteps = 500;
  // Sum of the absolute x and y residuals, in normalised units, at which the
  // unprojection has converged.
  static constexpr double kUnprojectTolerance = 1e-9;

  // Normalised pinhole coordinates to distorted ones; always true. The terms
  // are evaluated on the angle-warped point but added to the pinhole point.
  template <typename T>
  static bool distortPoint(const T& xn, const T& yn, T& xd, T& yd, const T* parameters) {
    using std::atan;
    using std::sqrt;
    const T& k1 = parameters[4];
    const T& k2 = parameters[5];
    const T& k3 = parameters[6];
    const T& k4 = parameters[7];
    const T& p1 = parameters[8];
    const T& p2 = parameters[9];
    const T& sx1 = parameters[10];
    const T& sy1 = parameters[11];
    const T r = sqrt(xn * xn + yn * yn);
    // On the axis the warp is the identity, and the square root's unbounded
    // derivative at r = 0 stays out of the result.
    T xt = xn;
    T yt = yn;
    if (r > std::numeric_limits<double>::epsilon()) {
      const T warp = atan(r) / r;
      xt = xn * warp;
      yt = yn * warp;
    }
    const T r2 = xt * xt + yt * yt;
    const T radial = r2 * (k1 + r2 * (k2 + r2 * (k3 + r2 * k4)));
    xd = xn + xt * radial + 2.0 * p1 * xt * yt + p2 * (r2 + 2.0 * xt * xt) + sx1 * r2;
    yd = yn + yt * radial + 2.0 * p2 * xt * yt + p1 * (r2 + 2.0 * yt * yt) + sy1 * r2;
    return true;
  }

  // False for a point behind the camera (z < 0), leaving u and v unwritten.
  template <typename T>
  bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v, const T* parameters) const {
    if (z < 0.0) return false;
    T xd, yd;
    distortPoint(T(x / z), T(y / z), xd, yd, parameters);
    u = parameters[0] * xd + parameters[2];
    v = parameters[0] * parameters[1] * yd + parameters[3];
    return true;
  }

  // The ray (x, y, 1) whose distortion meets the tolerance, by fixed-point
  // iteration from the pinhole point. False when the iteration does not
  // converge within kMaxUnprojectSteps or turns non-finite.
  bool unprojectPoint(const double& u, const double& v, double& x, double& y, double& z,
                      const double* parameters) const;

  // The camera-model record; instantiated for the JSON archives.
  template <class Archive>
  void serialize(Archive& archive);

  ParameterStore<kParameterCount> store;
};

// The class's parameter table, the same entries on every call.
const std::array<ParameterInfo, CameraModelThinPrism::kParameterCount>&
initThinPrismParameterInfo();

extern template class CameraModelCRT<CameraModelThinPrism>;

}  // namespace libQuorvel
